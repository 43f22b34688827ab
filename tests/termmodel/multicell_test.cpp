// The multi-cell model of grids and lists without a display: grid
// operations both ways through real field texts and bound values,
// row changes with the changed cells they move, the cursor through sorts and
// filters, ranges, attributes, sort keys, filters, searches and the keys.
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldbind.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/multicell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace zq::term {
namespace {

// Builds a one-dimensional text value as a program would pass it. maxLength defaults to 30, which
// exceeds the column formats used in these tests.
FieldValue strings(std::vector<std::string> texts, std::uint32_t maxLength = 30)
{
    FieldValue v;
    v.value.type = WireValue::STRING | 1;
    v.value.maxStringLength = maxLength;
    // The size has to be read before the move on the next line; afterwards texts may be empty and
    // the dimension would be wrong.
    v.value.dimensions = {std::uint32_t(texts.size())};
    v.value.strings = std::move(texts);
    return v;
}

// Without the STRING bit the type is plain 1, a one-dimensional numeric array. An empty list gives
// dimension 0 and serves as a target that a collect fills.
FieldValue numbers(std::vector<double> list)
{
    FieldValue v;
    v.value.type = 1;
    v.value.dimensions = {std::uint32_t(list.size())};
    v.value.numbers = std::move(list);
    return v;
}

// Carries no array of its own. It stands before separate arrays and gives their number: marker(3)
// is followed by three values, such as one array for each column.
FieldValue marker(std::uint8_t n)
{
    FieldValue v;
    v.marker = n;
    return v;
}

// A model with a selection of its own, as the toolkit grid keeps one.
class TestGrid : public MultiCellControl {
public:
    using MultiCellControl::MultiCellControl;
    // The set keeps positions sorted and unique, so the model receives them ascending however a
    // test inserted them.
    void selectedDisplayCells(std::vector<std::int32_t>& out) const override
    {
        out.assign(selected.begin(), selected.end());
    }
    // One selected cell is enough to make its row count as selected; the other cells of the row
    // need not be in the set.
    bool displayRowSelected(std::int32_t row) const override
    {
        for (std::int32_t p : selected)
            if (displayRowOf(p) == row)
                return true;
        return false;
    }
    void selectDisplayCell(std::int32_t p, bool on) override
    {
        if (on)
            selected.insert(p);
        else
            selected.erase(p);
    }
    // Goes over display columns, so a column hidden by a width of 0 adds no position. Rows and
    // positions are those of the current sort and filter.
    void selectDisplayRow(std::int32_t row, bool on) override
    {
        for (std::int32_t c = 0; c < displayColCount; ++c)
            selectDisplayCell(displayCellPosition(row, c), on);
    }
    void clearSelection() override { selected.clear(); }
    void setCursor(std::int32_t p, bool select) override
    {
        // The base class places the cursor first, and the selection then takes cursorIndex rather
        // than p, so it follows whatever position the base settled on. With select false the old
        // selection stays.
        MultiCellControl::setCursor(p, select);
        if (select) {
            selected.clear();
            selected.insert(cursorIndex);
        }
    }
    void extendSelection(std::int32_t rows, std::int32_t columns) override
    {
        // Moves from the last end of the extension, not from the cursor, and stops at the edges
        // instead of wrapping. At least one display row and column must exist, because std::clamp
        // needs its lower bound not above its upper one.
        extendEnd = displayCellPosition(std::clamp(displayRowOf(extendEnd) + rows, 0, displayRowCount - 1),
                                        std::clamp(displayColOf(extendEnd) + columns, 0, displayColCount - 1));
        // Adds the new end cell alone, not the rectangle up to the cursor, and leaves cursorIndex
        // as it is.
        selected.insert(extendEnd);
    }
    void beep() override { ++beeps; }

    std::set<std::int32_t> selected;
    // setCursor does not update this, so a test that extends a selection sets it to the cursor
    // first.
    std::int32_t extendEnd = 0;
    int beeps = 0;
};

// A test is a chain of show and collect calls. Each one replaces values, compiles and binds a real
// field text and hands the record to the model, while columns, rows, sort, filter and cursor live
// on in the model between calls.
class GridModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        config.displayMode = 'Y';
        // The comma groups digits and the point starts the decimals in numbers read from text, as
        // with "1,234.5".
        config.separator1 = ',';
        config.separator2 = '.';
        config.roundingDigits = 6;
        // This is the array base: the cell at position 5 is reported as 6 with setting 1 and as 5
        // with setting 0.
        config.executorSetting = 1;
        // The context keeps addresses of fixture members, so a test can change config or refill
        // values and the next operation sees it without a new setup.
        context.config = &config;
        context.state = &state;
        context.window = {0, 24, 80, {}};
        context.values = &values;
    }

    // The field of one field text at 1,1 bound to the values.
    FieldRecord field(const std::string& items, std::int32_t kind)
    {
        const std::string spec = std::string("1,1,") + (list ? "LIST" : "GRID") + " 10/40," + items;
        FieldCompileContext compile;
        compile.config = &config;
        compile.window = context.window;
        std::vector<FieldRecord> fields;
        FieldCompileResult result;
        // EXPECT is needed here and below, since the ASSERT macros return without a value and this
        // function returns a record. The field text is printed to identify the failing call.
        EXPECT_EQ(compileFieldSpecs(compile, {spec}, 10, fields, state, result), 0) << spec;
        if (fields.empty())
            return {};
        // The control type follows the same flag as the keyword in the field text and the choice
        // in model(), so record and model agree. It is set before the values are bound.
        fields[0].controlType = list ? CONTROL_LIST : CONTROL_GRID;
        BindFailure failure;
        EXPECT_EQ(bindFieldValues(fields, values, kind, FIELDS_MODE_FIELDS, NumberSettings{}, state, failure), 0)
            << spec;
        return fields[0];
    }
    // Shows the values with the operation.
    int show(const std::string& items, std::vector<FieldValue> list)
    {
        // The values must be in place before field() runs, because it binds the record to them.
        values = std::move(list);
        FieldRecord f = field(items, REQUEST_OUTPUT);
        return model().displayData(f, context);
    }
    // Collects into the values (prepared for input first).
    int collect(const std::string& items, std::vector<FieldValue> list)
    {
        // The arrays passed in are targets, and their type decides the form of the answer: MASK
        // fills numbers with 1, 0, 1 but strings with "T", "F", "T". Their old contents and length
        // are replaced.
        values = std::move(list);
        FieldRecord f = field(items, REQUEST_INPUT);
        // A failed preparation is returned as the result, and nothing is collected.
        if (const int r = model().prepareInput(f, context))
            return r;
        return model().collectData(f, context);
    }
    // Three columns: C 10, N 6.2 and C 8, then the rows.
    void threeColumns(std::vector<std::string> names, std::vector<double> amounts, std::vector<std::string> codes)
    {
        // New headers remove the old rows, so a test can call this repeatedly for a fresh grid.
        // Positions then run by rows of three: row 1, column 2 is 1 * 3 + 2 = 5. A failed ASSERT
        // leaves this helper but not the calling test.
        ASSERT_EQ(show("HEADERS", {marker(3), strings({"Name", "Amount", "Code"}), numbers({10, 8, 8}),
                                   strings({"C 10", "N 6.2", "C 8"})}),
                  0);
        ASSERT_EQ(show("=", {marker(3), strings(std::move(names)), numbers(std::move(amounts)),
                             strings(std::move(codes))}),
                  0);
    }
    // The index is that of the value in the call, so after a leading marker(3) the first column is
    // 1 and the third is 3. It must lie within values.
    std::vector<std::string> texts(std::size_t i = 0) const { return values[i].value.strings; }
    std::vector<double> nums(std::size_t i = 0) const { return values[i].value.numbers; }
    // The data column's text of each display row, trimmed.
    std::vector<std::string> columnShown(std::int32_t c)
    {
        std::vector<std::string> out;
        for (std::int32_t r = 0; r < model().displayRowCount; ++r) {
            std::string t = model().displayCellText(r, c);
            // For a blank text find_last_not_of gives npos, and npos + 1 is 0, so the whole text
            // is erased. The erase on the next line is then valid on the empty string too.
            t.erase(t.find_last_not_of(' ') + 1);
            t.erase(0, t.find_first_not_of(' '));
            out.push_back(t);
        }
        return out;
    }
    TestGrid& model() { return list ? listModel : grid; }

    FieldsConfig config;
    FieldsState state;
    std::vector<FieldValue> values;
    MultiDataContext context;
    TestGrid grid{CONTROL_GRID};
    TestGrid listModel{CONTROL_LIST};
    // Has to be set before the first show, field or collect that is meant for the list model; rows
    // shown earlier are in the other model.
    bool list = false;
};

TEST_F(GridModel, HeadersMakeColumnsOrFailWithoutAny)
{
    EXPECT_EQ(show("=", {strings({"a"})}), ERR_GRID_WITHOUT_HEADERS);
    // One array of headers is read in threes of heading, width and format. Seven elements leave
    // one over, so the call fails and no column is made.
    EXPECT_EQ(show("HEADERS", {strings({"A", "10", "C 10", "B", "5", "C 5", "X"})}), ERR_INVALID_PARAMETER_COUNT);
    EXPECT_FALSE(grid.hasColumns());
    EXPECT_EQ(show("=", {strings({"a"})}), ERR_GRID_WITHOUT_HEADERS);

    threeColumns({"x", "y"}, {1, 2}, {"p", "q"});
    EXPECT_EQ(grid.internalRowCount, 2);
    // recordChangedCell takes the position from cursorIndex. The recorded change lets the test
    // prove that failing headers drop the changed cells together with the rows.
    grid.cursorIndex = 4;
    grid.recordChangedCell();
    EXPECT_EQ(show("HEADERS", {strings({"A", "10"})}), ERR_INVALID_PARAMETER_COUNT);
    EXPECT_EQ(grid.internalRowCount, 0) << "no columns, no rows";
    EXPECT_TRUE(grid.changedCells().empty());
    threeColumns({"x", "y"}, {1, 2}, {"p", "q"});
    ASSERT_EQ(show("HEADERS", {marker(3), strings({"A", "B"}), numbers({10, 0}), strings({"C 10", "C 5"})}), 0);
    EXPECT_EQ(grid.internalColCount, 2);
    EXPECT_EQ(grid.displayColCount, 1) << "a width of 0 hides the column";
    EXPECT_EQ(grid.internalRowCount, 0) << "new headers remove the rows";
    // Data fills hidden columns as well: four elements into two internal columns make two rows,
    // though one column is displayed.
    ASSERT_EQ(show("=", {strings({"a1", "b1", "a2", "b2"})}), 0);
    // Internal position 1 is the hidden cell of row 0 and has no display position. Position 2 is
    // row 1, column 0, which is display position 1 * 1 + 0 = 1 with a single displayed column.
    EXPECT_EQ(grid.internalToDisplay(1), -1);
    EXPECT_EQ(grid.internalToDisplay(2), 1);

    // The hidden column is collected like the others.
    ASSERT_EQ(collect("ROW,ALL", {strings({""})}), 0);
    ASSERT_EQ(texts().size(), 4u);
    // Collected text is padded with blanks to its column's format, here C 5.
    EXPECT_EQ(texts()[1], "b1   ");
    EXPECT_EQ(collect("HEADERS", {marker(3), strings({""}), numbers({0}), strings({""})}), 0);
    EXPECT_EQ(texts(1), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(nums(2), (std::vector<double>{10, 0}));
    EXPECT_EQ(texts(3), (std::vector<std::string>{"C 10", "C 5"}));
}

TEST_F(GridModel, DataAppendsInsertsAndFillsByColumn)
{
    ASSERT_EQ(show("HEADERS", {marker(3), strings({"A", "B"}), numbers({5, 5}), strings({"C 5", "C 5"})}), 0);
    ASSERT_EQ(show("=", {strings({"1", "2"})}), 0);
    // Elements are rounded up to whole rows: five over two columns need three, which makes 1 + 3 =
    // 4 rows.
    ASSERT_EQ(show("+", {strings({"3", "4", "5", "6", "7"})}), 0);
    EXPECT_EQ(grid.internalRowCount, 4) << "five elements into two columns add three rows";
    EXPECT_EQ(grid.internalCellText(3, 1), "") << "the last cell of the third new row stays empty";
    // A minus inserts before the first row, so the row that held "1" moves from index 0 to 1.
    ASSERT_EQ(show("-", {strings({"0", "0"})}), 0);
    EXPECT_EQ(grid.internalCellText(1, 0), "1");

    // With C the elements run down the columns: six over two columns give three rows, the first
    // three elements going to column 0.
    ASSERT_EQ(show("=C", {strings({"a", "b", "c", "d", "e", "f"})}), 0);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(columnShown(1), (std::vector<std::string>{"d", "e", "f"}));

    // One numeric array cannot fill text columns.
    EXPECT_EQ(show("=", {numbers({1, 2})}), ERR_MIXED_COLUMN);
}

TEST_F(GridModel, NumbersAreKeptAsTheFormatShowsThem)
{
    threeColumns({"a"}, {12.345}, {"x"});
    ASSERT_EQ(collect("CELL,ALL", {strings({""})}), 0);
    ASSERT_EQ(texts().size(), 3u);
    // The cell holds what N 6.2 displays, so 12.345 comes back as 12.35 and not with its third
    // decimal.
    EXPECT_EQ(texts()[1], "12.35");
    ASSERT_EQ(show("=", {marker(3), strings({"a"}), strings({"7x"}), strings({"x"})}), ERR_CONVERSION);
    // Without the grouping comma the number shows as 1234.50, seven characters, and N 6.2 has room
    // for six.
    EXPECT_EQ(show("=", {marker(3), strings({"a"}), strings({"1,234.5"}), strings({"x"})}), 726)
        << "wider than the column's format";
    ASSERT_EQ(show("=", {marker(3), strings({"a"}), strings({"1,2.5"}), strings({"x"})}), 0);
    // A numeric target cannot take all cells while some columns hold text; subscripts and counts
    // are numbers whatever the columns hold.
    ASSERT_EQ(collect("CELL,ALL", {numbers({0})}), ERR_MIXED_COLUMN);
    ASSERT_EQ(collect("SUB,ALL", {numbers({0})}), 0);
    EXPECT_EQ(nums(), (std::vector<double>{1, 2, 3}));
    ASSERT_EQ(collect("COLCNT", {numbers({0})}), 0);
    EXPECT_EQ(nums(), std::vector<double>{3});
}

TEST_F(GridModel, ChangedCellsAreCountedAndConsumed)
{
    threeColumns({"a", "b"}, {1, 2}, {"x", "y"});
    grid.moveToCell(1, 2, false);
    CellEdit cell;
    FieldRecord f = field("ROW,CHG", REQUEST_INPUT);
    ASSERT_EQ(grid.resolveCell(f, cell), 0);
    // Stands in for an edit that changed the text. releaseCell sees the flag and records the
    // cell's position, row 1 * 3 + column 2 = 5, so resolveCell must come before it.
    cell.ownRecord.fieldFlags |= fieldflag::CHANGED;
    grid.releaseCell(f, cell);
    EXPECT_EQ(grid.changedCells(), std::vector<std::int32_t>{5});

    ASSERT_EQ(collect("CNT,CHG", {numbers({0})}), 0);
    EXPECT_EQ(nums(), std::vector<double>{1});
    ASSERT_EQ(collect("SUB,CHG", {numbers({0})}), 0);
    EXPECT_EQ(nums(), std::vector<double>{6}) << "positions count from the array base";
    config.executorSetting = 0;
    // The same change is still there for this third request: counting and listing subscripts leave
    // the changed cells recorded.
    ASSERT_EQ(collect("SUB,CHG", {numbers({0})}), 0);
    EXPECT_EQ(nums(), std::vector<double>{5});
    ASSERT_EQ(collect("CELL,CHG", {strings({""})}), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"y       "});
    // The target starts at 9 so that the 0 has to come from the collect.
    ASSERT_EQ(collect("CNT,CHG", {numbers({9})}), 0);
    EXPECT_EQ(nums(), std::vector<double>{0}) << "CELL consumed the changes";
}

TEST_F(GridModel, RowSubscriptsOfSelectedCellsOnceEach)
{
    threeColumns({"a", "b", "c", "d"}, {1, 2, 3, 4}, {"w", "x", "y", "z"});
    // Three cells in two rows, given out of order. The answers below name rows 1 and 3 once each,
    // ascending and with the base added: 2 and 4.
    grid.selected = {grid.displayCellPosition(3, 0), grid.displayCellPosition(1, 0), grid.displayCellPosition(1, 2)};
    ASSERT_EQ(collect("ROWSUB,SEL", {numbers({})}), 0);
    EXPECT_EQ(nums(), (std::vector<double>{2, 4}));
    ASSERT_EQ(collect("ROWCNT,SEL", {numbers({0})}), 0);
    EXPECT_EQ(nums(), std::vector<double>{2});
    ASSERT_EQ(collect("ROW,SEL", {marker(3), strings({}), numbers({}), strings({})}), 0);
    EXPECT_EQ(nums(2), (std::vector<double>{2, 4}));
    EXPECT_EQ(collect("ROWSUB", {numbers({})}), ERR_BAD_TRAILING_ATTRIBUTE) << "no selection kind";
}

TEST_F(GridModel, OneRangeReplacesInsertsOrDeletesWholeRows)
{
    struct Case {
        int elements;
        int error;
        int rows;
    };
    // Rows 3 to 4 are replaced in a grid of five with three columns. Six elements are two rows and
    // keep five; nine are three rows and give six; three are one row and give four; four are no
    // whole row, so the call fails and the rows stay.
    for (const Case& c : {Case{6, 0, 5}, Case{9, 0, 6}, Case{3, 0, 4}, Case{4, ERR_BAD_RANGE_CHANGE, 5}}) {
        threeColumns({"1", "2", "3", "4", "5"}, {1, 2, 3, 4, 5}, {"a", "b", "c", "d", "e"});
        std::vector<std::string> data;
        // Each middle element belongs to the Amount column and must be readable as a number, hence
        // "9".
        for (int i = 0; i < c.elements; ++i)
            data.push_back(i % 3 == 1 ? "9" : "new");
        EXPECT_EQ(show("RANGE", {numbers({3}), numbers({4}), strings(data)}), c.error) << c.elements;
        EXPECT_EQ(grid.internalRowCount, c.rows) << c.elements;
        if (c.error == 0) {
            // The first replaced row is index 2. The row before it and the last row must survive,
            // which shows that the change stayed within the range.
            EXPECT_EQ(columnShown(0)[2], "new");
            EXPECT_EQ(columnShown(0)[1], "2");
            EXPECT_EQ(columnShown(0).back(), "5");
        }
    }
    // Range numbers that are no 32-bit numbers.
    threeColumns({"1"}, {1}, {"a"});
    // Both ends come in as doubles, so values that do not fit a 32-bit row or cell number, NaN and
    // 1e12, must be refused and not converted.
    EXPECT_EQ(show("RANGE", {numbers({std::nan("")}), numbers({1}), strings({"a", "1", "b"})}),
              ERR_BAD_RANGE_CHANGE);
    EXPECT_EQ(show("CELL_RANGE", {numbers({1e12}), numbers({1}), strings({"a"})}), ERR_BAD_RANGE_CHANGE);
}

TEST_F(GridModel, ChangeRowsMovesChangedCellsAndStorage)
{
    threeColumns({"0", "1", "2", "3", "4"}, {0, 1, 2, 3, 4}, {"a", "b", "c", "d", "e"});
    // Positions 6 to 14 are all the cells of rows 2, 3 and 4.
    for (std::int32_t p = 6; p < 15; ++p) {
        grid.cursorIndex = p;
        grid.recordChangedCell();
    }
    // Deleting rows 2 and 3 drops the changes at 6 to 11. Those of row 4, at 12 to 14, move up by
    // 2 * 3 positions to 6 to 8.
    grid.changeRows(2, -2, ROWS_DELETE);
    EXPECT_EQ(grid.changedCells(), (std::vector<std::int32_t>{6, 7, 8}));
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"0", "1", "4"}));

    threeColumns({"0", "1", "2"}, {0, 1, 2}, {"a", "b", "c"});
    grid.changeRows(1, 2, ROWS_INSERT_AT);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"0", "", "", "1", "2"}));
    grid.changeRows(0, 1, ROWS_INSERT_FIRST);
    grid.changeRows(0, 2, ROWS_APPEND);
    EXPECT_EQ(grid.internalRowCount, 8);
    // Replacing with zero rows empties the grid. Position 0 must still count as valid then,
    // although no cell exists.
    grid.changeRows(0, 0, ROWS_REPLACE);
    EXPECT_EQ(grid.internalRowCount, 0);
    EXPECT_EQ(grid.cursorIndex, 0) << "an empty control has cursor 0";
    EXPECT_TRUE(grid.validCursorIndex(0));
}

TEST_F(GridModel, CursorStaysOnItsDataThroughSortsAndFilters)
{
    threeColumns({"d", "a", "c", "b"}, {4, 1, 3, 2}, {"w", "x", "y", "z"});
    grid.setCursor(grid.displayCellPosition(2, 1), false);  // row "c"
    grid.sortByColumn(0, true);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(grid.cursorIndex, grid.displayCellPosition(2, 1));
    // Descending puts the rows in the order d, c, b, a, so the cursor on "c" moves from display
    // row 2 to 1 and keeps its column.
    grid.sortByColumn(0, false);
    EXPECT_EQ(grid.cursorIndex, grid.displayCellPosition(1, 1));
    // The filter counts columns from 1, while sortByColumn counts from 0; both calls mean the Name
    // column.
    grid.applyFilter("b", 1, FILTER_LEADING, FILTER_CASE);
    EXPECT_EQ(columnShown(0), std::vector<std::string>{"b"});
    EXPECT_EQ(grid.cursorIndex, 0) << "the cursor's row is hidden";
    grid.applyFilter("", 1, FILTER_LEADING, FILTER_CASE);
    EXPECT_EQ(grid.displayRowCount, 4);
    // The filter left the cursor on "b" in column 0. With all rows back in descending order "b" is
    // display row 2, and the earlier place on "c" is not restored.
    EXPECT_EQ(grid.cursorIndex, grid.displayCellPosition(2, 0)) << "the cursor stays where the filter put it";
    // A row change drops both.
    ASSERT_EQ(show("+", {marker(3), strings({"e"}), numbers({5}), strings({"v"})}), 0);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"d", "a", "c", "b", "e"}));
    EXPECT_EQ(grid.sortColumn(), -1);
}

TEST_F(GridModel, FewerDisplayColumnsMoveTheCursorLeft)
{
    ASSERT_EQ(show("HEADERS", {marker(3), strings({"A", "B", "C", "D", "E"}), numbers({1, 1, 1, 1, 1}),
                               strings({"C 1", "C 1", "C 1", "C 1", "C 1"})}),
              0);
    ASSERT_EQ(show("=", {strings(std::vector<std::string>(10, "x"))}), 0);
    grid.setCursor(grid.displayCellPosition(1, 4), false);
    // The cursor was at position 1 * 5 + 4 = 9. With three columns its row is kept and the last
    // remaining column taken: 1 * 3 + 2 = 5.
    grid.setDisplayColCount(3);
    EXPECT_EQ(grid.cursorIndex, grid.displayCellPosition(1, 2));
}

TEST_F(GridModel, HeadingClicksSortAndKeepEarlierOrderAmongEquals)
{
    threeColumns({"b", "a", "b", "a"}, {1, 2, 3, 4}, {"x", "y", "y", "x"});
    grid.toggleSortByColumn(0);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"a", "a", "b", "b"}));
    EXPECT_TRUE(grid.sortAscending());
    grid.toggleSortByColumn(0);
    // A plain reversal would give 3, 1, 4, 2. The second sort is stable over the first, so amounts
    // 1 and 3 keep their order under "b", and 2 and 4 under "a".
    EXPECT_EQ(columnShown(1), (std::vector<std::string>{"1.00", "3.00", "2.00", "4.00"}))
        << "descending from the ascending order: equal names keep it";
    grid.toggleSortByColumn(2);
    EXPECT_EQ(columnShown(2), (std::vector<std::string>{"x", "x", "y", "y"}));
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"b", "a", "b", "a"})) << "descending names among equals";
    // A rank's size is the key's priority and its sign the direction: column 2 is the first key,
    // ascending, and column 0 the second, descending.
    EXPECT_EQ(grid.sortRanks(), (std::vector<std::int32_t>{-2, 0, 1}));
    ASSERT_EQ(collect("SORT_ORDER", {numbers({})}), 0);
    EXPECT_EQ(nums(), (std::vector<double>{-2, 0, 1}));
}

TEST_F(GridModel, ProgramSortKeysRankColumns)
{
    std::vector<std::int32_t> ranks(3);
    const double keys[] = {0, -2, 1};
    normalizeSortKeys(keys, 3, ranks);
    EXPECT_EQ(ranks, (std::vector<std::int32_t>{0, -2, 1}));
    // Keys may leave gaps: 3 is the smaller and becomes rank 1, 5 becomes rank 2, and the third
    // column, without a key, gets 0.
    const double beyond[] = {5, 3};
    normalizeSortKeys(beyond, 2, ranks);
    EXPECT_EQ(ranks, (std::vector<std::int32_t>{2, 1, 0}));

    threeColumns({"a", "b", "c", "d"}, {1, 2, 1, 2}, {"z", "z", "y", "y"});
    // Code sorts first, ascending, which puts c and d before a and b. Amount then sorts descending
    // within each pair, which gives d, c, b, a.
    ASSERT_EQ(show("SORT", {numbers({0, -2, 1})}), 0);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"d", "c", "b", "a"}));
    ASSERT_EQ(collect("SORT_ORDER", {numbers({})}), 0);
    EXPECT_EQ(nums(), (std::vector<double>{0, -2, 1}));

    // With base 1 the three columns are 1 to 3, so 4 is the first number past the end.
    EXPECT_EQ(show("SORT", {numbers({4})}), ERR_BAD_SORT_COLUMN) << "columns plus the base";
    EXPECT_EQ(show("SORT", {numbers({std::nan("")})}), ERR_BAD_SORT_COLUMN);
    EXPECT_EQ(show("SORT", {numbers({1, std::nan("")})}), ERR_BAD_SORT_COLUMN);
    ASSERT_EQ(show("SORT", {numbers({1})}), 0);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(GridModel, MaskComesBackAsShown)
{
    threeColumns({"a", "b", "c"}, {1, 2, 3}, {"x", "y", "z"});
    // A 1 shows the row and a 0 hides it, one element for each row. The mask collected below
    // covers the hidden row too.
    ASSERT_EQ(show("MASK", {numbers({1, 0, 1})}), 0);
    EXPECT_EQ(columnShown(0), (std::vector<std::string>{"a", "c"}));
    ASSERT_EQ(collect("MASK", {numbers({})}), 0);
    EXPECT_EQ(nums(), (std::vector<double>{1, 0, 1}));
    ASSERT_EQ(collect("MASK", {strings({})}), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"T", "F", "T"}));
    EXPECT_EQ(show("MASK", {strings({"T", "maybe", "F"})}), ERR_BOOLEAN_FORMAT);
    EXPECT_EQ(show("MASK", {numbers({1, -1, 0})}), ERR_NULL_BOOLEAN);
}

TEST_F(GridModel, FiltersByWordsCaseAndColumn)
{
    struct Case {
        std::string text, filter;
        int kind, caseMode;
        bool matches;
    };
    // Blanks and parentheses end a word. An apostrophe does so at a word's edge, as in 'pie', but
    // not inside "it's", where "s" is no word of its own. FILTER_ALL finds the text anywhere,
    // FILTER_LEADING at the start.
    const Case cases[] = {
        {"Apple pie", "pie", FILTER_WORD, 0, true},
        {"(pie)", "pie", FILTER_WORD, 0, true},
        {"it's pie", "s", FILTER_WORD, 0, false},
        {"say 'pie'", "pie", FILTER_WORD, 0, true},
        {"'pie", "pie", FILTER_WORD, 0, true},
        {"applepie", "pie", FILTER_WORD, 0, false},
        {"applepie", "pie", FILTER_ALL, 0, true},
        {"APple", "ap", FILTER_LEADING, 0, true},
        {"APple", "ap", FILTER_LEADING, FILTER_CASE, false},
        {"x", "", FILTER_LEADING, 0, true},
        {"a", "ab", FILTER_ALL, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filterMatches(c.text, c.filter, c.kind, c.caseMode), c.matches) << c.text << " / " << c.filter;

    // The delimiters are set for the filter function as a whole, not for a grid. The given ones
    // replace the usual set, so a blank no longer ends a word.
    setFilterDelimiters("|");
    EXPECT_FALSE(filterMatches("a pie", "pie", FILTER_WORD, 0));
    EXPECT_TRUE(filterMatches("a|pie", "pie", FILTER_WORD, 0));
    setFilterDelimiters("");

    ASSERT_EQ(show("HEADERS", {marker(3), strings({"Name", "Secret"}), numbers({10, 0}), strings({"C 10", "C 10"})}),
              0);
    ASSERT_EQ(show("=", {strings({"apple", "hidden", "pear", "apple"})}), 0);
    // Both rows contain "apple", but the second has it in the hidden column, which a full-row
    // filter leaves out.
    grid.applyFilter("app", FILTER_FULL_ROW, FILTER_ALL, 0);
    EXPECT_EQ(grid.displayRowCount, 1);
    grid.applyFilter("app", 2, FILTER_ALL, 0);
    EXPECT_EQ(grid.displayRowCount, 1) << "a column by number is tested although hidden";
    EXPECT_EQ(columnShown(0), std::vector<std::string>{"pear"});
    // The count alone would also fit a filter that had been dropped and set again; what matters is
    // that the unknown column neither hides "pear" nor brings back the other row.
    grid.applyFilter("zz", 9, FILTER_ALL, 0);
    EXPECT_EQ(grid.displayRowCount, 1) << "a column that does not exist changes nothing";
}

TEST_F(GridModel, SearchLandsInTheSortColumn)
{
    threeColumns({"apple", "apricot", "banana", "cherry"}, {1, 2, 3, 4}, {"a", "b", "c", "d"});
    grid.searchRows("b");
    EXPECT_EQ(grid.cursorIndex, 0) << "an unsorted list is not searched";
    grid.sortByColumn(0, true);
    grid.searchRows("ban");
    EXPECT_EQ(grid.cursorIndex, grid.displayCellPosition(2, 0));
    // "apz" sorts between "apricot" and "banana". The row found is "banana", which shares nothing
    // with it, while "apricot" shares "ap", so the cursor goes back one row.
    grid.searchRows("apz");
    EXPECT_EQ(grid.cursorIndex, grid.displayCellPosition(1, 0))
        << "the row before shares a longer leading part than the row found";
    // Past the last text the search stays on the last row.
    grid.searchRows("zzz");
    EXPECT_EQ(grid.cursorIndex, grid.displayCellPosition(3, 0));
}

TEST_F(GridModel, AttributesAreRangesThatMoveWithTheirRows)
{
    threeColumns({"a", "b", "c"}, {1, 2, 3}, {"x", "y", "z"});
    // The end lies far beyond the nine cells. The attribute is stored as one range, not cell by
    // cell.
    ASSERT_EQ(show("ATTR", {marker(3), numbers({1}), numbers({99999999 + 1}), strings({"/#FF0000"})}), 0);
    EXPECT_EQ(grid.cellAttributes().rangeCount(), 1u) << "all cells: one entry";
    // Cell 5 with base 1 is position 4, row 1 and column 1. It cuts the one range into the part
    // before, itself and the part after.
    ASSERT_EQ(show("CELL,ATTR", {marker(3), numbers({5}), numbers({5}), strings({"P"})}), 0);
    EXPECT_EQ(grid.cellAttributes().rangeCount(), 3u);
    grid.changeRows(0, 1, ROWS_INSERT_FIRST);
    // find takes positions from 0. The new first row shifts the protected cell by three, from 4 to
    // 7.
    const CellAttribute* moved = grid.cellAttributes().find(7);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->flags & fieldflag::PROTECTED) << "the protected cell moved down one row";
    grid.moveToCell(2, 1, false);
    FieldRecord f = field("CELL,CHG", REQUEST_INPUT);
    CellEdit cell;
    // resolveCell carries the attribute into the record the editor works with, so protection acts
    // on the cell at 2 * 3 + 1 = 7.
    ASSERT_EQ(grid.resolveCell(f, cell), 0);
    EXPECT_TRUE(cell.record->isProtected());
    ASSERT_EQ(show("ROW,ATTR", {marker(3), numbers({1}), numbers({1}), strings({""})}), 0);
    EXPECT_EQ(grid.cellAttributes().find(0), nullptr);
    EXPECT_EQ(show("ATTR", {marker(3), numbers({1}), numbers({1}), strings({"[nosuchname"})}), ERR_BAD_ATTRIBUTE_NAME);
    EXPECT_EQ(show("ATTR", {marker(2), numbers({1}), numbers({1})}), ERR_INVALID_PARAMETER_COUNT);
}

TEST_F(GridModel, OperationsWithoutMeaningAnswer872)
{
    threeColumns({"a"}, {1}, {"x"});
    // SORT_ORDER can be collected, as other tests do, but not shown.
    for (const char* op : {"SORT_ORDER"})
        EXPECT_EQ(show(op, {numbers({1})}), ERR_INVALID_LEADING_ATTRIBUTE) << op;
    FieldRecord none;
    none.controlType = CONTROL_GRID;
    EXPECT_EQ(grid.displayData(none, context), ERR_INVALID_LEADING_ATTRIBUTE);
    none.gridOperation = 21;
    EXPECT_EQ(grid.collectData(none, context), ERR_INVALID_LEADING_ATTRIBUTE);
    // The refused operations must leave the row in place.
    EXPECT_EQ(grid.internalRowCount, 1);
}

TEST_F(GridModel, ColumnsSpreadTheSpareWidth)
{
    std::vector<std::int32_t> widths{100, 200};
    EXPECT_EQ(spreadColumnWidths(widths, 300), 0);
    EXPECT_EQ(widths, (std::vector<std::int32_t>{100, 200}));
    widths = {80, 160};
    // The widths sum to 240 and 60 are spare. They grow in proportion, by 300 / 240, to 100 and
    // 200; equal shares would have given 110 and 190.
    EXPECT_EQ(spreadColumnWidths(widths, 300), 0);
    EXPECT_EQ(widths, (std::vector<std::int32_t>{100, 200}));
    widths = {200, 200};
    EXPECT_EQ(spreadColumnWidths(widths, 300), 20) << "too wide: scrolls in 20-pixel steps";
    EXPECT_EQ(widths, (std::vector<std::int32_t>{200, 200}));
}

// ---- keys ----------------------------------------------------------------------

class GridKeys : public GridModel {
protected:
    void SetUp() override
    {
        // The base setup connects the context to the fixture's members and has to run before
        // anything is shown.
        GridModel::SetUp();
        threeColumns({"a", "b", "c"}, {1, 2, 3}, {"x", "y", "z"});
        // The field is compiled after the rows exist and prepared once; the key presses of a test
        // all work through this record.
        input = field("CELL,CHG", REQUEST_INPUT);
        ASSERT_EQ(grid.prepareInput(input, context), 0);
    }
    // The key filtered and, when it ends the edit, handled: the action
    // and what the control answered.
    std::pair<int, int> press(int key)
    {
        CellEdit cell;
        EXPECT_EQ(grid.resolveCell(input, cell), 0);
        int action = -1;
        const int r = grid.filterKey(*cell.record, key, action);
        // A result of 2 means that the key ends the cell's edit and has set an action for
        // handleKey. Otherwise the key was dealt with inside filterKey, and -1 tells that no
        // action followed.
        if (r != 2)
            return {-1, r};
        // The answer is 1 when the control keeps the input and 0 when the field is left. The cell
        // is released after this, while handleKey still needs it.
        const int kept = grid.handleKey(input, cell, action);
        grid.releaseCell(input, cell);
        return {action, kept};
    }
    std::int32_t at(std::int32_t row, std::int32_t column) { return grid.displayCellPosition(row, column); }
    // Where the cursor is once the next cell is resolved.
    std::int32_t cursor()
    {
        CellEdit cell;
        // A requested move takes effect here, so cursorIndex read straight after a key could still
        // name the cell before it.
        grid.resolveCell(input, cell);
        return grid.cursorIndex;
    }
    FieldRecord input;
};

TEST_F(GridKeys, MovesWrapAtTheEdges)
{
    using namespace client;
    grid.moveToCell(2, 1, false);
    EXPECT_EQ(press(KEY_DOWN), std::make_pair(104, 1));
    EXPECT_EQ(cursor(), at(0, 1)) << "Down on the last row wraps to row 0";
    grid.moveToCell(0, 2, false);
    // From row 0, column 2, Right continues in reading order at row 1, column 0, and the Left that
    // follows goes back the same way.
    press(KEY_RIGHT);
    EXPECT_EQ(cursor(), at(1, 0)) << "Right in the last column goes to the next row";
    press(KEY_LEFT);
    EXPECT_EQ(cursor(), at(0, 2)) << "Left in column 0 goes to the row above";
    grid.moveToCell(0, 0, false);
    press(KEY_LEFT);
    EXPECT_EQ(cursor(), at(2, 2)) << "Left in the very first cell wraps to the last";
}

TEST_F(GridKeys, LeaveAtTheEdgesWithL)
{
    using namespace client;
    // The record in input was compiled in SetUp without the L, so the setting reaches the keys
    // through the grid. There are two rows now, which makes row 1 the last.
    ASSERT_EQ(show("=L", {marker(3), strings({"a", "b"}), numbers({1, 2}), strings({"x", "y"})}), 0);
    grid.moveToCell(1, 0, false);
    EXPECT_EQ(press(KEY_DOWN), std::make_pair(0, 0)) << "leaves the field with action 0";
    grid.moveToCell(0, 0, false);
    EXPECT_EQ(press(KEY_UP), std::make_pair(0, 0));
}

TEST_F(GridKeys, ShiftExtendsWithoutMovingAndCtrlMovesWithoutSelecting)
{
    using namespace client;
    grid.moveToCell(0, 0, true);
    cursor();
    // The extension starts from extendEnd, which the cursor move does not set, so it is aligned
    // with the cursor here.
    grid.extendEnd = grid.cursorIndex;
    press(navigationCode(KEY_SHIFT_BASE, NAV_DOWN));
    EXPECT_EQ(cursor(), at(0, 0));
    EXPECT_EQ(grid.selected, (std::set<std::int32_t>{at(0, 0), at(1, 0)}));
    // Emptied so that a selection made by the Ctrl move would show up; the plain Down after it
    // selects the cell it reaches.
    grid.selected.clear();
    press(navigationCode(KEY_CTRL_BASE, NAV_DOWN));
    EXPECT_EQ(cursor(), at(1, 0));
    EXPECT_TRUE(grid.selected.empty());
    press(KEY_DOWN);
    EXPECT_EQ(cursor(), at(2, 0));
    EXPECT_EQ(grid.selected, std::set<std::int32_t>{at(2, 0)});
}

TEST_F(GridKeys, TypingStartsInPlaceEditingOrBeepsOnAProtectedCell)
{
    using namespace client;
    // The key layer lies outside the fixture, so it is reset before a key is read back from it
    // below.
    resetKeyLayer();
    EXPECT_EQ(press('4'), std::make_pair(207, 1));
    EXPECT_TRUE(grid.editingEnabled());
    EXPECT_EQ(readKeyboardInput(true), '4') << "the key is read again by the cell editor";
    grid.setCellEditing(false);
    ASSERT_EQ(show("CELL,ATTR", {marker(3), numbers({1}), numbers({1}), strings({"P"})}), 0);
    grid.moveToCell(0, 0, false);
    // The character is used up inside filterKey, so there is no action and editing does not start;
    // the beep is the user's only answer.
    EXPECT_EQ(press('x'), std::make_pair(-1, 1));
    EXPECT_EQ(grid.beeps, 1);
    EXPECT_FALSE(grid.editingEnabled());
}

TEST_F(GridKeys, HomeAndEndStartEditingAtTheTextsEnds)
{
    using namespace client;
    grid.moveToCell(0, 0, false);
    EXPECT_EQ(press(KEY_END), std::make_pair(207, 1));
    CellEdit cell;
    ASSERT_EQ(grid.resolveCell(input, cell), 0);
    // The cell is ten wide, but End goes behind the last character of the text and not to the end
    // of the column.
    EXPECT_EQ(cell.editorPosition, 1) << "after the text \"a\"";
    // Editing is ended first so that Home starts it anew and the position comes from that key.
    grid.setCellEditing(false);
    press(KEY_HOME);
    ASSERT_EQ(grid.resolveCell(input, cell), 0);
    EXPECT_EQ(cell.editorPosition, 0);
}

TEST_F(GridKeys, EnterLeavesUnlessACellIsEdited)
{
    using namespace client;
    grid.moveToCell(0, 0, false);
    EXPECT_EQ(press(KEY_ENTER), std::make_pair(0, 0));
    grid.setCellEditing(true);
    // The same action 0 now keeps the input and moves down a row, because a cell was being edited.
    EXPECT_EQ(press(KEY_ENTER), std::make_pair(0, 1));
    EXPECT_EQ(cursor(), at(1, 0));
    // The grid reads config through the context, so the next key already follows the change. Enter
    // still leaves the field, but the cursor has moved from row 1 to row 2.
    config.gridCursorMovement = 1;
    EXPECT_EQ(press(KEY_ENTER), std::make_pair(0, 0));
    EXPECT_EQ(cursor(), at(2, 0)) << "setting 1 always moves down";
    EXPECT_EQ(press(KEY_TAB), std::make_pair(110, 0)) << "Tab leaves a cell not edited";
}

TEST_F(GridKeys, ListsSelectRowsWithSpace)
{
    using namespace client;
    // SetUp filled the grid, not the list, so the flag is set first and the rows are shown again
    // for listModel.
    list = true;
    threeColumns({"a", "b", "c"}, {1, 2, 3}, {"x", "y", "z"});
    FieldRecord multi = field("ROW,SEL", REQUEST_INPUT);
    ASSERT_EQ(listModel.prepareInput(multi, context), 0);
    // A single position stands for the whole row here; selecting it through selectDisplayRow would
    // have added one for each of the three columns.
    EXPECT_EQ(listModel.selected.size(), 1u) << "the first preparation selects the cursor row";
    int action = 0;
    // filterKey is called directly because press works on the grid, not on listModel.
    EXPECT_EQ(listModel.filterKey(multi, ' ', action), 1);
    EXPECT_TRUE(listModel.selected.empty()) << "Space deselects in a multi-selection list";
    EXPECT_EQ(listModel.filterKey(multi, 'q', action), 1) << "characters are used up";
    EXPECT_EQ(listModel.filterKey(multi, KEY_TAB, action), 2);
    CellEdit cell;
    ASSERT_EQ(listModel.resolveCell(multi, cell), 0);
    EXPECT_EQ(listModel.handleKey(multi, cell, action), 0) << "Tab leaves a list";

    // A second field over the same list: the rows stay, and the selection kind comes from the
    // record passed in.
    FieldRecord one = field("ROW,SELONE", REQUEST_INPUT);
    ASSERT_EQ(listModel.prepareInput(one, context), 0);
    listModel.filterKey(one, ' ', action);
    listModel.filterKey(one, ' ', action);
    EXPECT_FALSE(listModel.selected.empty()) << "a SELONE list keeps its row selected";
}

} // namespace
} // namespace zq::term
