#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace twinscope::compare {
class CompareSession;
}

namespace twinscope::cli {

struct CompareOptions {
    std::string first, second;
    std::optional<std::string> range; // "S1:S2:SIZE": starts 1 to 16 hex digits, size 1 to 8
    bool includeHeader = false;       // Exclude PE Header is on unless asked otherwise
    bool ignoreNoise = false;         // pass over differences in build noise of both files
    std::string pdb;                  // "--pdb FIRST.pdb[,SECOND.pdb]"
    // Called once both files are loaded, before anything is compared: a seam for tests that
    // change a file on disk in between.
    std::function<void()> afterLoad;
};

struct DiffOptions : CompareOptions {
    bool json = false;
    bool offsets = false;
    std::uint64_t max = 0; // 0: every difference
};

struct ReportOptions : CompareOptions {
    std::optional<std::string> output;  // none: "Twinscope.txt" in the current folder; "-":
                                        // standard output
    std::uint64_t maxBlocks = 1024;     // 0: no limit
    bool explain = false;               // each block starts with what its bytes are
    std::string format = "text";        // "text", "json" or "html"
};

// Both files loaded into a session with the options applied (range, header, noise); nothing
// after the reason was printed.
std::unique_ptr<compare::CompareSession> loadSession(const CompareOptions& options, std::ostream& err);

// Why the two loaded images are compared only through --range: the header fields that differ
// with both values, and what to do instead. One text for every command.
std::string notCompatibleText(const compare::CompareSession& session);

// Whole files of different lengths: says on `err` which bytes only the longer one has and
// returns true; false (and nothing said) for files of one length.
bool sayLengthDifference(const compare::CompareSession& session, std::ostream& err);

// Whether a file of the session was found changed on disk while it was compared (what was
// compared may then mix its old and new contents); each such file is named on `err`.
bool filesChangedOnDisk(const compare::CompareSession& session, std::ostream& err);

// `diff`: steps through the differences as repeated "Next different" does and prints each.
// Exit status as diff(1): 0 none, 1 some, 2 trouble.
int runDiff(const DiffOptions& options, std::ostream& out, std::ostream& err);

// `report`: writes the differences report. Exit status as diff(1).
int runReport(const ReportOptions& options, std::ostream& out, std::ostream& err);

struct NoiseOptions {
    std::string first, second;
    bool json = false;
    std::string pdb;
};

// `noise`: lists each piece of build noise (time stamps, checksum, PDB signature, Rich header,
// certificates) whose bytes differ, with its kind, both offsets and both values. Exit status
// as diff(1), over the noise alone.
int runNoise(const NoiseOptions& options, std::ostream& out, std::ostream& err);

} // namespace twinscope::cli
