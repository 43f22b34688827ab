// Grids and lists take their data from the peer: the arrays, ranges, sort
// keys, masks and attribute texts of a FIELDS_CALL. The input is a short
// script over the multi-cell model (no display): each step names a grid
// operation, a selection kind, the field's flags and the values, decoded
// from the bytes, and runs it shown or collected; other steps press keys,
// sort, filter and search. No assertion may be reached and every position
// must stay valid.
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/fieldspec.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/multicell.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zq;
using namespace zq::term;

// Reads the input front to back through one cursor. Past the end each read gives 0, so callers
// need no length checks and a value cut short is completed with zeros. It keeps only the pointer,
// so the buffer must outlive it.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    double number()
    {
        // Small whole numbers mostly, now and then any 64 bits (NaN, infinities, huge).
        const std::uint8_t kind = byte();
        // Gives -8 to 247: the bytes 10, 5 become -3.
        if (kind < 200)
            return double(int(byte()) - 8);
        std::uint64_t bits = 0;
        // The first byte read ends up highest, so 7F F0 and six zero bytes make positive infinity.
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | byte();
        double x = 0;
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
    std::string text(std::size_t limit)
    {
        // At most 23 characters whatever the limit: with limit 8, a length byte of 30 gives 6 and
        // one of 23 gives 8. The characters can be any bytes, NUL included.
        const std::size_t n = std::min<std::size_t>(byte() % 24, limit);
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s.push_back(char(byte()));
        return s;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Column formats and attribute texts the bytes choose from.
const char* const SPECS[] = {"C 8", "N 6.2", "G 5", "V 4", "DATE(DD/MM/CCYY)", "PIC(##.##)", "C 3,^NOSORT",
                             "GRID 2/2", "X 9", "N 40.20", "FMT(99-AA)", "L"};
const char* const ATTRIBUTES[] = {"", "P", "/#FF0000", "^SELECT", "^DESELECT", "R", "[none]", "^PROTECT,H"};

// Builds one array of 0 to 47 elements, strings or numbers by bit 0 of the shape byte. Bit 1 makes
// it two-dimensional.
FieldValue value(Bytes& in)
{
    FieldValue v;
    const std::uint8_t shape = in.byte();
    const bool isString = shape & 1;
    const int dims = (shape & 2) ? 2 : 1;
    const std::uint32_t count = std::uint32_t(in.byte() % 48);
    v.value.type = std::uint8_t(dims | (isString ? WireValue::STRING : 0));
    // Drawn independently of the strings pushed below, which are not cut to it.
    v.value.maxStringLength = in.byte() % 40;
    // The second dimension is 1, so the product of the dimensions equals the element count in both
    // forms.
    v.value.dimensions = dims == 1 ? std::vector<std::uint32_t>{count} : std::vector<std::uint32_t>{count, 1};
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!isString) {
            v.value.numbers.push_back(in.number());
            continue;
        }
        // Picks the source of each string: 13 gives SPECS[1], 41 gives ATTRIBUTES[1], 80 to 119 a
        // decimal text from -4 to 251, and the rest raw text.
        const std::uint8_t choice = in.byte();
        if (choice < 40)
            v.value.strings.push_back(SPECS[choice % (sizeof SPECS / sizeof *SPECS)]);
        else if (choice < 80)
            v.value.strings.push_back(ATTRIBUTES[choice % (sizeof ATTRIBUTES / sizeof *ATTRIBUTES)]);
        else if (choice < 120)
            v.value.strings.push_back(std::to_string(int(in.byte()) - 4));
        else
            v.value.strings.push_back(in.text(64));
    }
    return v;
}

// Aborting turns a failed assertion into a crash the fuzzer reports, with its text on stderr
// first.
void onAssertion(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

// Aborts when a cursor index or changed cell is no longer a valid position, or when more rows or
// columns are displayed than exist internally.
void checkInvariants(const MultiCellControl& m)
{
    if (!m.validCursorIndex(m.cursorIndex) || !m.validCursorIndex(m.displayNextApiCellIndex))
        std::abort();
    for (std::int32_t p : m.changedCells())
        if (!m.validInternalPosition(p))
            std::abort();
    if (m.displayRowCount > m.internalRowCount || m.displayColCount > m.internalColCount)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setAssertionHandler(onAssertion);
    // The key layer outlives a single run, so it is cleared to keep one input from affecting the
    // next.
    client::resetKeyLayer();
    Bytes in(data, size);
    FieldsConfig config;
    config.displayMode = 'Y';
    config.separator1 = ',';
    config.separator2 = '.';
    config.roundingDigits = 6;
    config.executorSetting = in.byte() & 1;
    config.gridCursorMovement = in.byte() % 4;
    FieldsState state;
    state.allowOverflow = in.byte() & 1;
    std::vector<FieldValue> values;
    MultiDataContext context;
    // The context holds the vector's address, so steps can refill it without setting the context
    // up again.
    context.values = &values;
    context.config = &config;
    context.state = &state;
    context.window = {0, 24, 80, AttributeEntry{}};
    MultiCellControl model(in.byte() & 1 ? CONTROL_LIST : CONTROL_GRID);

    // A step begun on the last byte still runs, its remaining choices read as 0.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const std::uint8_t what = in.byte();
        // Made afresh so no flags carry over between steps; the model and the state do carry over.
        FieldRecord field;
        field.controlType = model.controlKind();
        field.controlHeight = float(in.byte() % 12);
        field.window = context.window;
        if (what < 160) {
            // Operations 0 to 27: a byte of 150 gives 10.
            field.gridOperation = what % 28;
            field.selectionKind = in.byte() % 12;
            const std::uint8_t flags = in.byte();
            const bool shown = (flags & 128) != 0;
            if (flags & 1)
                field.fieldFlags |= fieldflag::APPEND;
            if (flags & 2)
                field.fieldFlags |= fieldflag::INSERT;
            if (flags & 4)
                field.fieldFlags |= fieldflag::COLUMN_WISE;
            if (flags & 8)
                field.fieldFlags |= fieldflag::LEAVE;
            if (flags & 16)
                field.fieldFlags |= fieldflag::DISPLAYED_ORDER;
            values.clear();
            // The two range values take slots 0 and 1, so the data then starts at slot 2,
            // otherwise at 0.
            if (flags & 32) {
                field.rangeValue = 0;
                values.push_back(value(in));
                values.push_back(value(in));
            }
            // Must be taken before the data values are pushed, as it is the index of the first of
            // them.
            field.firstValue = std::int32_t(values.size());
            field.valueCount = 1 + in.byte() % 4;
            for (int i = 0; i < field.valueCount; ++i)
                values.push_back(value(in));
            if (shown) {
                model.displayData(field, context);
            } else if (model.prepareInput(field, context) == 0) {
                // Collects only after prepareInput returned 0.
                model.collectData(field, context);
            }
        } else if (what < 220) {
            // A key filtered and, when it ends the cell's edit, handled.
            const int keys[] = {client::KEY_DOWN, client::KEY_UP, client::KEY_LEFT, client::KEY_RIGHT,
                                client::KEY_ENTER, client::KEY_TAB, client::KEY_HOME, client::KEY_END, ' ', 'a',
                                0xA300, 0xA200, 0xA800, 0xC300, 0xC600, 0xCE00, 0x0200, 0x7C00};
            CellEdit cell;
            // The cell's record is used only when this returns 0, and each such cell is released
            // below whether or not the key was handled.
            if (model.resolveCell(field, cell) == 0) {
                if (in.byte() & 1)
                    cell.ownRecord.fieldFlags |= fieldflag::CHANGED;
                int action = -1;
                const int key = keys[in.byte() % (sizeof keys / sizeof *keys)];
                // Only a result of 2 passes the action on to handleKey.
                if (model.filterKey(*cell.record, key, action) == 2)
                    model.handleKey(field, cell, action);
                model.releaseCell(field, cell);
            }
            // Drops key state left by this step so that the following ones start clean.
            client::resetKeyLayer();
        } else if (what < 235) {
            // Columns run from -2 to 253, so negative and too large ones are tried too.
            model.toggleSortByColumn(std::int32_t(in.byte()) - 2);
        } else if (what < 250) {
            const std::string text = in.text(8);
            model.applyFilter(text, std::int32_t(in.byte()) - 2, 20 + in.byte() % 5, 10 + (in.byte() & 1));
        } else {
            model.searchRows(in.text(8));
        }
        // Checked after each step, so a failure points to the step that caused it.
        checkInvariants(model);
    }
    return 0;
}
