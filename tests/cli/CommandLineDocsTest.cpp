// The manual page and the bash completion against what twinscope-cli --help says: every
// command and every option a user can read in --help is documented under its command in
// the manual page, and offered by Tab after that command.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/PeBuilder.h"

namespace {

std::string runShell(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first words of the rows under `heading` in a --help text ("Options:", "Subcommands:"),
// up to the next blank line. An option row starts with its names ("-o,--output TEXT"), so
// every name of the row is returned.
std::vector<std::string> helpEntries(const std::string& help, const std::string& heading)
{
    std::vector<std::string> entries;
    std::istringstream lines(help);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!inside) {
            inside = line == heading;
            continue;
        }
        if (line.empty())
            break;
        std::istringstream words(line);
        std::string first;
        words >> first;
        // A long option's value list may wrap onto a row of its own, which starts deeper.
        if (first.empty() || line.rfind("  ", 0) != 0 || line.rfind("    ", 0) == 0)
            continue;
        std::istringstream names(first);
        std::string name;
        while (std::getline(names, name, ','))
            entries.push_back(name);
    }
    return entries;
}

// The page as a reader sees its words: roff's escaped minus is a plain one.
std::string plainRoff(std::string text)
{
    for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;)
        text.replace(at, 2, "-");
    return text;
}

// Whether `name` stands in `text` as a word of its own, not as the start of a longer option
// ("--max" inside "--max-blocks").
bool mentions(const std::string& text, const std::string& name)
{
    auto optionChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    };
    for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += name.size()) {
        const bool startsWord = at == 0 || !optionChar(text[at - 1]);
        const std::size_t end = at + name.size();
        const bool endsWord = end == text.size() || !optionChar(text[end]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// The page's text under each `.SS` heading whose first word names a command.
std::map<std::string, std::string> manSections(const std::string& page)
{
    std::map<std::string, std::string> sections;
    std::string* current = nullptr;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) {
            current = nullptr;
        } else if (line.rfind(".SS ", 0) == 0) {
            std::string title = line.substr(4);
            if (!title.empty() && title.front() == '"')
                title.erase(0, 1);
            current = &sections[title.substr(0, title.find(' '))];
        }
        if (current != nullptr)
            *current += line + "\n";
    }
    return sections;
}

// What the completion offers after `words` (the word being completed last), in a bash with
// no start-up files.
std::set<std::string> completions(const std::vector<std::string>& words)
{
    std::string array;
    for (const std::string& w : words)
        array += " '" + w + "'";
    const twinscope::fixtures::TempDir dir;
    const std::string scriptPath = dir.path() + "/complete.sh";
    std::ofstream(scriptPath) << "source '" TWINSCOPE_PACKAGING_DIR "/completion/twinscope-cli'\n"
                              << "COMP_WORDS=(" << array << ")\n"
                              << "COMP_CWORD=" << words.size() - 1 << "\n"
                              << "_twinscope_cli\n"
                              << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::set<std::string> offered;
    std::istringstream lines(runShell("bash --norc --noprofile '" + scriptPath + "'"));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            offered.insert(line);
    return offered;
}

TEST(CommandLineDocs, EveryCommandAndOptionOfHelpIsInTheManualPageAndOfferedByTab)
{
    const std::string cli = TWINSCOPE_CLI_PATH;
    const std::string top = runShell(cli + " --help");
    const std::vector<std::string> commands = helpEntries(top, "Subcommands:");
    ASSERT_GE(commands.size(), 6u) << top;

    const std::string page = plainRoff(readFile(TWINSCOPE_PACKAGING_DIR "/man/twinscope-cli.1"));
    const std::map<std::string, std::string> sections = manSections(page);
    // -h and --help, which every command takes, are documented once for all.
    const std::vector<std::string> general = helpEntries(top, "Options:");
    for (const std::string& option : general)
        EXPECT_TRUE(mentions(page, option)) << "the manual page does not mention " << option;
    const std::set<std::string> firstWords = completions({"twinscope-cli", ""});

    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(firstWords.count(command)) << "Tab does not offer the command";
        const auto section = sections.find(command);
        ASSERT_NE(section, sections.end()) << "the manual page has no section for the command";

        const std::vector<std::string> options =
            helpEntries(runShell(cli + " " + command + " --help"), "Options:");
        ASSERT_FALSE(options.empty());
        const std::set<std::string> offered = completions({"twinscope-cli", command, "-"});
        for (const std::string& option : options) {
            const bool documentedForAll =
                std::find(general.begin(), general.end(), option) != general.end();
            EXPECT_TRUE(documentedForAll || mentions(section->second, option))
                << "its section of the manual page does not mention " << option;
            EXPECT_TRUE(offered.count(option)) << "Tab does not offer " << option;
        }
        // Nothing offered that the command would refuse.
        for (const std::string& option : offered)
            EXPECT_NE(std::find(options.begin(), options.end(), option), options.end())
                << "Tab offers " << option << ", which --help does not list";
    }
}

TEST(CommandLineDocs, TabCompletesValuesAndFileNames)
{
    const std::set<std::string> formats =
        completions({"twinscope-cli", "report", "a.exe", "--format", ""});
    EXPECT_EQ(formats, (std::set<std::string>{"text", "json", "html"}));
    EXPECT_TRUE(completions({"twinscope-cli", "diff", "--max", ""}).empty());

    // File names for the files and the report, from the folder the user is in.
    const twinscope::fixtures::TempDir dir;
    const std::string folder = dir.path();
    std::ofstream(folder + "/old build.exe").put('M');
    std::ofstream(folder + "/new.dll").put('M');
    EXPECT_EQ(completions({"twinscope-cli", "diff", folder + "/o"}),
              (std::set<std::string>{folder + "/old build.exe"}));
    EXPECT_EQ(completions({"twinscope-cli", "report", "-o", folder + "/n"}),
              (std::set<std::string>{folder + "/new.dll"}));
    EXPECT_TRUE(completions({"twinscope-cli", "nosuchcommand", ""}).empty());
}

#ifdef TWINSCOPE_WINDOW_PATH
TEST(CommandLineDocs, EveryOptionOfTheWindowsHelpIsInItsManualPage)
{
    const std::string help = runShell(TWINSCOPE_WINDOW_PATH " --help");
    const std::string page = plainRoff(readFile(TWINSCOPE_PACKAGING_DIR "/man/twinscope.1"));
    // Its option rows: "  -h, --help   print this help and exit".
    std::istringstream lines(help);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) != 0)
            continue;
        std::istringstream words(line.substr(0, line.find("   ", 2)));
        std::string name;
        while (words >> name) {
            if (name.back() == ',')
                name.pop_back();
            ++options;
            EXPECT_TRUE(mentions(page, name)) << "twinscope(1) does not mention " << name;
        }
    }
    EXPECT_GE(options, 3) << help;
}
#endif

} // namespace
