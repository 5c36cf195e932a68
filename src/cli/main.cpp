#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/CompareCommands.h"
#include "cli/InfoCommand.h"

namespace {

void addCompareOptions(CLI::App* cmd, twinscope::cli::CompareOptions& o)
{
    cmd->add_option("FIRST", o.first, "First (older) PE file")->required();
    cmd->add_option("SECOND", o.second, "Second (newer) PE file")->required();
    cmd->add_option("--range", o.range,
                    "Compare SIZE bytes from offset S1 of FIRST with those from offset S2 of "
                    "SECOND, all hex (S1:S2:SIZE, 1 to 8 digits each)");
    cmd->add_flag("--include-header", o.includeHeader,
                  "Compare the PE headers too (by default the bytes before the first section are "
                  "skipped when both files place it at the same offset)");
}

int run(int argc, char** argv)
{
    using namespace twinscope::cli;

    CLI::App app{"twinscope-cli: compare two builds of a Windows PE executable, or inspect one.\n"
                 "Exit status as diff(1): 0 no difference, 1 differences, 2 trouble."};
    app.set_version_flag("--version", "twinscope-cli 0.1.0");
    app.require_subcommand(1);

    std::string infoPath;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand(
        "info", "Print a file's summary, header fields, sections, imports and exports");
    info->add_option("FILE", infoPath, "PE file to inspect")->required();
    info->add_flag("--json", infoJson, "Print one JSON object instead of text");

    DiffOptions diff;
    CLI::App* diffCmd = app.add_subcommand(
        "diff", "Step through the differences as the window's \"Next different\" does and print "
                "each: section labels, the aligned listings of both files (highlighted rows "
                "marked *), and the hex dump ranges");
    addCompareOptions(diffCmd, diff);
    diffCmd->add_flag("--json", diff.json, "One JSON object per line per difference");
    diffCmd->add_option("--max", diff.max, "Stop after N differences (0: all)");
    diffCmd->add_flag("--offsets", diff.offsets, "Show file offsets instead of addresses");

    ReportOptions report;
    CLI::App* reportCmd = app.add_subcommand(
        "report", "Write the differences report, as \"Save differences in file\" does. For "
                  "compatible images (same ImageBase, SizeOfCode and BaseOfCode) the report "
                  "covers the whole files and --range is not used; otherwise --range is needed");
    addCompareOptions(reportCmd, report);
    reportCmd->add_option("-o,--output", report.output,
                          "Report file (default: Twinscope.txt in the current folder)");
    reportCmd->add_option("--max-blocks", report.maxBlocks,
                          "Abandon the report after this many differences (default 1024; 0: no "
                          "limit)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitError;
    }

    if (*info)
        return runInfo(infoPath, infoJson, std::cout, std::cerr);
    if (*diffCmd)
        return runDiff(diff, std::cout, std::cerr);
    if (*reportCmd)
        return runReport(report, std::cout, std::cerr);
    return kExitError;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // Out of memory, or an output stream that failed: an error status, never a crash.
        std::cerr << "twinscope-cli: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "twinscope-cli: unexpected error\n";
    }
    return twinscope::cli::kExitError;
}
