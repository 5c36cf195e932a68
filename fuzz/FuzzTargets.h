#pragma once

// The bodies of the fuzz targets. libFuzzer calls them through Entry.cpp; the ordinary test
// suite calls them on every kept regression input and on the corpus, so a finding stays fixed.
// Each returns 0 and aborts (through check()) when something it can verify is wrong.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace twinscope::fuzz {

// Every single input, of at most kMaxInputLength bytes, must be handled within this time by
// each target (libFuzzer's -timeout and -max_len in scripts/fuzz). The regression test holds
// longer files, such as the corpus's, to this time per kMaxInputLength bytes.
constexpr std::chrono::seconds kInputTimeLimit{1};
constexpr std::size_t kMaxInputLength = 128 * 1024;

// Bounds on the walks of one input, so that a big input stays within kInputTimeLimit.
constexpr int kMaxSteps = 16;             // compare steps each way, per pass
constexpr std::uint64_t kReportBlocks = 24; // blocks of each report written

// Load, then every row of every view of the file.
int viewsOneInput(const std::uint8_t* data, std::size_t size);

// Two files made from one input (see PairTarget.cpp): every compare step, listing, dump and
// styling run, reports, and a range comparison.
int pairOneInput(const std::uint8_t* data, std::size_t size);

// The instruction formatter over arbitrary bytes, checked against the decoder's own lengths.
int formatterOneInput(const std::uint8_t* data, std::size_t size);

// A program database: its identity and every symbol, checked against what the input can hold.
int pdbOneInput(const std::uint8_t* data, std::size_t size);

// A release archive listed within its caps, each entry checked, and compared with itself.
int archiveOneInput(const std::uint8_t* data, std::size_t size);

// The settings store over an arbitrary settings file.
int settingsOneInput(const std::uint8_t* data, std::size_t size);

// Aborts with `what` on standard error when `ok` is false: libFuzzer keeps the input, and the
// test that replays it fails.
void check(bool ok, const char* what);

// Where the targets put what they make, so that none of it is optimised away.
void sink(std::size_t amount);
inline void sink(const std::string& text) { sink(text.size()); }

// A folder of this process's own for files a target writes (in memory where the system has a
// tmpfs), made on first use and removed with everything in it when the process ends.
const std::string& scratchFolder();

} // namespace twinscope::fuzz
