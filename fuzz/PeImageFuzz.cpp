// libFuzzer target: any bytes go through loading, address translation and every listing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "pe/AddressTranslation.h"
#include "pe/FileReport.h"
#include "pe/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace twinscope::pe;
    auto result = parseImage(FileBytes::fromMemory(std::span(data, size)));
    auto* image = std::get_if<PeImage>(&result);
    // Input that parseImage refuses is an ordinary outcome, not a finding.
    if (image == nullptr)
        return 0;
    // 61 shares no factor with 16 or 512, so the samples (0, 61, 122 and so on) fall at changing
    // places within a row or sector.
    for (std::uint64_t off = 0; off < size; off += 61) {
        const auto section = sectionForOffset(*image, FileOffset{off});
        const auto shown = displayAddress(*image, offsetToRva(*image, FileOffset{off}));
        (void)displayAddressToOffset(*image, shown, section);
    }
    (void)describeFile(*image);
    return 0;
}
