// Text lines of procedure and source files.
#include "zqs/compiler/procfile.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zq::readSourceLine;

// The file's lines as the reader delivers them: "E" for an empty line,
// "!1060" for a line that was too long, the text otherwise.
std::vector<std::string> readAll(const std::string& content, int maxLength = zq::SOURCE_LINE_MAX)
{
    char name[] = "/tmp/zqprocXXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd, 0, SEEK_SET);
    std::vector<std::string> out;
    for (int guard = 0; guard < 10000; ++guard) {
        std::string line;
        const int r = readSourceLine(fd, line, maxLength);
        if (r == zq::READ_LINE_END)
            break;
        if (r == zq::READ_LINE_EMPTY)
            out.push_back("E");
        else if (r == -zq::ERR_LINE_TOO_LONG)
            out.push_back("!1060");
        else
            out.push_back(line);
    }
    ::close(fd);
    ::unlink(name);
    return out;
}

using Lines = std::vector<std::string>;

TEST(ProcFile, LinesOfATextFile)
{
    struct Case {
        const char* what;
        std::string content;
        Lines lines;
    };
    const Case cases[] = {
        {"CR LF and a last line without line feed", "LIST\r\nRUN", {"LIST", "RUN"}},
        {"empty lines and blanks at the end", "A  \n\n   \nB\t\n", {"A", "E", "E", "B"}},
        {"a tab is eight blanks wherever it stands", "X\tY\n\tZ\n", {"X        Y", "        Z"}},
        {"NUL bytes are dropped", std::string("A\0B\n", 4), {"AB"}},
        {"Ctrl-Z ends a line", "ONE\x1aTWO\n", {"ONE", "TWO"}},
        {"a file ending in Ctrl-Z", "ONE\nTWO\x1a", {"ONE", "TWO"}},
        {"!: with blanks after it joins the next line", "10 PRINT 1 !:   \n  , 2\n20 END\n",
         {"10 PRINT 1 !:  , 2", "20 END"}},
        {"!: followed by text does not join", "10 X=1 !: Y\n20 END\n", {"10 X=1 !: Y", "20 END"}},
        {"an empty file", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAll(c.content), c.lines) << c.what;
}

TEST(ProcFile, LongLinesAndChunkBoundaries)
{
    // A line that fills the buffer exactly is kept; one more character is
    // too long, and reading goes on with the next line.
    const std::string exact(2000, 'A');
    EXPECT_EQ(readAll(exact + "\nB\n"), (Lines{exact, "B"}));
    EXPECT_EQ(readAll(std::string(2001, 'A') + "\nB\n"), (Lines{"!1060", "B"}));
    EXPECT_EQ(readAll(std::string(5000, 'A') + "\nB\n"), (Lines{"!1060", "B"}));
    // Many short lines across several chunks keep their order.
    std::string many;
    Lines expected;
    for (int i = 0; i < 900; ++i) {
        many += "LINE " + std::to_string(i) + "\n";
        expected.push_back("LINE " + std::to_string(i));
    }
    EXPECT_EQ(readAll(many), expected);
    // A continued line that would grow past the limit is too long.
    EXPECT_EQ(readAll("AB!:\n" + std::string(1998, 'C') + "\nD\n", 2000), (Lines{"!1060", "D"}));
}

} // namespace
