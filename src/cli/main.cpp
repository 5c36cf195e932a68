#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/InfoCommand.h"

namespace {

int run(int argc, char** argv)
{
    using namespace twinscope::cli;

    CLI::App app{"twinscope-cli: compare two builds of a Windows PE executable, or inspect one"};
    app.set_version_flag("--version", "twinscope-cli 0.1.0");
    app.require_subcommand(1);

    std::string infoPath;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand(
        "info", "Print a file's summary, header fields, sections, imports and exports");
    info->add_option("FILE", infoPath, "PE file to inspect")->required();
    info->add_flag("--json", infoJson, "Print one JSON object instead of text");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitError;
    }

    if (*info)
        return runInfo(infoPath, infoJson, std::cout, std::cerr);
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
