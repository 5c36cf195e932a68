#include "cli/Console.h"

namespace twinscope::cli {

std::vector<std::string> commandLine(int argc, char** argv) { return {argv, argv + argc}; }

void prepareStreams() {}

} // namespace twinscope::cli
