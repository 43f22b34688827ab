// The help viewer through the real zqserver: help mode at the prompt shows
// a topic of a help file in the session's folder, HELP$ returns the topic
// the user left from, the related list and going back.
#include "harness.h"

#include "../server/helpfixture.h"

#include "zqs/compiler/keywords.h"
#include "zqs/server/helpfile.h"
#include "zqs/shared/errtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using helpfixture::Topic;
using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int KEY_HELP = 1, KEY_BACK = 2, KEY_PAGE_DOWN = 8, KEY_LEAVE = 99;

std::string countedHex(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    const auto n = static_cast<std::uint32_t>(text.size());
    std::string bytes = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    bytes += text;
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The next line input answers this text ended with this key.
std::string answer(const std::string& text, int key)
{
    return "on LINPUT_CALL once reply int 0 null null hex " + countedHex(text) + " int " + std::to_string(key);
}

std::string commandHelp()
{
    return helpfixture::build({
        Topic{"LIST", "LIST lists the lines of the program.\n" + helpfixture::numberedLines("list detail", 30),
              {{"LOAD", "Loading a program"}, {"SAVE", "Saving a program"}}},
        Topic{"LOAD", "LOAD reads a program into memory.\n"},
        Topic{"SAVE", "SAVE writes the program.\n"},
        Topic{"HELP", "Using help.\n"},
    });
}

// Texts the server wrote with an attribute (the viewer's rows), in order.
std::vector<std::string> viewerRows(const ConsoleRun& r)
{
    std::vector<std::string> rows;
    for (const std::string& line : r.lines("IN 10016 SCREEN_CALL")) {
        // ... i:321 <position> <length> <flags> <text> ...
        std::vector<std::string> words;
        std::size_t start = 0;
        while (start < line.size()) {
            std::size_t end = line.find(' ', start);
            if (end == std::string::npos)
                end = line.size();
            words.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        for (std::size_t i = 0; i + 4 < words.size(); ++i) {
            if (words[i] != "i:321")
                continue;
            std::string text = zqlang::decodeArgument(words[i + 4]);
            if (std::size_t zero = text.find('\0'); zero != std::string::npos)
                text.resize(zero);
            rows.push_back(text);
            break;
        }
    }
    return rows;
}

bool contains(const std::vector<std::string>& rows, const std::string& text)
{
    for (const std::string& r : rows)
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(HelpViewer, HelpModeShowsTheTopicPagesAndTheRelatedList)
{
    Console c;
    c.file("qvcmd.qvh", commandHelp());
    c.rule(answer("LIST 10", KEY_HELP));          // help on the typed line
    c.rule(answer("", KEY_PAGE_DOWN));            // the second page of LIST
    c.rule(answer("", KEY_HELP));                 // its related list
    c.rule(answer("2", 0));                       // the second entry: SAVE
    c.rule(answer("", KEY_BACK));                 // back to LIST
    c.rule(answer("", KEY_LEAVE));
    ConsoleRun r = c.run();
    const std::vector<std::string> rows = viewerRows(r);
    EXPECT_TRUE(contains(rows, "LIST lists the lines of the program.")) << r.dump();
    EXPECT_TRUE(contains(rows, "list detail 30")) << r.dump();     // on the second page
    // The prompt is the text the viewer's line input offers.
    auto offered = [&](const std::string& prompt) {
        for (const std::string& l : r.lines("IN 10017 LINPUT_CALL"))
            if (l.find(countedHex(prompt).substr(8)) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(offered(" Press F1 for related topics")) << r.dump();
    EXPECT_TRUE(contains(rows, "  1. Loading a program")) << r.dump();
    EXPECT_TRUE(contains(rows, "  2. Saving a program")) << r.dump();
    EXPECT_TRUE(contains(rows, "SAVE writes the program.")) << r.dump();
    EXPECT_TRUE(offered(" Press F2 for previous screen")) << r.dump();
    // The first page says more follows; the last page (it ends exactly at
    // the window's end) clears it.
    const std::vector<std::string> messages = r.statusHistory(1);
    const auto more = std::find(messages.begin(), messages.end(), "Page Down for more");
    ASSERT_NE(more, messages.end()) << r.dump();
    EXPECT_NE(std::find(more + 1, messages.end(), ""), messages.end()) << r.dump();
    // The typed line is offered again afterwards, and nothing failed.
    auto prompts = r.lines("IN 10017 LINPUT_CALL");
    ASSERT_GE(prompts.size(), 7u) << r.dump();
    EXPECT_NE(prompts.back().find(countedHex("LIST 10").substr(8)), std::string::npos) << prompts.back();
    EXPECT_FALSE(r.shows("Help Error")) << r.dump();
}

TEST(HelpViewer, HelpFunctionReturnsTheTopicLeftFrom)
{
    Console c;
    c.file("qvcmd.qvh", commandHelp());
    for (const char* line : {"10 PRINT \"GOT [\" & HELP$(\"load,qvcmd\") & \"]\"",
                             "20 PRINT \"NEXT [\" & HELP$(\"LIST,qvcmd\") & \"]\"",
                             "30 PRINT \"MISSING [\" & HELP$(\"NOPE,qvcmd\") & \"]\"", "RUN"})
        c.rule(answer(line, 0));
    c.rule(answer("", KEY_LEAVE));   // line 10: leaves LOAD at once
    c.rule(answer("", KEY_HELP));    // line 20: LIST's related list,
    c.rule(answer("1", 0));          // its first entry (LOAD),
    c.rule(answer("", KEY_LEAVE));   // left from there
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GOT [LOAD]")) << r.dump();
    EXPECT_TRUE(r.shows("NEXT [LOAD]")) << r.dump();
    EXPECT_FALSE(r.shows("MISSING")) << r.dump();
    EXPECT_EQ(r.statusField(2), "4273") << r.dump();
}

TEST(HelpViewer, GoingBackKeepsFiveEarlierTopics)
{
    std::vector<Topic> topics;
    for (char c = 'A'; c <= 'G'; ++c)
        topics.push_back(Topic{std::string("T") + c, std::string("Topic ") + c + ".\n"});
    Console c;
    c.file("chain.qvh", helpfixture::build(topics));
    c.rule(answer("PRINT HELP$(\"TA,chain\")", 0));
    // Six more topics typed in a row, then back five times and once more.
    for (const char* name : {"TB", "TC", "TD", "TE", "TF", "TG"})
        c.rule(answer(name, 0));
    for (int i = 0; i < 6; ++i)
        c.rule(answer("", KEY_BACK));
    c.rule(answer("PRINT \"AFTER\"", 0));
    ConsoleRun r = c.run();
    const std::vector<std::string> rows = viewerRows(r);
    std::vector<std::string> shown;
    for (const std::string& row : rows)
        if (row.rfind("Topic ", 0) == 0)
            shown.push_back(row);
    // A to G, then back through F, E, D, C and B; the sixth back leaves.
    const std::vector<std::string> expected = {"Topic A.", "Topic B.", "Topic C.", "Topic D.", "Topic E.", "Topic F.",
                                               "Topic G.", "Topic F.", "Topic E.", "Topic D.", "Topic C.", "Topic B."};
    EXPECT_EQ(shown, expected) << r.dump();
    EXPECT_TRUE(r.shows("AFTER")) << r.dump();
}

// The command help file the build installs beside zqserver.
std::string shippedCommandHelp()
{
    std::ifstream in(std::string(ZQ_BIN_DIR) + "/qvcmd.qvh", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every command and statement keyword has a topic the viewer can show, and
// the HELP topic lists them.
TEST(CommandHelpFile, EveryKeywordHasATopic)
{
    zq::HelpFile file;
    ASSERT_EQ(file.load(shippedCommandHelp()), 0) << "no help file beside zqserver in " << ZQ_BIN_DIR;
    std::vector<std::string> names = {"HELP", "CMDMENU", "UNRECOGNIZED"};
    for (int i = 1; i <= zq::commandTable.size(); ++i)
        if (std::string word = zq::commandTable.keyword(i); word[0] != 'Z' || word.size() > 2)
            names.push_back(word);
    for (int i = 1; i <= zq::statementTable.size(); ++i)
        names.push_back(zq::statementTable.keyword(i));
    for (const std::string& name : names) {
        zq::HelpTopic topic;
        ASSERT_EQ(file.findTopic(name, topic), 0) << name;
        std::vector<std::string> lines;
        EXPECT_EQ(file.topicLines(topic, lines), 0) << name;
        EXPECT_FALSE(lines.empty()) << name;
    }
    zq::HelpTopic help;
    ASSERT_EQ(file.findTopic("HELP", help), 0);
    std::vector<zq::HelpRelated> related;
    ASSERT_EQ(file.relatedList(help, related), 0);
    std::set<std::string> topics(names.begin() + 3, names.end());
    topics.erase("HELP");   // the list's own topic
    EXPECT_EQ(related.size(), topics.size());
}

// HELP alone shows the HELP topic and its list of topics; HELP with a word
// its topic; the help key on a typed statement the statement's topic. A
// word without a topic is reported with the error's text.
TEST(CommandHelpFile, HelpCommandAndHelpKeyShowTheShippedTopics)
{
    Console c;
    c.file("qvcmd.qvh", shippedCommandHelp());
    c.rule(answer("HELP", 0));
    c.rule(answer("", KEY_HELP));                 // the list of topics
    c.rule(answer("", KEY_LEAVE));
    c.rule(answer("help list", 0));
    c.rule(answer("", KEY_LEAVE));
    c.rule(answer("10 PRINT \"A\"", KEY_HELP));  // help on the typed line
    c.rule(answer("", KEY_LEAVE));
    c.rule(answer("HELP NOSUCHTOPIC", 0));
    ConsoleRun r = c.run();
    const std::vector<std::string> rows = viewerRows(r);
    EXPECT_TRUE(contains(rows, "HELP alone shows this page")) << r.dump();
    EXPECT_TRUE(contains(rows, "Commands and statements")) << r.dump();
    EXPECT_TRUE(contains(rows, "  1. ALERT")) << r.dump();
    EXPECT_TRUE(contains(rows, "LIST - show lines of the program")) << r.dump();
    EXPECT_TRUE(contains(rows, "PRINT - write values")) << r.dump();
    EXPECT_TRUE(r.shows("Help Error 4273   help keyword or topic not found   NOSUCHTOPIC")) << r.dump();
    EXPECT_EQ(r.statusField(2), "4273") << r.dump();
}

// Every error of the error table below 10000 has a topic ERRnnnn: its
// number, then the very text the error messages give, in lines the viewer
// shows, and for some what usually causes it.
TEST(CommandHelpFile, EveryErrorHasATopicWithItsText)
{
    const std::set<int> withCause = {1006, 1032, 1033, 4150, 4152, 4273};
    zq::HelpFile file;
    ASSERT_EQ(file.load(shippedCommandHelp()), 0) << "no help file beside zqserver in " << ZQ_BIN_DIR;
    int topics = 0;
    for (int number : zq::errorTableNumbers()) {
        if (number >= 10000)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "ERR%04d", number);
        zq::HelpTopic topic;
        ASSERT_EQ(file.findTopic(name, topic), 0) << name;
        std::vector<std::string> lines;
        ASSERT_EQ(file.topicLines(topic, lines), 0) << name;
        ASSERT_GE(lines.size(), 3u) << name;
        // The viewer shows the console's 80 columns.
        for (const std::string& line : lines)
            EXPECT_LE(line.size(), 80u) << name << ": " << line;
        EXPECT_EQ(lines[0], "Error " + std::to_string(number)) << name;
        EXPECT_EQ(lines[1], "") << name;
        std::string text = lines[2];
        std::size_t i = 3;
        for (; i < lines.size() && !lines[i].empty(); ++i)
            text += " " + lines[i];
        EXPECT_EQ(text, zq::errorText(number)) << name;
        // The cause, after a blank line.
        EXPECT_EQ(i + 1 < lines.size(), withCause.count(number) == 1) << name;
        ++topics;
    }
    EXPECT_GT(topics, 400);
}

// The help key on an empty line after an error, and HELP ERRnnnn, show the
// error's topic from the shipped file.
TEST(CommandHelpFile, HelpKeyAfterAnErrorAndHelpErrShowTheErrorsTopic)
{
    struct Case {
        const char* typed;   // with Enter, then the help key on an empty line
        int error;
    } cases[] = {
        {"PRINT 1/0", 6},
        {"PRINT SQR(-1)", 403},
        {"LOAD NOSUCHPROGRAM", 4152},
        {"HELP ERR1000", 1000},    // shows the topic itself
        {"HELP ERR1032", 1032},    // with its cause
        {"HELP err0130", 130},     // a text longer than one line
        {"HELP ERR4", 4},          // the number in any width
        {"HELP ERR726", 726},
        {"HELP ERR00058", 58},
    };
    Console c;
    c.file("qvcmd.qvh", shippedCommandHelp());
    for (const Case& k : cases) {
        c.rule(answer(k.typed, 0));
        if (std::string(k.typed).rfind("HELP", 0) != 0)
            c.rule(answer("", KEY_HELP));
        c.rule(answer("", KEY_LEAVE));
    }
    ConsoleRun r = c.run();
    const std::vector<std::string> rows = viewerRows(r);
    // The rows joined as the topic's lines were cut: every word shown.
    std::string joined;
    for (const std::string& row : rows)
        joined += row + " ";
    for (const Case& k : cases) {
        EXPECT_TRUE(contains(rows, "Error " + std::to_string(k.error))) << k.typed << r.dump();
        EXPECT_NE(joined.find(zq::errorText(k.error)), std::string::npos) << k.typed << r.dump();
    }
    EXPECT_TRUE(contains(rows, "A built-in function's name (CNT, ERR, LINE, DATE$ ...) was given a value")) << r.dump();
    EXPECT_FALSE(r.shows("Help Error")) << r.dump();
}

// The help key on an empty line opens the topic of the error the status
// line shows: none after a program that trapped its error (an earlier
// command's error is no longer shown), the error that stopped a program
// after one it trapped, and the same again when the key is pressed twice.
TEST(CommandHelpFile, HelpKeyOnAnEmptyLineFollowsTheStatusLine)
{
    Console c;
    c.file("qvcmd.qvh", shippedCommandHelp());
    for (const char* line : {"LOAD NOSUCHPROGRAM", "10 ON ERROR GOTO 90", "20 PRINT 1/0", "30 STOP",
                             "90 PRINT \"TRAPPED\"; ERR", "95 CONTINUE", "RUN"})
        c.rule(answer(line, 0));
    c.rule(answer("", KEY_HELP));
    c.rule(answer("", KEY_LEAVE));
    for (const char* line : {"30 ON ERROR SYSTEM", "40 PRINT SQR(-1)", "RUN"})
        c.rule(answer(line, 0));
    for (int i = 0; i < 2; ++i) {
        c.rule(answer("", KEY_HELP));
        c.rule(answer("", KEY_LEAVE));
    }
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("TRAPPED 6")) << r.dump();
    std::vector<std::string> opened;
    for (const std::string& row : viewerRows(r))
        if (row.rfind("Error ", 0) == 0 || row == "Help at READY")
            opened.push_back(row);
    EXPECT_EQ(opened, (std::vector<std::string>{"Help at READY", "Error 403", "Error 403"})) << r.dump();
    EXPECT_EQ(r.statusField(2), "403") << r.dump();
}

// The help source as written: each topic's name and its example lines.
struct SourceTopic {
    std::string name;
    std::vector<std::string> examples;   // what follows "Example: "
};

std::vector<SourceTopic> helpSource()
{
    std::vector<SourceTopic> topics;
    std::ifstream in(ZQ_HELP_SOURCE);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@topic ", 0) == 0)
            topics.push_back({line.substr(7), {}});
        else if (!topics.empty() && line.rfind("Example: ", 0) == 0)
            topics.back().examples.push_back(line.substr(9));
    }
    return topics;
}

bool isKeyword(const std::string& word, const zq::KeywordTable& table)
{
    const int number = zq::lookupKeyword(word, table, zq::KEYWORD_WHOLE, nullptr);
    return number > 0 && word == table.keyword(number);
}

// Topics that are no keyword: the pages of help itself.
const std::set<std::string> HELP_PAGES = {"HELP", "CMDMENU", "UNRECOGNIZED"};

TEST(CommandHelpFile, EveryTopicNamesACommandOrStatement)
{
    const std::vector<SourceTopic> topics = helpSource();
    ASSERT_FALSE(topics.empty()) << ZQ_HELP_SOURCE;
    for (const SourceTopic& t : topics)
        EXPECT_TRUE(HELP_PAGES.count(t.name) || isKeyword(t.name, zq::commandTable) ||
                    isKeyword(t.name, zq::statementTable))
            << "topic " << t.name << " names no command or statement";
}

// A program line's number, or -1 when the line has none.
int lineNumber(const std::string& line)
{
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
        ++digits;
    return digits == 0 ? -1 : std::stoi(line.substr(0, digits));
}

// Every statement example is a program line the interpreter stores: typed
// at READY under a number of its own, it is in the listing afterwards.
TEST(CommandHelpFile, StatementExamplesAreLinesTheInterpreterTakes)
{
    std::vector<std::pair<std::string, std::string>> examples;   // topic, line without its number
    for (const SourceTopic& t : helpSource())
        for (const std::string& e : t.examples)
            if (lineNumber(e) >= 0)
                examples.emplace_back(t.name, e.substr(e.find(' ') + 1));
    ASSERT_FALSE(examples.empty());
    Console c;
    for (std::size_t i = 0; i < examples.size(); ++i)
        c.type(std::to_string(10 * (i + 1)) + " " + examples[i].second);
    c.type("LIST >listed.txt");
    ConsoleRun r = c.run();
    std::set<int> listed;
    std::istringstream listing(c.read("listed.txt"));
    for (std::string line; std::getline(listing, line);)
        listed.insert(lineNumber(line));
    for (std::size_t i = 0; i < examples.size(); ++i)
        EXPECT_TRUE(listed.count(int(10 * (i + 1))))
            << "the example of " << examples[i].first << " was refused: " << examples[i].second << "\n"
            << c.read("listed.txt");
}

// Every command example is taken by the command reader: typed at READY in a
// folder of its own, with a short program in memory, it may fail for want
// of a file, never as a line the interpreter cannot read. Left out:
// commands that wait for someone (an editor, a debugger), run the machine's
// shell, or belong to a running procedure (SKIP).
TEST(CommandHelpFile, CommandExamplesAreCommandsTheInterpreterReads)
{
    const std::set<std::string> leftOut = {"EDIT", "DEBUG", "SYSTEM", "SKIP"};
    int checked = 0;
    for (const SourceTopic& t : helpSource()) {
        if (!isKeyword(t.name, zq::commandTable) || leftOut.count(t.name))
            continue;
        for (const std::string& e : t.examples) {
            if (lineNumber(e) >= 0)
                continue;
            Console c;
            c.type({"10 LET TOTAL=1", "200 PRINT TOTAL", e});
            ConsoleRun r = c.run();
            const std::string error = r.statusField(2);
            const int code = error.empty() ? 0 : std::atoi(error.c_str());
            EXPECT_FALSE(code >= 1000 && code < 1200) << t.name << " example \"" << e << "\" gives " << code;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

// The topics we ship are wrapped at the console's 80 columns, though the
// format and zqhelpc take 84: the viewer shows them whole.
TEST(CommandHelpFile, TheShippedTextFitsTheConsole)
{
    std::ifstream in(ZQ_HELP_SOURCE);
    ASSERT_TRUE(in) << ZQ_HELP_SOURCE;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '@' || line[0] == '#')
            continue;
        EXPECT_LE(line.size(), 80u) << ZQ_HELP_SOURCE << ":" << number << ": " << line;
    }
}

// zqhelpc takes text lines as long as the help file's format holds them
// (84 characters), in a topic and in an error's cause, and refuses a longer
// one, naming the source line and the limit, without writing a file.
TEST(HelpCompiler, TextLinesUpToTheFormatsWidth)
{
    const std::string longest(84, 'w'), tooLong(85, 'w');
    struct Case {
        const char* what;
        bool errors;        // --errors
        std::string source;
        const char* topic;  // where the line is when it compiles, or nullptr
        const char* message;
    } cases[] = {
        {"a topic's line of 84", false, "@topic A\nfirst\n" + longest + "\n", "A", ""},
        {"a topic's line of 85", false, "@topic A\nfirst\n" + tooLong + "\n", nullptr,
         "source.txt:3: a text line has at most 84 characters"},
        {"a cause's line of 84", true, "@cause 4152\n" + longest + "\n", "ERR4152", ""},
        {"a cause's line of 85", true, "@cause 4152\n" + tooLong + "\n", nullptr,
         "source.txt:2: a text line has at most 84 characters"},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zqhelpc-" + std::to_string(::getpid()));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "source.txt") << k.source;
        const std::string command = "cd '" + dir.string() + "' && '" + std::string(ZQ_BIN_DIR) + "/zqhelpc' " +
                                    (k.errors ? "--errors " : "") + "source.txt out.qvh 2> err.txt";
        const int status = std::system(command.c_str());
        std::ifstream errIn(dir / "err.txt");
        const std::string err((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
        if (!k.topic) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
            EXPECT_NE(err.find(k.message), std::string::npos) << err;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.qvh"));
            continue;
        }
        ASSERT_EQ(status, 0) << err;
        std::ifstream out(dir / "out.qvh", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        zq::HelpFile file;
        ASSERT_EQ(file.load(bytes), 0);
        zq::HelpTopic topic;
        ASSERT_EQ(file.findTopic(k.topic, topic), 0);
        std::vector<std::string> lines;
        ASSERT_EQ(file.topicLines(topic, lines), 0);
        EXPECT_NE(std::find(lines.begin(), lines.end(), longest), lines.end());
    }
    std::filesystem::remove_all(dir);
}

} // namespace
