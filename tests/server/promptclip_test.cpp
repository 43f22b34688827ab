// The prompt's mark, copy, cut and paste on the typed line.
#include "zqs/server/promptclip.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zq::PromptClipboard;

// Mark at 6, copy at 11: "WORLD" is saved and the line stays; pasting at
// the start puts it there and leaves the cursor after it.
TEST(PromptClipboard, MarkCopyThenPaste)
{
    PromptClipboard clip;
    std::string line = "HELLO WORLD";
    int cursor = 6;
    EXPECT_EQ(clip.markOrCopy(line, cursor), "");
    EXPECT_TRUE(clip.marked());
    cursor = 11;
    EXPECT_EQ(clip.markOrCopy(line, cursor), " 5 Bytes Saved");
    EXPECT_EQ(line, "HELLO WORLD");
    EXPECT_FALSE(clip.marked());
    cursor = 0;
    EXPECT_EQ(clip.cutOrPaste(line, cursor, 100), "");
    EXPECT_EQ(line, "WORLDHELLO WORLD");
    EXPECT_EQ(cursor, 5);
}

// A mark after the cursor works the other way round; cut removes the text
// and leaves the cursor where it was taken from.
TEST(PromptClipboard, CutBackwardsFromTheMark)
{
    PromptClipboard clip;
    std::string line = "LIST 10-20 PRINT";
    int cursor = 10;
    clip.markOrCopy(line, cursor);
    cursor = 4;
    EXPECT_EQ(clip.cutOrPaste(line, cursor, 100), " 6 Bytes Saved");
    EXPECT_EQ(line, "LIST PRINT");
    EXPECT_EQ(cursor, 4);
    // The cut text pastes back in blanks after the typed text.
    cursor = 12;
    EXPECT_EQ(clip.cutOrPaste(line, cursor, 100), "");
    EXPECT_EQ(line, "LIST PRINT   10-20");
}

TEST(PromptClipboard, EmptyClipboardAndTooLongPaste)
{
    PromptClipboard clip;
    std::string line = "PRINT 1";
    int cursor = 7;
    EXPECT_EQ(clip.cutOrPaste(line, cursor, 100), " 0 Bytes Saved");
    EXPECT_EQ(line, "PRINT 1");

    cursor = 0;
    clip.markOrCopy(line, cursor);
    cursor = 5;
    EXPECT_EQ(clip.markOrCopy(line, cursor), " 5 Bytes Saved");
    // 7 + 5 does not fit in 11: the line stays as it was.
    EXPECT_EQ(clip.cutOrPaste(line, cursor, 11), " Line Too Long");
    EXPECT_EQ(line, "PRINT 1");
    EXPECT_EQ(cursor, 5);
    EXPECT_EQ(clip.cutOrPaste(line, cursor, 12), "");
    EXPECT_EQ(line, "PRINTPRINT 1");
}

} // namespace
