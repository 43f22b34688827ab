// Compiles a help source into a help file.
//   zqhelpc [--errors] SOURCE OUTPUT
// With --errors the file also gets a topic for every number of the error
// table below 10000, named ERRnnnn (the name the help key asks for after an
// error): its number and its text, as the table gives it to the messages,
// then after a blank line what usually causes it, where the source gives
// that in a block "@cause NUMBER" (text lines up to the next @topic or
// @cause).
// The source holds topics. A line "@topic NAME" starts one (NAME upper case,
// at most 40 characters); "@heading TEXT" gives the heading of its related
// list, "@see NAME TITLE" adds an entry to that list, "@columns 2" shows the
// list in two columns. Other lines are the topic's text (at most 84
// characters each, what the file's format holds; the error topics made
// here are wrapped at the console's 80 columns, and so are the topics we
// ship, so that the viewer shows them whole); lines starting with "#"
// before the first topic are comments. A source the viewer could not read
// is refused with its line.
#include "tools/zqhelpc/helpfile.h"

#include "zqs/server/helpfile.h"
#include "zqs/shared/errtext.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MAX_NAME = 40;
constexpr std::size_t MAX_HEADING = 59;
constexpr std::size_t MAX_LINE = zq::HELP_MAX_LINE;
constexpr std::size_t CONSOLE_COLUMNS = 80; // the width error topics are wrapped to
constexpr std::size_t MAX_TITLE = 84;

using zqhelpc::Related;
using zqhelpc::Topic;

const std::string TOO_LONG = "a text line has at most " + std::to_string(MAX_LINE) + " characters";

bool fail(const std::string& source, int line, const std::string& why)
{
    std::cerr << source << ":" << line << ": " << why << "\n";
    return false;
}

std::string trimEnd(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// What usually causes an error, by its number, with the source line that
// named it.
struct Cause {
    std::string text;
    int line = 0;
};

bool parse(const std::string& source, std::istream& in, std::vector<Topic>& topics, std::map<int, Cause>& causes)
{
    std::string line;
    int number = 0;
    std::map<std::string, int> seen;
    Cause* cause = nullptr; // the block being read is a cause's
    while (std::getline(in, line)) {
        ++number;
        line = trimEnd(line);
        if (topics.empty() && (line.empty() || line[0] == '#'))
            continue;
        if (line.rfind("@cause ", 0) == 0) {
            const std::string digits = line.substr(7);
            if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
                return fail(source, number, "@cause NUMBER (an error number below 10000)");
            const int error = std::stoi(digits);
            if (causes.count(error))
                return fail(source, number, "the cause of error " + digits + " is already given");
            cause = &causes[error];
            cause->line = number;
            continue;
        }
        if (cause && line.rfind("@topic ", 0) != 0) {
            if (!line.empty() && line[0] == '@')
                return fail(source, number, "a cause holds text only");
            if (line.size() > MAX_LINE)
                return fail(source, number, TOO_LONG);
            cause->text += line + "\n";
            continue;
        }
        cause = nullptr;
        if (line.rfind("@topic ", 0) == 0) {
            Topic t;
            t.name = line.substr(7);
            if (t.name.empty() || t.name.size() > MAX_NAME)
                return fail(source, number, "a topic name has 1 to 40 characters");
            for (char c : t.name)
                if (c < 33 || c > 126 || (c >= 'a' && c <= 'z'))
                    return fail(source, number, "a topic name is upper case without blanks");
            if (seen.count(t.name))
                return fail(source, number, "topic " + t.name + " is already defined");
            seen[t.name] = number;
            topics.push_back(t);
            continue;
        }
        if (topics.empty())
            return fail(source, number, "text before the first @topic");
        Topic& t = topics.back();
        if (line.rfind("@heading ", 0) == 0) {
            t.heading = line.substr(9);
            if (t.heading.size() > MAX_HEADING)
                return fail(source, number, "a heading has at most 59 characters");
        } else if (line.rfind("@see ", 0) == 0) {
            std::istringstream words(line.substr(5));
            Related r;
            words >> r.target;
            std::getline(words >> std::ws, r.title);
            r.line = number;
            if (r.target.empty() || r.title.empty() || r.title.size() > MAX_TITLE)
                return fail(source, number, "@see NAME TITLE (a title of at most 84 characters)");
            t.related.push_back(r);
        } else if (line == "@columns 2") {
            t.twoColumns = true;
        } else if (!line.empty() && line[0] == '@') {
            return fail(source, number, "unknown directive");
        } else {
            if (line.size() > MAX_LINE)
                return fail(source, number, TOO_LONG);
            t.text += line + "\n";
        }
    }
    for (auto& [error, c] : causes)
        while (!c.text.empty() && c.text.front() == '\n')
            c.text.erase(0, 1);
    for (auto& [error, c] : causes)
        while (c.text.size() >= 2 && c.text.compare(c.text.size() - 2, 2, "\n\n") == 0)
            c.text.pop_back();
    for (Topic& t : topics) {
        while (t.text.size() >= 2 && t.text.compare(t.text.size() - 2, 2, "\n\n") == 0)
            t.text.pop_back();
        for (const Related& r : t.related)
            if (!seen.count(r.target))
                return fail(source, r.line, "no topic " + r.target);
    }
    return true;
}

// The text cut into lines the viewer shows, at blanks where it can: the
// blank a line ends at is dropped, so lines joined by one blank give the
// text again.
std::string wrapped(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    while (text.size() - start > CONSOLE_COLUMNS) {
        std::size_t cut = text.rfind(' ', start + CONSOLE_COLUMNS);
        if (cut == std::string::npos || cut <= start) {
            out += text.substr(start, CONSOLE_COLUMNS) + "\n";
            start += CONSOLE_COLUMNS;
            continue;
        }
        out += text.substr(start, cut - start) + "\n";
        start = cut + 1;
    }
    return out + text.substr(start) + "\n";
}

// Adds the error topics, each with its cause when the source gives one;
// false when the source already has one of them or gives the cause of an
// error the table does not hold.
bool addErrorTopics(const std::string& source, std::vector<Topic>& topics, const std::map<int, Cause>& causes)
{
    std::map<std::string, bool> taken;
    for (const Topic& t : topics)
        taken[t.name] = true;
    for (const auto& [error, c] : causes)
        if (!zq::hasErrorEntry(error) || error >= 10000)
            return fail(source, c.line, "no error " + std::to_string(error) + " in the error table");
    for (int number : zq::errorTableNumbers()) {
        if (number >= 10000)
            continue; // internal signals, no error a user is shown
        char name[16];
        std::snprintf(name, sizeof name, "ERR%04d", number);
        if (taken.count(name)) {
            std::cerr << source << ": topic " << name << " is made from the error table\n";
            return false;
        }
        Topic t;
        t.name = name;
        t.text = "Error " + std::to_string(number) + "\n\n" + wrapped(zq::errorText(number));
        if (auto c = causes.find(number); c != causes.end())
            t.text += "\n" + c->second.text;
        topics.push_back(t);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool errors = argc == 4 && std::string(argv[1]) == "--errors";
    if (errors) {
        ++argv;
        --argc;
    }
    if (argc != 3) {
        std::cerr << "usage: zqhelpc [--errors] SOURCE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    std::vector<Topic> topics;
    std::map<int, Cause> causes;
    if (!parse(argv[1], in, topics, causes))
        return 1;
    if (!errors && !causes.empty()) {
        std::cerr << argv[1] << ": causes of errors are given but no error topics made (--errors)\n";
        return 1;
    }
    if (errors && !addErrorTopics(argv[1], topics, causes))
        return 1;
    if (topics.empty()) {
        std::cerr << argv[1] << ": no topics\n";
        return 1;
    }
    const std::string file = zqhelpc::buildHelpFile(topics);
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(file.data(), static_cast<std::streamsize>(file.size())) || !out.flush()) {
            std::cerr << temporary << ": cannot be written\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << argv[2] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
