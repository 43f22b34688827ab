// OPEN "NAME=OPEN:..." through the real zqserver: the name is a file dialog,
// and the channel belongs to the file the user picked.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Two dialogs with the same text are two files: each channel reads its own
// pick and FILE$ names it; a cancelled dialog is error 622 and opens nothing.
TEST(FileDialogOpen, EachDialogOpensThePickedFile)
{
    Console c;
    c.file("first.txt", "ONE\r\n").file("second.txt", "TWO\r\n");
    const std::string first = (c.dir() / "first.txt").string();
    const std::string second = (c.dir() / "second.txt").string();
    c.rule("on FILEDIALOG_CALL once reply int 0 text \"" + first + "\"");
    c.rule("on FILEDIALOG_CALL once reply int 0 text \"" + second + "\"");
    c.rule("on FILEDIALOG_CALL once reply int 622 null");
    c.type({"10 OPEN #1: \"NAME=OPEN:*.txt\", DISPLAY, INPUT", "20 OPEN #2: \"NAME=OPEN:*.txt\", DISPLAY, INPUT",
            "30 LINPUT #1: A$", "40 LINPUT #2: B$", "50 PRINT \"GOT \"&A$&\"+\"&B$",
            "60 PRINT \"F1 \"&FILE$(1)", "70 PRINT \"F2 \"&FILE$(2)", "80 OPEN #3: \"NAME=OPEN:*.txt\", DISPLAY, INPUT",
            "90 PRINT \"NOT REACHED\"", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GOT ONE+TWO")) << r.dump();
    std::string f1, f2;
    for (const std::string& text : r.screenTexts()) {
        if (text.rfind("F1 ", 0) == 0)
            f1 = text;
        if (text.rfind("F2 ", 0) == 0)
            f2 = text;
    }
    EXPECT_NE(f1.find("first.txt"), std::string::npos) << r.dump();
    EXPECT_NE(f2.find("second.txt"), std::string::npos) << r.dump();
    EXPECT_EQ(f1.find("OPEN:"), std::string::npos) << f1;
    EXPECT_FALSE(r.shows("NOT REACHED")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 10), "622") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(3, 10), "00080:01") << r.dump();
    EXPECT_EQ(r.lines("IN 10066 FILEDIALOG_CALL").size(), 3u) << r.dump();
}

} // namespace
