// libFuzzer's entry point for one target; TWINSCOPE_FUZZ_BODY names its body.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return twinscope::fuzz::TWINSCOPE_FUZZ_BODY(data, size);
}
