#pragma once

// Golden files: expected outputs kept beside the tests and compared byte for byte. Run a
// test with TWINSCOPE_UPDATE_GOLDEN=1 to rewrite its files deliberately (then review the
// diff before committing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace twinscope::fixtures {

inline void expectGolden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(TWINSCOPE_GOLDEN_DIR) + "/" + name;
    if (std::getenv("TWINSCOPE_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path
                    << " (create it with TWINSCOPE_UPDATE_GOLDEN=1)";
    const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(expected == actual) << "differs from " << path << "\n--- expected\n"
                                    << expected << "\n--- actual\n" << actual;
}

} // namespace twinscope::fixtures
