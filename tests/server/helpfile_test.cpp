// The help file reader: topics found by name, their text and related lists,
// and damaged files refused without reading outside them.
#include "zqs/server/helpfile.h"

#include "helpfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zq;
using helpfixture::Topic;

std::string sample()
{
    return helpfixture::build({
        Topic{"LIST", "LIST lists the program.\nSecond line.\n", {{"LOAD", "Loading programs"}, {"HELP", "Help"}}},
        Topic{"LOAD", "LOAD reads a program.\n"},
        Topic{"HELP", "How to use help.\n"},
        Topic{std::string(40, 'Z'), "Longest name.\n"},
    });
}

TEST(HelpFile, FindsTopicsTheirTextAndRelatedList)
{
    HelpFile f;
    ASSERT_EQ(f.load(sample()), 0);
    HelpTopic list;
    ASSERT_EQ(f.findTopic("LIST", list), 0);
    std::vector<std::string> lines;
    ASSERT_EQ(f.topicLines(list, lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"LIST lists the program.", "Second line."}));
    std::vector<HelpRelated> related;
    ASSERT_EQ(f.relatedList(list, related), 0);
    ASSERT_EQ(related.size(), 2u);
    EXPECT_EQ(related[0].title, "Loading programs");
    HelpTopic load;
    ASSERT_EQ(f.recordAt(related[0].recordOffset, load), 0);
    EXPECT_EQ(load.name, "LOAD");

    HelpTopic t;
    EXPECT_EQ(f.findTopic("LOAD", t), 0);            // the second record of its letter
    EXPECT_EQ(f.findTopic(std::string(40, 'Z'), t), 0);
    EXPECT_EQ(f.findTopic(std::string(41, 'Z'), t), 4273);   // names hold at most 40
    EXPECT_EQ(f.findTopic("LOST", t), 4273);
    EXPECT_EQ(f.findTopic("QUIT", t), 4273);         // no topic with its first letter
    EXPECT_EQ(f.findTopic("LIS", t), 4273);
}

TEST(HelpFile, DamagedFilesAreRefused)
{
    const std::string good = sample();
    HelpFile f;
    EXPECT_EQ(f.load(good.substr(0, 395)), 4122);           // shorter than the header
    std::string wrongFormat = good;
    wrongFormat[8] = 2;
    EXPECT_EQ(f.load(wrongFormat), 4122);

    // The first record of "L" points past the index: no such topic. A
    // record whose name is longer than names may be is damage.
    std::string pastIndex = good;
    helpfixture::put32(pastIndex, 12 + 4 * ('L' - 32), 0x7FFFFFF0);
    ASSERT_EQ(f.load(pastIndex), 0);
    HelpTopic t;
    EXPECT_EQ(f.findTopic("LIST", t), 4273);
    std::string longName = good;
    longName[396 + 14] = static_cast<char>(200);
    ASSERT_EQ(f.load(longName), 0);
    EXPECT_EQ(f.findTopic("HELP", t), 4122);   // HELP's record comes first
    std::string headingPastEnd = good;
    helpfixture::put32(headingPastEnd, 0, static_cast<std::uint32_t>(good.size()));
    ASSERT_EQ(f.load(headingPastEnd.substr(0, 396 + 18)), 0);   // the name cut off
    EXPECT_EQ(f.findTopic("HELP", t), 4122);

    // A topic whose text runs past the end, and one with an overlong line.
    ASSERT_EQ(f.load(good), 0);
    ASSERT_EQ(f.findTopic("LIST", t), 0);
    std::vector<std::string> lines;
    HelpTopic past = t;
    past.textLength = 0xFFFFFFFF;
    EXPECT_EQ(f.topicLines(past, lines), 4122);
    ASSERT_EQ(f.load(helpfixture::build({Topic{"WIDE", std::string(85, 'w') + "\n"}})), 0);
    ASSERT_EQ(f.findTopic("WIDE", t), 0);
    EXPECT_EQ(f.topicLines(t, lines), 4122);

    // A related list that is not ended.
    std::string open = helpfixture::build({Topic{"A", "a\n", {{"A", "self"}}}});
    open.resize(open.size() - 4);
    ASSERT_EQ(f.load(open), 0);
    ASSERT_EQ(f.findTopic("A", t), 0);
    std::vector<HelpRelated> related;
    EXPECT_EQ(f.relatedList(t, related), 4122);
}

TEST(HelpFile, References)
{
    struct Case {
        const char* text;
        const char* topic;
        const char* file;
    } cases[] = {
        {"LIST,qvcmd", "LIST", "qvcmd.qvh"},
        {"list, qvcmd. ", "LIST", "qvcmd"},
        {"*LIST,help.dat", "LIST", "help.dat"},
        {"ERR0061", "ERR0061", ""},
    };
    for (const Case& c : cases) {
        HelpReference r;
        ASSERT_EQ(parseHelpReference(c.text, r), 0) << c.text;
        EXPECT_EQ(r.topic, c.topic) << c.text;
        EXPECT_EQ(r.file, c.file) << c.text;
    }
    HelpReference r;
    EXPECT_EQ(parseHelpReference(std::string(552, 'x'), r), 4129);
}

} // namespace
