#pragma once

// The folder of unusual PE files that the robustness tests run over: ../shared/corpus/pe-unusual
// beside the checkout (the folder the build was configured with, TWINSCOPE_CORPUS_DIR), or the
// folder named by TWINSCOPE_CORPUS_DIR in the environment. A test that needs it skips with a
// message when it is missing, and fails instead when TWINSCOPE_REQUIRE_CORPUS is set (as CI
// sets it), so that a clone without the corpus runs the rest of the suite.
//
// Use in a test body (or SetUp):
//     const auto corpus = fixtures::corpusFolderOrSkip();
//     if (!corpus)
//         return;

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#ifndef TWINSCOPE_CORPUS_DIR
#error "a test that reads the corpus is built with TWINSCOPE_CORPUS_DIR defined"
#endif

namespace twinscope::fixtures {

inline std::filesystem::path corpusFolder()
{
    const char* chosen = std::getenv("TWINSCOPE_CORPUS_DIR");
    return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                                : std::filesystem::path(TWINSCOPE_CORPUS_DIR);
}

// The corpus folder; when there is none, the calling test is skipped (or failed, under
// TWINSCOPE_REQUIRE_CORPUS) and nothing is returned: the caller then returns at once.
inline std::optional<std::filesystem::path> corpusFolderOrSkip()
{
    const std::filesystem::path folder = corpusFolder();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return folder;
    // In lambdas: FAIL() and GTEST_SKIP() return from the function they are in.
    if (std::getenv("TWINSCOPE_REQUIRE_CORPUS") != nullptr)
        [&] { FAIL() << "no corpus at " << folder.string() << " (TWINSCOPE_REQUIRE_CORPUS is set)"; }();
    else
        [&] { GTEST_SKIP() << "no corpus at " << folder.string() << "; skipping the tests that read it"; }();
    return std::nullopt;
}

} // namespace twinscope::fixtures
