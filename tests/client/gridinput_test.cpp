// Grids and lists in the terminal library on a virtual display, through the
// field request with keys put in the key queue: a cell edited in place and
// reported, the errors a request's data can cause (each with the field
// named in the reply, the terminal going on), SEARCH and FILTER boxes
// served by the list they name.
#include "terminal_fixture.h"

#include "zqs/client/inputfields.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/controls/gridcontrol.h"
#include "zqs/controls/listcontrol.h"
#include "zqs/controls/textcontrol.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/multicell.h"
#include "zqs/termmodel/screencontrol.h"

#include <cmath>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace zq::client;

// Builds field requests by hand, passes them to handleInputFields and checks the results in three
// places: the values written back into the request, the native control standing at a cell, and the
// packets the recording host collected. Keys are queued before an input request, because the call
// returns once the request has ended and nothing could type meanwhile. A grid or list takes its
// HEADERS request before its data, which is the order threeColumns keeps. Several settings live in
// objects shared between tests, so TearDown sets them back.
term::FieldValue strings(std::vector<std::string> texts, std::uint32_t maxLength = 20)
{
    term::FieldValue v;
    v.value.type = WireValue::STRING | 1;
    v.value.maxStringLength = maxLength;
    // Must be read before the move below, after which the size of texts is no longer dependable.
    v.value.dimensions = {std::uint32_t(texts.size())};
    v.value.strings = std::move(texts);
    return v;
}

// An empty list serves as the receiving variable of an input request: SUB,CHG below starts from no
// elements and comes back holding one.
term::FieldValue numbers(std::vector<double> list)
{
    term::FieldValue v;
    v.value.type = 1;
    v.value.dimensions = {std::uint32_t(list.size())};
    v.value.numbers = std::move(list);
    return v;
}

// Carries a number and no data. The requests here put marker(3) in front of three separate arrays,
// one array per part of a header or per grid column.
term::FieldValue marker(std::uint8_t n)
{
    term::FieldValue v;
    v.marker = n;
    return v;
}

class GridInputTest : public TerminalLibraryTest {
protected:
    void SetUp() override
    {
        TerminalLibraryTest::SetUp();
        WindowBlock window;
        window.geometry[1].row = 24;
        window.geometry[1].column = 80;
        auto block = encodeRecord(window);
        hostSends(MAINWINDOW_CALL, {remoteInt(0), remoteInt(0), remoteInt(24), remoteInt(80), remoteText(""),
                                    remoteInt(0), remoteInt(16), remoteInt(8), remoteInt(0),
                                    remoteBytes(block->data(), 63), remoteInt(CONFIG_GUI_CONSOLE), remoteNull()});
        mainWinTerm()->Show();
        pumpFor(200);
        clientFieldsConfig().executorSetting = 1;
        // As the interpreter sets them up: data highlighted on entry, six decimals kept.
        clientFieldsConfig().dataHighlightMode = 2;
        clientFieldsConfig().roundingDigits = 6;
    }
    void TearDown() override
    {
        // These objects are reached through free functions and outlive the fixture, so a value
        // left here could change how a later test behaves.
        clientFieldsConfig().gridCursorMovement = 0;
        clientFieldsConfig().dataHighlightMode = 0;
        clientFieldsConfig().roundingDigits = 0;
        terminalSession().sessionFlags = 0;
        TerminalLibraryTest::TearDown();
    }

    // One request over the field texts and values.
    static term::FieldsRequest request(int kind, std::vector<std::string> specs, std::vector<term::FieldValue> values)
    {
        term::FieldsRequest r;
        r.kind = kind;
        r.waitSeconds = 5;  // a key the test forgot ends with 4145, not a hang
        r.state.hotKeyReported = 1;
        r.specs = std::move(specs);
        r.values = std::move(values);
        return r;
    }
    static int show(const std::string& spec, std::vector<term::FieldValue> values)
    {
        // The request is a local, so whatever the handler writes into it is dropped and the caller
        // gets just the error number, 0 on success.
        term::FieldsRequest r = request(term::REQUEST_OUTPUT, {spec}, std::move(values));
        return handleInputFields(r);
    }
    // The three columns Name (C 10), Code (C 6) and Amount (N 8.2), rows given.
    static void threeColumns(const std::string& at, int rows)
    {
        // With rows 0 the three lists stay empty, which leaves a grid that has columns but no
        // cells.
        std::vector<std::string> names, codes;
        std::vector<double> amounts;
        for (int i = 0; i < rows; ++i) {
            names.push_back("Row " + std::to_string(i));
            amounts.push_back(i * 1.5);
            codes.push_back("K" + std::to_string(i));
        }
        // A failed ASSERT_EQ returns from this helper alone; the calling test still runs on.
        ASSERT_EQ(show(at + ",HEADERS", {marker(3), strings({"Name", "Code", "Amount"}), numbers({10, 6, 8}),
                                         strings({"C 10", "C 6", "N 8.2"})}),
                  0);
        ASSERT_EQ(show(at + ",=", {marker(3), strings(names), strings(codes), numbers(amounts)}), 0);
    }
    static void queueKeys(const std::vector<int>& keys)
    {
        // A request that fails early may leave its keys unread, so each sequence starts from a
        // reset key layer.
        resetKeyLayer();
        for (int key : keys)
            enqueueKeyCode(key);
    }
    // The grid or list standing at the cell (0-based).
    static zqNativeGridBase* gridAt(float row, float column)
    {
        // Field texts count cells from 1 and controls from 0, so "2,2" is found as gridAt(1, 1).
        // The result is null without a current list, and also when nothing at the cell is a grid
        // or list.
        term::ControlList* list = term::currentControlList();
        for (term::LinkedScreenControl* c = list ? list->head() : nullptr; c; c = c->sessionNext())
            if (c->row == row && c->column == column)
                if (auto* g = dynamic_cast<zqNativeGridBase*>(c->nativeControl))
                    return g;
        return nullptr;
    }
    // The value list entry and element the last ERROR_VARIABLE_ASYNC named.
    static std::pair<int, int> reportedVariable()
    {
        // The pair -1, -1 means no such packet was sent. The loop runs to the end, so the last
        // packet wins, and callers clear the sent list first to keep earlier requests out.
        std::pair<int, int> named{-1, -1};
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == ERROR_VARIABLE_ASYNC)
                named = {p.args.intAt(0), p.args.intAt(1)};
        return named;
    }
};

TEST_F(GridInputTest, ACellEditedInPlaceIsReported)
{
    threeColumns("2,2,GRID 10/40", 5);
    zqNativeGridBase* grid = gridAt(1, 1);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->gridView()->GetNumberRows(), 5);
    EXPECT_EQ(grid->gridView()->GetNumberCols(), 3);

    // From cell 0,0 Down and Right lead to row 1, column 1, where 4 and 2 replace "K1". The first
    // Enter closes the edit and moves to row 2; the second ends the request.
    queueKeys({KEY_DOWN, KEY_RIGHT, '4', '2', KEY_ENTER, KEY_ENTER});
    term::FieldsRequest sub = request(term::REQUEST_INPUT, {"2,2,GRID 10/40,SUB,CHG"}, {numbers({})});
    ASSERT_EQ(handleInputFields(sub), 0);
    EXPECT_EQ(sub.state.fkey, 0);
    // Subscripts run along the rows: 1 * 3 columns + 1, plus 1 for the base, gives 5.
    EXPECT_EQ(sub.values[0].value.numbers, std::vector<double>{5}) << "row 1, column 1 from base 1";
    EXPECT_EQ(grid->displayCellText(1, 1), "42") << "typing replaced the highlighted text";
    EXPECT_EQ(grid->cursorIndex, grid->displayCellPosition(2, 1)) << "Enter in an edited cell moves down";

    term::FieldsRequest cells = request(term::REQUEST_INPUT, {"2,2,GRID 10/40,CELL,CHG,NOWAIT"}, {strings({})});
    ASSERT_EQ(handleInputFields(cells), 0);
    // The text comes back padded to the six characters of its C 6 column. NOWAIT needs no keys,
    // and the change made in the previous request still counts.
    EXPECT_EQ(cells.values[0].value.strings, std::vector<std::string>{"42    "});
}

// Every error a request's data can cause is answered with its number, the
// failing field named in the reply, and the next request works.
TEST_F(GridInputTest, BadDataIsAnsweredWithTheFieldNamed)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int kind;
        std::vector<std::string> specs;
        std::vector<term::FieldValue> values;
        int error;
        // Index into values that the error packet must name; the element, its second number, is
        // not checked.
        int reportedValue;
    };
    // The cases run in order on one terminal. The grid at 2,2 is rebuilt before each of them,
    // while the fields at 2,50 are never given headers, which is what their two cases depend on.
    std::vector<Case> cases;
    auto add = [&](const char* name, int kind, std::vector<std::string> specs, std::vector<term::FieldValue> v,
                   int error, int reported) { cases.push_back({name, kind, std::move(specs), std::move(v), error, reported}); };
    const int out = term::REQUEST_OUTPUT, in = term::REQUEST_INPUT;
    // The first field is sound and uses value 0, so the expected 1 shows that the index counts
    // through the whole request and not within a field.
    add("data before headers", out, {"20,10,C 5", "2,50,GRID 5/20,="}, {strings({"x"}), strings({"a"})},
        ERR_GRID_WITHOUT_HEADERS, 1);
    add("headers not in threes", out, {"2,2,GRID 10/40,HEADERS"}, {strings({"A", "B", "C", "D"})},
        ERR_INVALID_PARAMETER_COUNT, 0);
    add("a width that is no number", out, {"2,2,GRID 10/40,HEADERS"}, {strings({"A", "10", "C 10"})},
        ERR_CONVERSION, 0);
    // The marker is entry 0, the names 1, the widths 2 and the formats 3. A bad width, and in the
    // next case a bad format, are both reported as 1, the first entry after the marker.
    add("a width that is not finite", out, {"2,2,GRID 10/40,HEADERS"},
        {marker(3), strings({"A"}), numbers({nan}), strings({"C 10"})}, ERR_CONVERSION, 1);
    add("a control in a column", out, {"2,2,GRID 10/40,HEADERS"},
        {marker(3), strings({"A"}), numbers({5}), strings({"GRID 2/2"})}, ERR_CONTROL_IN_GRID, 1);
    add("a list prepared without headers", in, {"2,50,LIST 5/20,ROW,SEL"}, {strings({})}, ERR_GRID_WITHOUT_HEADERS, 0);
    add("no operation", out, {"2,2,GRID 10/40"}, {strings({"a"})}, ERR_INVALID_LEADING_ATTRIBUTE, 0);
    add("sort order shown", out, {"2,2,GRID 10/40,SORT_ORDER"}, {numbers({1})}, ERR_INVALID_LEADING_ATTRIBUTE, 0);
    add("a number for a string column", out, {"2,2,GRID 10/40,="}, {numbers({1, 2, 3})}, ERR_MIXED_COLUMN, 0);
    // The three texts fill one row: "a" and "k" suit the C columns, but "x1" falls to Amount, an N
    // 8.2 column, and cannot be converted.
    add("a text that is no number", out, {"2,2,GRID 10/40,="}, {strings({"a", "k", "x1"})}, ERR_CONVERSION, 0);
    // The receiving variable has room for 3 characters per text, while "Row 0" already needs 5.
    add("a text longer than its column", in, {"2,2,GRID 10/40,CELL,ALL"}, {strings({}, 3)},
        ERR_STRING_OVERFLOW_58, 0);
    add("no selection kind", in, {"2,2,GRID 10/40,SUB"}, {numbers({})}, ERR_BAD_TRAILING_ATTRIBUTE, 0);
    add("a sort column beyond the columns", out, {"2,2,GRID 10/40,SORT"}, {numbers({4})}, ERR_BAD_SORT_COLUMN, 0);
    add("a sort key that is not finite", out, {"2,2,GRID 10/40,SORT"}, {numbers({1, nan})}, ERR_BAD_SORT_COLUMN,
        0);
    add("a range that does not fit its data", out, {"2,2,GRID 10/40,RANGE"},
        {numbers({1}), numbers({1}), strings({"a", "1"})}, ERR_BAD_RANGE_CHANGE, 2);
    // 1e12 is far above 2147483647, the largest signed 32-bit number. The bad number is entry 0,
    // yet the reply names entry 2, the data of the change.
    add("a range beyond 32 bits", out, {"2,2,GRID 10/40,CELL_RANGE"},
        {numbers({1e12}), numbers({1}), strings({"a"})}, ERR_BAD_RANGE_CHANGE, 2);
    add("a mask value that is no boolean", out, {"2,2,GRID 10/40,MASK"}, {strings({"T", "yes"})},
        ERR_BOOLEAN_FORMAT, 0);
    add("a mask value below 0", out, {"2,2,GRID 10/40,MASK"}, {numbers({1, -1})}, ERR_NULL_BOOLEAN, 0);
    add("a count into several elements", in, {"2,2,GRID 10/40,CNT,ALL"}, {numbers({0, 0})},
        ERR_INVALID_PARAMETER_COUNT, 0);
    add("the current cell of no cells", in, {"2,2,GRID 10/40,SUB,CUR,NOWAIT"}, {numbers({})},
        ERR_GRID_WITHOUT_CELLS, 0);

    for (const Case& c : cases) {
        // A grid of three columns and two rows; one without rows for the last case.
        threeColumns("2,2,GRID 10/40", c.error == ERR_GRID_WITHOUT_CELLS ? 0 : 2);
        // Cleared after the grid is rebuilt, so the reported index can come from this case's
        // request alone.
        recordingHost().sent.clear();
        term::FieldsRequest r = request(c.kind, c.specs, c.values);
        // Should an input case be accepted by mistake, Enter ends it at once and the error
        // comparison fails without the five-second wait.
        queueKeys({KEY_ENTER});
        EXPECT_EQ(handleInputFields(r), c.error) << c.name;
        EXPECT_EQ(reportedVariable().first, c.reportedValue) << c.name;
    }
    // The terminal goes on: the grid takes headers and data again.
    threeColumns("2,2,GRID 10/40", 3);
    EXPECT_EQ(gridAt(1, 1)->internalRowCount, 3);
}

TEST_F(GridInputTest, FilterAndSearchBoxesServeTheirList)
{
    ASSERT_EQ(show("2,2,LIST 8/30,HEADERS", {marker(3), strings({"Fruit"}), numbers({20}), strings({"C 20"})}), 0);
    ASSERT_EQ(show("2,2,LIST 8/30,=", {strings({"apple", "banana", "grape", "apricot", "papaya"})}), 0);
    zqNativeGridBase* list = gridAt(1, 1);
    ASSERT_NE(list, nullptr);
    queueKeys({'a', 'p', KEY_ENTER});
    // The closing 2,2 is the cell of the list to filter; the box itself stands at 12,2.
    term::FieldsRequest typed = request(term::REQUEST_INPUT, {"12,2,FILTER 10,,2,2,FULLROW,ALL"}, {strings({""})});
    ASSERT_EQ(handleInputFields(typed), 0);
    EXPECT_EQ(list->gridView()->GetNumberRows(), 4) << "apple, grape, apricot and papaya";

    term::FieldsRequest mask = request(term::REQUEST_INPUT, {"2,2,LIST 8/30,MASK,NOWAIT"}, {numbers({})});
    ASSERT_EQ(handleInputFields(mask), 0);
    // The mask has one element per loaded row, hidden ones included: banana, the second, is the 0.
    EXPECT_EQ(mask.values[0].value.numbers, (std::vector<double>{1, 0, 1, 1, 1}));

    // The old text "ap" is highlighted on entry through dataHighlightMode, so one Delete removes
    // both letters.
    queueKeys({KEY_DELETE, KEY_ENTER});
    term::FieldsRequest cleared = request(term::REQUEST_OUTPUT_INPUT, {"12,2,FILTER 10,,2,2,FULLROW,ALL"},
                                          {strings({"ap"})});
    ASSERT_EQ(handleInputFields(cleared), 0);
    EXPECT_EQ(list->gridView()->GetNumberRows(), 5) << "an empty filter shows every row";

    list->sortByColumn(0, true);
    queueKeys({'g', 'r', KEY_ENTER});
    term::FieldsRequest search = request(term::REQUEST_INPUT, {"12,2,SEARCH 10,,2,2"}, {strings({""})});
    ASSERT_EQ(handleInputFields(search), 0);
    // Sorting can move grape away from row 2, where it was loaded, so the row is worked out from
    // the cursor. The cell text is padded, hence the first five characters.
    EXPECT_EQ(list->displayCellText(list->displayRowOf(list->cursorIndex), 0).substr(0, 5), "grape");

    term::FieldsRequest nowhere = request(term::REQUEST_INPUT, {"12,2,SEARCH 10,,20,60"}, {strings({""})});
    queueKeys({'x', KEY_ENTER});
    EXPECT_EQ(handleInputFields(nowhere), ERR_SEARCH_WITHOUT_GRID);
}

} // namespace
} // namespace zq::testing
