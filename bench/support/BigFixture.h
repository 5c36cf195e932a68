#pragma once

#include "support/PeBuilder.h"

namespace twinscope::bench {

// A 256 MiB PE32+ file: 100 imported DLLs with 5,000 imported functions between them and
// 50,000 named exports, the rest a large code section. A later build of the same DLL has its
// exported functions `exportShift` bytes further on.
fixtures::Bytes bigFixture(std::uint32_t exportShift = 0);

} // namespace twinscope::bench
