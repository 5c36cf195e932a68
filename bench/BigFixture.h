#pragma once

#include "support/PeBuilder.h"

namespace twinscope::bench {

// A 256 MiB PE32+ file: 100 imported DLLs with 5,000 imported functions between them and
// 50,000 named exports, the rest a large code section.
fixtures::Bytes bigFixture();

} // namespace twinscope::bench
