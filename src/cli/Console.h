#pragma once

#include <string>
#include <vector>

// The command line and the standard streams as the system gives them: on Windows the
// arguments come as UTF-16 and the streams would turn "\n" into "\r\n"; the program works
// with UTF-8 arguments and writes the same bytes everywhere (ConsolePosix.cpp,
// ConsoleWindows.cpp; the build picks one).
namespace twinscope::cli {

// The arguments, UTF-8.
std::vector<std::string> commandLine(int argc, char** argv);

// Standard output and error write bytes as they are; a console shows UTF-8 and the progress
// line's control sequences.
void prepareStreams();

} // namespace twinscope::cli
