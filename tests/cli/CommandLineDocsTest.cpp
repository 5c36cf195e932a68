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

// The commands a --help text lists: the first word of each row under "Subcommands:".
std::vector<std::string> helpCommands(const std::string& help)
{
    std::vector<std::string> commands;
    std::istringstream lines(help);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!inside) {
            inside = line == "Subcommands:";
            continue;
        }
        if (line.empty())
            break;
        std::istringstream words(line);
        std::string first;
        if (words >> first)
            commands.push_back(first);
    }
    return commands;
}

// Every option name a --help text lists, under any heading: the dashed words at the start of
// a row, before the gap that leads to its description ("  -o,--output TEXT   Report file",
// "  -h, --help   print this help").
std::vector<std::string> helpOptions(const std::string& help)
{
    std::vector<std::string> names;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) != 0)
            continue;
        std::string head = line.substr(2, line.find("  ", 2) - 2);
        std::replace(head.begin(), head.end(), ',', ' ');
        std::istringstream words(head);
        std::string word;
        while (words >> word)
            if (word[0] == '-')
                names.push_back(word);
    }
    return names;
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

// The options a tagged paragraph describes: the words of its tag line (the line after `.TP`)
// that start with a dash, with font changes and quotes taken out.
std::set<std::string> tagOptions(std::string tag)
{
    for (const char* font : {"\\fR", "\\fP", "\\fB", "\\fI"})
        for (std::size_t at = 0; (at = tag.find(font, at)) != std::string::npos;)
            tag.replace(at, 3, " ");
    std::set<std::string> names;
    std::string word;
    for (const char c : tag + " ") {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == ',' || c == '|' ||
            c == '[' || c == ']') {
            if (word.size() > 1 && word[0] == '-' && word != "--")
                names.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return names;
}

// A manual page cut up: each command's part (a `.SS` heading starting with the command), the
// options it describes in tagged paragraphs, and the options described in sections of their
// own (`.SH "COMPARISON OPTIONS"`, `.SH OPTIONS`, ...).
struct ManualPage {
    std::map<std::string, std::string> commandText;
    std::map<std::string, std::set<std::string>> commandOptions;
    std::set<std::string> sharedOptions;
};

ManualPage readManualPage(const std::string& path)
{
    ManualPage page;
    std::istringstream lines(plainRoff(readFile(path)));
    std::string line;
    std::string command; // empty outside a command's part
    bool tagNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) {
            command.clear();
        } else if (line.rfind(".SS ", 0) == 0) {
            std::string title = line.substr(4);
            if (!title.empty() && title.front() == '"')
                title.erase(0, 1);
            command = title.substr(0, title.find(' '));
        }
        if (!command.empty())
            page.commandText[command] += line + "\n";
        if (tagNext) {
            const std::set<std::string> tagged = tagOptions(line);
            (command.empty() ? page.sharedOptions : page.commandOptions[command])
                .insert(tagged.begin(), tagged.end());
        }
        tagNext = line.rfind(".TP", 0) == 0;
    }
    return page;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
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
    std::istringstream lines(
        runShell("env -u BASH_ENV bash --norc --noprofile " + quoted(scriptPath) + " 2>&1"));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            offered.insert(line);
    return offered;
}

// An option counts as documented when a tagged paragraph describes it: in its command's part
// of the page, or in a section of shared options that the command's part names it from.
TEST(CommandLineDocs, EveryCommandAndOptionOfHelpIsInTheManualPageAndOfferedByTab)
{
    const std::string cli = quoted(TWINSCOPE_CLI_PATH);
    const std::string top = runShell(cli + " --help");
    const std::vector<std::string> commands = helpCommands(top);
    ASSERT_GE(commands.size(), 6u) << top;

    const ManualPage page = readManualPage(TWINSCOPE_PACKAGING_DIR "/man/twinscope-cli.1");
    // -h, --help and --version, which every command takes, are described once for all.
    const std::vector<std::string> general = helpOptions(top);
    ASSERT_FALSE(general.empty());
    for (const std::string& option : general)
        EXPECT_TRUE(page.sharedOptions.count(option))
            << "the manual page does not describe " << option;
    const std::set<std::string> firstWords = completions({"twinscope-cli", ""});

    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(firstWords.count(command)) << "Tab does not offer the command";
        const auto text = page.commandText.find(command);
        ASSERT_NE(text, page.commandText.end()) << "the manual page has no part for the command";
        const auto described = page.commandOptions.find(command);
        const std::set<std::string> own =
            described == page.commandOptions.end() ? std::set<std::string>{} : described->second;

        const std::vector<std::string> options =
            helpOptions(runShell(cli + " " + command + " --help"));
        ASSERT_FALSE(options.empty());
        const std::set<std::string> offered = completions({"twinscope-cli", command, "-"});
        for (const std::string& option : options) {
            const bool forAll = std::find(general.begin(), general.end(), option) != general.end();
            const bool shared = page.sharedOptions.count(option) && mentions(text->second, option);
            EXPECT_TRUE(forAll || own.count(option) || shared)
                << "the manual page does not describe " << option << " for the command";
            EXPECT_TRUE(offered.count(option)) << "Tab does not offer " << option;
        }
        // Nothing documented or offered that the command would refuse.
        for (const std::set<std::string>* listed : {&own, &offered})
            for (const std::string& option : *listed)
                EXPECT_NE(std::find(options.begin(), options.end(), option), options.end())
                    << option << " is documented or offered, but --help does not list it";
    }
}

TEST(CommandLineDocs, TabCompletesValuesAndFileNames)
{
    const twinscope::fixtures::TempDir dir;
    const std::string folder = dir.path();
    std::ofstream(folder + "/old build.exe").put('M');
    std::ofstream(folder + "/new.dll").put('M');
    using Words = std::vector<std::string>;
    using Offered = std::set<std::string>;
    const struct {
        Words words; // as bash splits the line, the word being completed last
        Offered offered;
    } cases[] = {
        {{"twinscope-cli", "report", "a.exe", "--format", ""}, {"text", "json", "html"}},
        // "--format=h": bash breaks words at "=".
        {{"twinscope-cli", "report", "--format", "=", "h"}, {"html"}},
        {{"twinscope-cli", "report", "--format", "="}, {"text", "json", "html"}},
        {{"twinscope-cli", "diff", "--json", "=", ""}, {}},
        // Values to type, not to choose: "--range 4:" is broken at ":".
        {{"twinscope-cli", "diff", "--max", ""}, {}},
        {{"twinscope-cli", "diff", "--range", "4", ":"}, {}},
        {{"twinscope-cli", "diff", "--range", "4", ":", "1"}, {}},
        // File names for the files and the report; a blank typed with its backslash.
        {{"twinscope-cli", "diff", folder + "/o"}, {folder + "/old build.exe"}},
        {{"twinscope-cli", "diff", folder + "/old\\ b"}, {folder + "/old build.exe"}},
        {{"twinscope-cli", "report", "-o", folder + "/n"}, {folder + "/new.dll"}},
        // After "--" every word is a file, even one that starts with a dash.
        {{"twinscope-cli", "diff", "--", "--j"}, {}},
        {{"twinscope-cli", "diff", "--", folder + "/n"}, {folder + "/new.dll"}},
        // No command, or none that exists: nothing, and no complaint.
        {{"twinscope-cli", "nosuchcommand", ""}, {}},
        {{"twinscope-cli", "", "x"}, {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += "[" + w + "]";
        EXPECT_EQ(completions(c.words), c.offered) << line;
    }
}

#ifdef TWINSCOPE_WINDOW_PATH
TEST(CommandLineDocs, EveryOptionOfTheWindowsHelpIsInItsManualPage)
{
    const std::string help = runShell(quoted(TWINSCOPE_WINDOW_PATH) + " --help");
    const std::vector<std::string> options = helpOptions(help);
    EXPECT_GE(options.size(), 3u) << help;
    const ManualPage page = readManualPage(TWINSCOPE_PACKAGING_DIR "/man/twinscope.1");
    for (const std::string& option : options)
        EXPECT_TRUE(page.sharedOptions.count(option))
            << "twinscope(1) does not describe " << option;
}
#endif

} // namespace
