// The comparison behind EDIT: which procedure lines turn the listed program
// into the edited text, and the edit files it refuses.
#include "zqs/server/editcmd.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The listed numbers are padded to five digits while the edited text may say "5" or "25", so the
// comparison has to go by value, not by spelling.
const std::vector<std::string> LISTED = {"00010 PRINT 1", "00020 PRINT 2", "00030 PRINT 3"};

// New and changed lines come out as typed, ordered by number whatever their order in the edited
// text: "20 B" before "10 A" gives "10 A\n20 B\n". A line that is gone becomes "del n", without
// the padding.
TEST(EditedLineChanges, NewChangedAndDroppedLines)
{
    struct Case {
        const char* what;
        std::vector<std::string> listed;
        std::vector<std::string> edited;
        const char* changes;
    } cases[] = {
        {"unchanged", LISTED, LISTED, ""},
        {"one line changed", LISTED, {"00010 PRINT 1", "00020 PRINT 22", "00030 PRINT 3"}, "00020 PRINT 22\n"},
        {"line 20 dropped", LISTED, {"00010 PRINT 1", "00030 PRINT 3"}, "del 20\n"},
        {"lines before, between and after",
         LISTED,
         {"5 REM a", "00010 PRINT 1", "15 REM b", "00020 PRINT 2", "00030 PRINT 3", "99999 END"},
         "5 REM a\n15 REM b\n99999 END\n"},
        {"edited lines out of order", LISTED, {"00030 PRINT 3", "00010 PRINT 1", "00020 PRINT 2", "25 X"},
         "25 X\n"},
        {"everything dropped", LISTED, {}, "del 10\ndel 20\ndel 30\n"},
        {"empty program", {}, {"20 B", "10 A"}, "10 A\n20 B\n"},
    };
    for (const Case& c : cases) {
        // The stale text makes the cases that expect "" prove that the call replaces its output
        // and does not append to it.
        std::string changes = "stale";
        EXPECT_EQ(zq::editedLineChanges(c.listed, c.edited, changes), 0) << c.what;
        EXPECT_EQ(changes, c.changes) << c.what;
    }
}

// 99999 is accepted above and 100000 refused here. The twenty-digit number does not fit 64 bits,
// so a conversion that wrapped round would show up.
TEST(EditedLineChanges, RefusedEditFiles)
{
    struct Case {
        std::vector<std::string> edited;
        int error;
    } cases[] = {
        {{"00010 PRINT 1", "PRINT 2"}, zq::ERR_EDIT_LINE_UNNUMBERED},
        {{"   "}, zq::ERR_EDIT_LINE_UNNUMBERED},
        {{"00010 PRINT 1", "10 PRINT 2"}, zq::ERR_EDIT_DUPLICATE_LINE},
        {{"100000 PRINT 1"}, zq::ERR_EDIT_LINE_NUMBER},
        {{"99999999999999999999 PRINT 1"}, zq::ERR_EDIT_LINE_NUMBER},
    };
    for (const Case& c : cases) {
        std::string changes;
        EXPECT_EQ(zq::editedLineChanges(LISTED, c.edited, changes), c.error) << c.edited.back();
    }
}

} // namespace
