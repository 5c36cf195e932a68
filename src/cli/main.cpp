/*
 * Turns the command line into one call of a command and that command's return value into the exit
 * status. main prepares the streams and catches whatever escapes; run declares the subcommands
 * with CLI11, binding their options to local structs, then parses and hands the struct of the
 * chosen subcommand to its function. A first word that names no command is turned away before the
 * parser sees it. A new command therefore needs three entries in run: its declaration, its name in
 * that check and its dispatch at the end.
 */
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/ChangesCommand.h"
#include "cli/CompareCommands.h"
#include "cli/Console.h"
#include "cli/Errors.h"
#include "cli/InfoCommand.h"
#include "cli/MapCommand.h"
#include "cli/TextOut.h"
#include "cli/TreeCommand.h"
#include "core/compare/TempFileCleanup.h"

namespace {

// Worded for two files, so info, which takes a single database, has its own text.
constexpr const char* kPdbHelp =
    "Names from these program databases (FIRST.pdb for the first file, SECOND.pdb for the second; "
    "either may be left empty) instead of the ones found beside the files, which their CodeView "
    "records name; a database that does not match its file is an error";

// diff, report and map get this option through addCompareOptions; noise and changes call it
// directly. The value is stored as one string, comma included: splitting it is left to the
// command.
void addPdbOption(CLI::App* cmd, std::string& pdb)
{
    cmd->add_option("--pdb", pdb, kPdbHelp)->type_name("FIRST.pdb[,SECOND.pdb]");
}

// The options are bound by reference to the base part of the command's own struct, so that struct
// must stay alive and in place until parsing is done. Options added here appear in diff, report
// and map alike; noise and changes declare FIRST and SECOND themselves because they take no range,
// header or noise options.
void addCompareOptions(CLI::App* cmd, twinscope::cli::CompareOptions& o)
{
    cmd->add_option("FIRST", o.first, "First (older) PE file")->required();
    cmd->add_option("SECOND", o.second, "Second (newer) PE file")->required();
    cmd->add_option("--range", o.range,
                    "Compare SIZE bytes from offset S1 of FIRST with those from offset S2 of "
                    "SECOND, all hex (S1:S2:SIZE: the starts 1 to 16 digits, SIZE 1 to 8, none zero)");
    cmd->add_flag("--include-header", o.includeHeader,
                  "Compare the PE headers too (by default the bytes before the first section are "
                  "skipped when both files place it at the same offset)");
    cmd->add_flag("--ignore-noise", o.ignoreNoise,
                  "Pass over differences in build noise of both files (link and debug time "
                  "stamps, checksum, PDB signature, export and resource time stamps, Rich header, "
                  "certificates) and say on standard error how many were hidden");
    addPdbOption(cmd, o.pdb);
}

// A count given on the command line: decimal digits only, so that "-1" is refused rather
// than read as a huge number.
const CLI::Validator kCount(
    [](std::string& text) -> std::string {
        // An empty result tells CLI11 that the value is accepted, any other text is the error
        // shown. At most 19 digits are let through because the largest such number,
        // 9999999999999999999, still fits in 64 unsigned bits, while 20 digits may not. "007"
        // passes; "+5", "0x10" and an empty value are refused.
        if (!text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos)
            return {};
        return "expected a whole number, 0 or more, got '" + text + "'";
    },
    "N");

// Expects the program's name in args[0] and the command's own words after it. Returns the
// command's status, or 2 when the command line cannot be used.
int run(const std::vector<std::string>& args)
{
    using namespace twinscope::cli;

    CLI::App app{"twinscope-cli: compare two builds of a Windows PE executable, or inspect one.\n"
                 "Exit status as diff(1): 0 no difference, 1 differences, 2 trouble."};
    app.set_version_flag("--version", "twinscope-cli " TWINSCOPE_VERSION);
    // Makes a call without a command a parse error, which ends with status 2 below. It also means
    // the dispatch at the end can expect a chosen command.
    app.require_subcommand(1);
    // "/tmp/a.exe" is a path on every system, never an option written the Windows way.
    app.allow_windows_style_options(false);

    // CLI11 keeps references to these variables and fills them during parse, so they are declared
    // here at function level, as are the option structs below, and not inside a narrower block.
    std::string infoPath, infoPdb;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand(
        "info", "Print a file's summary, header fields, sections, imports and exports");
    info->add_option("FILE", infoPath, "PE file to inspect")->required();
    info->add_flag("--json", infoJson, "Print one JSON object instead of text");
    info->add_option("--pdb", infoPdb,
                     "Names from this program database instead of the one found beside the file, "
                     "which its CodeView record names; one that does not match the file is an error")
        ->type_name("FILE.pdb");

    DiffOptions diff;
    CLI::App* diffCmd = app.add_subcommand(
        "diff", "Step through the differences as the window's \"Next different\" does and print "
                "each: section labels, the aligned listings of both files (highlighted rows "
                "marked *), and the hex dump ranges");
    addCompareOptions(diffCmd, diff);
    diffCmd->add_flag("--json", diff.json, "Print one JSON document, one difference a line");
    // The check runs during parsing, so a bad count ends the run with status 2 before either file
    // is opened by the command.
    diffCmd->add_option("--max", diff.max, "Stop after N differences (0: all)")
        ->check(kCount);
    diffCmd->add_flag("--offsets", diff.offsets, "Show file offsets instead of addresses");

    ReportOptions report;
    CLI::App* reportCmd = app.add_subcommand(
        "report", "Write the differences report, as \"Save differences in file\" does. For "
                  "compatible images (same ImageBase, SizeOfCode and BaseOfCode) the report "
                  "covers the whole files and --range is not used; otherwise --range is needed");
    addCompareOptions(reportCmd, report);
    reportCmd->add_option("-o,--output", report.output,
                          "Report file (default: Twinscope.txt, .json or .html in the current folder; "
                          "- writes the report to standard output)");
    reportCmd->add_option("--max-blocks", report.maxBlocks,
                          "Abandon the report after this many differences (default 1024; 0: no "
                          "limit)")
        ->check(kCount);
    reportCmd->add_flag("--explain", report.explain,
                        "Start each block with a line saying what its differing bytes are in each "
                        "file (\"Meaning: file header TimeDateStamp | ...\"); without it the "
                        "report is exactly the window's");
    // Only these three spellings pass, and case matters: "HTML" is refused during parsing.
    reportCmd->add_option("--format", report.format,
                          "text (the window's report, the default), json (one document for "
                          "programs) or html (one self-contained page to read, share or print)")
        ->check(CLI::IsMember({"text", "json", "html"}));

    NoiseOptions noise;
    CLI::App* noiseCmd = app.add_subcommand(
        "noise", "List the build noise that differs between two files (time stamps, checksum, "
                 "PDB signature, Rich header, certificates): kind, offsets and both values");
    // Both files are required, as in the other two-file commands, but the list always deals with
    // noise itself, so there is no flag to pass over it.
    noiseCmd->add_option("FIRST", noise.first, "First (older) PE file")->required();
    noiseCmd->add_option("SECOND", noise.second, "Second (newer) PE file")->required();
    noiseCmd->add_flag("--json", noise.json, "Print one JSON object instead of text");
    addPdbOption(noiseCmd, noise.pdb);

    ChangesOptions changes;
    CLI::App* changesCmd = app.add_subcommand(
        "changes", "What really changed: the instructions and data of each section compared with "
                   "the addresses they name taken out, so that code that only moved is told apart "
                   "from code that changed; a unified diff of instructions (addresses of both files "
                   "on each line), the moved instructions per function and a summary. Exit status "
                   "0 when nothing but moves differ");
    changesCmd->add_option("FIRST", changes.first, "First (older) PE file")->required();
    changesCmd->add_option("SECOND", changes.second, "Second (newer) PE file")->required();
    changesCmd->add_flag("--json", changes.json, "Print one JSON object instead of text");
    changesCmd->add_flag("--debug-info", changes.debugInfo,
                         "Compare debug information (.debug_* sections) hunk by hunk instead of counting "
                         "its differing bytes per section");
    // Leaving the option out keeps the value that ChangesOptions starts with; the help text
    // repeats that number, so change both together.
    changesCmd->add_option("--context", changes.context, "Alike lines shown around each change (default 3)")
        ->check(kCount);
    addPdbOption(changesCmd, changes.pdb);

    MapOptions map;
    CLI::App* mapCmd = app.add_subcommand(
        "map", "List every difference region of the two files at once: offsets in both files, "
               "length, section and what the bytes are, build noise marked");
    addCompareOptions(mapCmd, map);
    mapCmd->add_flag("--json", map.json, "Print one JSON object instead of text");

    // No option here sets the number of threads, so runTree gets the default of 2 from
    // TreeOptions.
    TreeOptions tree;
    CLI::App* treeCmd = app.add_subcommand(
        "tree", "Two releases, folders or archives (zip, tar with gzip, xz, bzip2 or zstd, and the npm, "
                "NuGet and wheel packages made of them), compared file by file: a line per pair with "
                "its verdict (changed, moved only, differs, only in one, cannot be read, build noise "
                "only, identical), the PE files whose code or data changed first with their function "
                "counts. Exit status 0 when everything is identical, 1 when something differs, 2 when "
                "a release or one of its files cannot be read");
    treeCmd->add_option("FIRST", tree.first, "First (older) release: a folder or an archive")->required();
    treeCmd->add_option("SECOND", tree.second, "Second (newer) release: a folder or an archive")->required();
    treeCmd->add_flag("--json", tree.json, "Print one JSON object instead of text");
    // Works on two things in runTree: whether a noise-only pair raises the status to 1, and,
    // together with --only-changed, whether its row is printed.
    treeCmd->add_flag("--ignore-noise", tree.ignoreNoise,
                      "Count PE files that differ only in build noise as the same (exit status 0)");
    treeCmd->add_option("--html", tree.html,
                        "Also write one self-contained HTML page: the table, and each changed PE file's "
                        "changes behind a link from its row")
        ->type_name("FILE");
    treeCmd->add_flag("--only-changed", tree.onlyChanged,
                      "Leave out the files that are the same (and those of build noise only, with --ignore-noise)");

    // A word where the command belongs that names none: say which commands there are.
    if (args.size() > 1 && !args[1].starts_with('-')) {
        const std::string& word = args[1];
        // This list repeats the subcommand names declared above, and so does the message below. A
        // command missing from it would be refused here although the parser knows it. Words that
        // start with a dash skip the check, which leaves --help and --version to the parser; an
        // empty first argument does not, and is reported as no command.
        if (word != "info" && word != "diff" && word != "report" && word != "noise" && word != "changes" &&
            word != "map" && word != "tree") {
            // The word comes straight from the user, so control characters in it are escaped
            // before it reaches the terminal.
            printError(std::cerr, "'" + printable(word) +
                                      "' is not a command; the commands are info, diff, report, "
                                      "map, noise, changes and tree (twinscope-cli --help says more)");
            return kExitError;
        }
    }
    try {
        // As CLI11 takes a list: the arguments after the program's name, last first.
        if (!args.empty())
            app.name(args[0]);
        // For example {"twinscope-cli", "map", "a.exe", "b.exe"} becomes {"b.exe", "a.exe",
        // "map"}: stopping one short of rend() drops the program's name. With no arguments at all
        // nothing may be subtracted, since the range is already empty.
        std::vector<std::string> rest(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help or the version as a ParseError too, with exit code 0;
        // app.exit prints the text and returns that 0.
        if (e.get_exit_code() == 0)
            return app.exit(e); // --help, --version
        // CLI11 has error codes of its own, which would not fit the three statuses promised to
        // scripts, so they are replaced by 2.
        printError(std::cerr, std::string(e.what()) + " (twinscope-cli --help says more)");
        return kExitError;
    }
    // Reports in the making are not left behind half written when the program is stopped.
    twinscope::compare::removeTempFilesOnSignals();

    // An App converts to true when its subcommand was given on the command line. The options were
    // already checked by the parser, so what remains is to pass on the matching struct with the
    // standard streams.
    if (*info)
        return runInfo(infoPath, infoJson, std::cout, std::cerr, infoPdb);
    if (*diffCmd)
        return runDiff(diff, std::cout, std::cerr);
    if (*reportCmd)
        return runReport(report, std::cout, std::cerr);
    if (*mapCmd)
        return runMap(map, std::cout, std::cerr);
    if (*noiseCmd)
        return runNoise(noise, std::cout, std::cerr);
    if (*changesCmd)
        return runChanges(changes, std::cout, std::cerr);
    // The last of the tests. A subcommand declared above without a test here would fall through to
    // the error status below, with no message.
    if (*treeCmd)
        return runTree(tree, std::cout, std::cerr);
    return kExitError;
}

} // namespace

// The stream setup and the reading of the arguments are inside the try as well, so an exception
// from either ends in a message and status 2 like one from a command.
int main(int argc, char** argv)
{
    try {
        twinscope::cli::prepareStreams();
        return run(twinscope::cli::commandLine(argc, argv));
    } catch (const std::exception& e) {
        // Out of memory, or an output stream that failed: an error status, never a crash.
        twinscope::cli::printError(std::cerr, e.what());
    } catch (...) {
        twinscope::cli::printError(std::cerr, "unexpected error");
    }
    // Reached only after one of the handlers has printed its message, because the try block itself
    // returns.
    return twinscope::cli::kExitError;
}
