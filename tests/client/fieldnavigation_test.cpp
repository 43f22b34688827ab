// Moving between fields by action code on a small screen of fields:
//
//   row 2:  [0 at 10, w 10]              [1 at 40, w 10]
//   row 5:  [2 at 10, w 10]  [3 at 25, w 5]
//   row 9:                               [4 at 40, w 20]
#include "zqs/client/fieldnavigation.h"
#include "zqs/termmodel/fieldsstate.h"
#include "zqs/termmodel/keycodes.h"

#include <gtest/gtest.h>

namespace zq::client {
namespace {

using term::FieldRecord;

std::vector<FieldRecord> screen()
{
    // Row, column and width of each field, in the order of their indexes in the picture above.
    const float cells[][3] = {{2, 10, 10}, {2, 40, 10}, {5, 10, 10}, {5, 25, 5}, {9, 40, 20}};
    std::vector<FieldRecord> fields;
    for (const auto& c : cells) {
        FieldRecord f;
        f.row = c[0];
        f.column = c[1];
        f.width = c[2];
        f.datalen = int(c[2]);
        fields.push_back(f);
    }
    return fields;
}

TEST(FieldNavigation, MovesByActionCode)
{
    // The mode comes last with a default, so a case names it just where it differs.
    struct Case {
        const char* name;
        int from;
        int action;
        int to;
        bool ends;
        int mode = term::FIELDS_MODE_FIELDS;
    };
    // Up and down go by position, not by index. Up from field 1 at column 40 finds nothing above
    // and wraps to field 4, also at column 40; down from 4 comes back to 1, not to 0, which is
    // first in the list. With no tab stops set, Tab and Shift+Tab step through the fields in order
    // and wrap.
    const Case cases[] = {
        {"Enter ends input", 2, 0, 2, true},
        {"next", 1, 104, 2, false},
        {"next from the last wraps", 4, 104, 0, false},
        {"previous from the first wraps", 0, 102, 4, false},
        {"Tab", 3, 110, 4, false},
        {"Shift+Tab", 0, 111, 4, false},
        {"Home of the request", 3, 112, 0, false},
        {"End of the request", 1, 113, 4, false},
        {"down from 0 is the field below it", 0, 106, 2, false},
        {"up from 2 is the field above it", 2, 105, 0, false},
        {"up from the first row wraps to the bottom", 1, 105, 4, false},
        {"down from the last row wraps to the top", 4, 106, 1, false},
        {"right on the same row", 2, 109, 3, false},
        {"left on the same row", 3, 108, 2, false},
        {"right reaches a field further right on a lower row", 3, 109, 4, false, term::FIELDS_MODE_SELECT},
    };
    for (const Case& c : cases) {
        // Fields and context are made anew for each case, so no move can influence the next.
        std::vector<FieldRecord> fields = screen();
        NavigationContext context;
        context.mode = c.mode;
        // The cursor starts on the field's first cell, because moves by position also look at the
        // context's cursor and not just at the index.
        context.cursorRow = fields[std::size_t(c.from)].row;
        context.cursorColumn = fields[std::size_t(c.from)].column;
        // The index is both input and output: the field left and the field reached.
        int index = c.from, cursor = 0;
        EXPECT_EQ(findNextField(fields, index, c.action, cursor, context), c.ends) << c.name;
        EXPECT_EQ(index, c.to) << c.name;
    }
}

TEST(FieldNavigation, TabVisitsOnlyTabStopsWhenThereAreSome)
{
    std::vector<FieldRecord> fields = screen();
    fields[1].fieldFlags |= fieldflag::TAB;
    fields[3].fieldFlags |= fieldflag::TAB;
    NavigationContext context;
    // The context has to say that tab stops exist, in addition to the flags on the fields.
    // Starting at 1, Tab passes 2 to reach 3, then passes 4 and 0 to wrap back to 1.
    context.tabStops = true;
    std::vector<int> visited;
    int index = 1, cursor = 0;
    for (int i = 0; i < 4; ++i) {
        findNextField(fields, index, 110, cursor, context);
        visited.push_back(index);
    }
    EXPECT_EQ(visited, (std::vector<int>{3, 1, 3, 1}));
}

TEST(FieldNavigation, UpAndDownSkipProtectedFieldsAndKeepTheColumn)
{
    std::vector<FieldRecord> fields = screen();
    fields[2].fieldFlags |= fieldflag::PROTECTED;
    NavigationContext context;
    // Column 14 lies inside field 0, four cells from its start at 10. Field 2 starts at 10 as
    // well, so moving down must put the cursor at offset 4 there.
    context.cursorRow = 2;
    context.cursorColumn = 14;
    int index = 0, cursor = -1;
    findNextField(fields, index, 106, cursor, context);
    // Field 2 is the nearest one below but protected. The check leaves open which field is reached
    // instead.
    EXPECT_NE(index, 2);
    fields[2].fieldFlags = 0;
    // The move is repeated from field 0 with the protection gone, which shows that the flag alone
    // kept field 2 from being chosen.
    index = 0;
    findNextField(fields, index, 106, cursor, context);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(cursor, 4) << "the cursor column follows";
}

TEST(FieldNavigation, ClicksAndFirstLetters)
{
    std::vector<FieldRecord> fields = screen();
    const std::vector<std::string> texts{"Orders", "Stock", "Customers", "Sales", "Quit"};
    NavigationContext context;
    context.textOf = [&](int i) { return texts[std::size_t(i)]; };
    // Row 5, column 27 falls in field 3, which covers columns 25 to 29. The offset expected
    // further down is 27 - 25 = 2.
    context.clickRow = 5;
    context.clickColumn = 27;
    int index = 0, cursor = 0;
    EXPECT_FALSE(findNextField(fields, index, 200, cursor, context));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(cursor, -1) << "without OPTION 53 the cursor is not placed";
    context.option53 = true;
    // The index is put back so that reaching field 3 again is the work of the second click code.
    index = 0;
    EXPECT_TRUE(findNextField(fields, index, 201, cursor, context)) << "a double click on a field ends input";
    EXPECT_EQ(cursor, 2);

    context.mode = term::FIELDS_MODE_SELECT;
    // Two texts begin with S: "Stock" at 1 and "Sales" at 3. The search starts after the current
    // field, so from 1 it finds 3, and from 3 it passes the end and returns to 1. The letter is
    // sent in lower case and still matches the capital.
    index = 1;
    findNextField(fields, index, 256 + 's', cursor, context);
    EXPECT_EQ(index, 3) << "the next field whose first capital is S";
    findNextField(fields, index, 256 + 's', cursor, context);
    EXPECT_EQ(index, 1) << "wraps to the first match";
}

TEST(FieldNavigation, ExitRule)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        int key;
        int nextKey;  // what the queue holds for the click code 210
        bool exits;
        int fkey;     // FKEY afterwards (starts at the key)
    };
    // CHGEXIT and DATACHG need CHANGED as well, while EXIT and KEYSTROKE act alone. Code 210 is
    // decided by the key queued behind it: 0x0500 has 5 in its high byte, so FKEY becomes 5 and
    // input ends even on a plain field. A character or an empty queue leaves FKEY at 210 and input
    // goes on, even with EXIT set.
    const Case cases[] = {
        {"plain field", 0, 104, KEY_NONE, false, 104},
        {"EXIT field", fieldflag::EXIT, 104, KEY_NONE, true, 104},
        {"characters never end input", fieldflag::EXIT, 256 + 'a', KEY_NONE, false, 256 + 'a'},
        {"unchanged CHGEXIT field", fieldflag::CHGEXIT, 104, KEY_NONE, false, 104},
        {"changed CHGEXIT field", fieldflag::CHGEXIT | fieldflag::CHANGED, 104, KEY_NONE, true, 104},
        {"changed DATACHG field", fieldflag::DATACHG | fieldflag::CHANGED, 104, KEY_NONE, true, 104},
        {"KEYSTROKE field", fieldflag::KEYSTROKE, 104, KEY_NONE, true, 104},
        {"210 followed by F5", 0, 210, 0x0500, true, 5},
        {"210 followed by a character", fieldflag::EXIT, 210, 'x', false, 210},
        {"210 with nothing queued", fieldflag::EXIT, 210, KEY_NONE, false, 210},
    };
    for (const Case& c : cases) {
        FieldRecord f;
        f.fieldFlags = c.flags;
        // FKEY starts as the key itself and is passed by reference, so the cases show when it is
        // replaced and when it stays.
        int fkey = c.key;
        int taken = 0;
        // The callback stands in for the key queue and counts how often it is asked. Taking a key
        // for any other code would use up input meant for later.
        const bool exits = fieldExitsOnKey(f, c.key, fkey, [&] {
            ++taken;
            return c.nextKey;
        });
        EXPECT_EQ(exits, c.exits) << c.name;
        EXPECT_EQ(fkey, c.fkey) << c.name;
        EXPECT_EQ(taken, c.key == 210 ? 1 : 0) << c.name << ": only 210 takes a key";
    }
}

} // namespace
} // namespace zq::client
