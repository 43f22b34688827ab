/*
 * Writes program text into a window on the cell screen and draws window borders with captions and
 * shadows. writeScreenText walks the bytes with a TextCursor, which knows the window's edges and
 * scrolls it when needed; plain bytes go out in runs, control bytes move the position or change
 * the current attributes, and the final position is left in printPos. openWindowArea works out the
 * border flags, saves the cells underneath and only then draws. The corner functions and the
 * drawing code read those flags from the window, so they have to be set first.
 */
#include "zqs/windows/textout.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/shared/log.h"
#include "zqs/termmodel/colourtable.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zq::client {

namespace {

constexpr std::uint8_t BELL = 7;
constexpr std::uint8_t BACKSPACE = 8;
constexpr std::uint8_t TAB = 9;
constexpr std::uint8_t LINE_FEED = 10;
constexpr std::uint8_t FORM_FEED = 12;
constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t ESCAPE = 27;
constexpr std::uint8_t FIRST_SELECTOR = 224;
constexpr std::uint8_t LAST_SELECTOR = 239;
constexpr int TAB_WIDTH = 8;
// Fields configuration letters counted from 0: H B U I S R N C.
constexpr int LETTER_HIGH = 0, LETTER_BLINK = 1, LETTER_UNDERLINE = 2, LETTER_REVERSE = 5, LETTER_NORMAL = 6;
// The entry carries a font of its own.
constexpr std::uint32_t ATTR_OWN_FONT = 0x80000;

// Bytes with a meaning of their own; every other byte (the other control
// bytes too) is shown as a character.
bool isControl(std::uint8_t b)
{
    switch (b) {
    case BELL: case BACKSPACE: case TAB: case LINE_FEED: case FORM_FEED: case CARRIAGE_RETURN: case ESCAPE:
        return true;
    default:
        return b >= FIRST_SELECTOR && b <= LAST_SELECTOR;
    }
}

void merge(AttributeEntry& out, const AttributeEntry& e)
{
    // Flags add up over several merges, while colours and font are replaced, so the entry merged
    // last wins.
    out.attribute |= e.attribute;
    if (e.attribute & ATTR_RGB_FOREGROUND)
        out.foreground = e.foreground;
    if (e.attribute & ATTR_RGB_BACKGROUND)
        out.background = e.background;
    if (e.attribute & ATTR_OWN_FONT) {
        out.fontFace = e.fontFace;
        out.fontFlags = e.fontFlags;
    }
}

// Writes bytes on one row from column, cut to the screen on both sides.
void putClipped(TextCells& cells, int row, int column, const std::vector<std::uint8_t>& bytes,
                const AttributeEntry& entry)
{
    if (row < 0 || row >= cells.rows())
        return;
    // At column -2 five bytes give from = 2 and to = 5, so three are written from column 0. At
    // column 78 of 80 only the first two are.
    int from = std::max(0, -column);
    int to = std::min(int(bytes.size()), cells.columns() - column);
    if (from >= to)
        return;
    cells.writeText(row, column + from, to - from, bytes.data() + from, entry, 0);
}

void shadeClipped(TextCells& cells, int row, int column, int count, const AttributeEntry& entry)
{
    if (row < 0 || row >= cells.rows())
        return;
    int first = std::max(0, column), last = std::min(cells.columns(), column + count);
    if (first < last)
        cells.setSpanAttribute(row, first, last - first, entry, 0);
}

// The output position of writeScreenText.
class TextCursor {
public:
    // The window's area is read once here; a cursor does not follow later changes to it.
    TextCursor(TextCells& cells, ScreenWindowChannel& window, int offset)
        : m_cells(cells), m_window(window), m_area(windowArea(window, cells)), m_columns(cells.columns()),
          m_pos(offset)
    {
    }

    int pos() const { return m_pos; }
    int row() const { return m_pos / m_columns; }
    // On an 80 column screen with a window 20 wide from column 10, position 175 lies in row 2,
    // which runs from 170 up to but not including 190.
    int rowStart() const { return row() * m_columns + m_area.left; }
    int rowEnd() const { return rowStart() + m_area.columns; }
    bool atRowEnd() const { return m_pos >= rowEnd(); }
    void set(int offset) { m_pos = offset; }
    void advance(int n) { m_pos += n; }

    // First column of the next window row; past the last row the window
    // scrolls up one row, unless scrolling is off (false then).
    bool nextRow(bool scroll)
    {
        int next = row() + 1;
        if (next > m_area.lastRow()) {
            if (!scroll)
                return false;
            ScreenActionArgs up;
            up.action = SCREEN_SCROLL_UP;
            performScreenAction(&m_window, up);
            // The rows have moved up, so the cursor goes to the start of the same last row again.
            next = m_area.lastRow();
        }
        m_pos = next * m_columns + m_area.left;
        return true;
    }

    // Room left on the row, wrapping (and scrolling) first when none.
    int room()
    {
        if (atRowEnd())
            nextRow(true);
        return rowEnd() - m_pos;
    }

    const WindowArea& area() const { return m_area; }

private:
    TextCells& m_cells;
    ScreenWindowChannel& m_window;
    WindowArea m_area;
    int m_columns;
    int m_pos;
};

void writeAt(TextCells& cells, int offset, int count, const std::uint8_t* bytes, const AttributeEntry& entry,
             std::int32_t click)
{
    // Only the start is checked. Callers cut count at the window's row end themselves.
    if (offset < 0 || offset >= cells.cellCount() || count <= 0)
        return;
    cells.writeText(offset / cells.columns(), offset % cells.columns(), count, bytes, entry, click);
}

void blanksAt(TextCells& cells, int offset, int count, const AttributeEntry& entry, std::int32_t click)
{
    if (count <= 0)
        return;
    // Capping at the screen's cell count bounds the buffer whatever count is passed.
    std::vector<std::uint8_t> blanks(std::size_t(std::min(count, cells.cellCount())), CELL_BLANK);
    writeAt(cells, offset, int(blanks.size()), blanks.data(), entry, click);
}

} // namespace

AttributeEntry attributesForSelector(int selector)
{
    const FieldsConfig& config = clientFieldsConfig();
    AttributeEntry out;
    // Bit 1 is underline, 2 blink, 4 high and 8 reverse; the normal entry joins only without
    // underline and reverse. Selector 6 merges normal, high and blink, selector 12 reverse and
    // then high. The order matters where entries bring their own colours.
    if (!(selector & 1) && !(selector & 8))
        merge(out, config.letterAttributes[LETTER_NORMAL]);
    if (selector & 8)
        merge(out, config.letterAttributes[LETTER_REVERSE]);
    if (selector & 4)
        merge(out, config.letterAttributes[LETTER_HIGH]);
    if (selector & 2)
        merge(out, config.letterAttributes[LETTER_BLINK]);
    if (selector & 1)
        merge(out, config.letterAttributes[LETTER_UNDERLINE]);
    return out;
}

int writeScreenText(TextCells& cells, ScreenWindowChannel& window, int action, int cellCount,
                    const AttributeEntry* entry, const std::uint8_t* text, int textLength, int startOffset,
                    int rowEnd, std::int32_t clickCode, bool* newPage)
{
    // These two actions take their attributes from the cell at the start offset; the others need
    // the caller's entry and return -1 without it.
    const bool ownEntry = action == SCREEN_COUNTED_TEXT || action == SCREEN_TEXT;
    if (!ownEntry && !entry) {
        logMessage(0, "Screen action %d without its attribute record (parmbAttributes)", action);
        return -1;
    }
    AttributeEntry current =
        ownEntry ? cells.cellAttribute(startOffset / cells.columns(), startOffset % cells.columns()) : *entry;
    // The part that fits on the first row: start 170, row end 190 and 50 cells give 20. If nothing
    // fits, the call returns 0 and leaves printPos alone.
    const int n = std::min(rowEnd - startOffset, cellCount);
    if (n <= 0 || startOffset < 0)
        return 0;
    TextCursor at(cells, window, startOffset);
    // Output narrower than the window first gets its attributes and click code on the whole
    // first-row span, before any text is written.
    if (at.area().columns > n)
        cells.setSpanAttribute(startOffset / cells.columns(), startOffset % cells.columns(), n, current, clickCode);

    // Control bytes count towards the limit although they may fill no cell. With 10 cells and 4
    // bytes of text, 6 blanks are left for the padding below.
    const int limit = std::max(0, std::min(textLength, cellCount));
    int i = 0;
    // A cell that only carries an attribute change shows a blank in it.
    auto attributeCell = [&]() {
        // On the last screen cell or beyond, only the position moves: nothing is written and
        // room() is not called, so an attribute byte there cannot scroll the window.
        if (at.pos() >= cells.cellCount() - 1) {
            at.advance(1);
            return;
        }
        at.room();
        blanksAt(cells, at.pos(), 1, current, clickCode);
        at.advance(1);
    };
    while (i < limit) {
        const std::uint8_t b = text[i];
        if (!isControl(b)) {
            // A run of plain bytes, cut at the row end.
            int room = at.room();
            // room() comes first because it may wrap and scroll, which changes at.pos(). The byte
            // at i is known to be plain, so with room on the row the run is at least 1 and the
            // loop moves on.
            int run = 0;
            while (i + run < limit && run < room) {
                if (isControl(text[i + run]))
                    break;
                ++run;
            }
            writeAt(cells, at.pos(), run, text + i, current, clickCode);
            at.advance(run);
            i += run;
            continue;
        }
        switch (b) {
        case BELL:
            // Bell, line feed and form feed are recorded in lastControl; the other control bytes
            // leave it unchanged.
            window.lastControl = BELL;
            ringScreenBell();
            break;
        case BACKSPACE:
            // Moves back without erasing the cell.
            at.set(std::max(0, at.pos() - 1));
            break;
        case TAB: {
            // Tab stops count from the screen's left edge, not the window's: column 10 goes to 16
            // and the cells between become blanks. A stop at or past the row end leaves the
            // position alone.
            int column = at.pos() % cells.columns();
            int target = at.row() * cells.columns() + (column / TAB_WIDTH + 1) * TAB_WIDTH;
            if (target < at.rowEnd()) {
                blanksAt(cells, at.pos(), target - at.pos(), current, clickCode);
                at.set(target);
            }
            break;
        }
        case LINE_FEED:
            // The rest of the row has to be blanked before nextRow moves the position away.
            // nextRow also returns to the window's left column, so no carriage return is needed.
            if (action == SCREEN_TEXT_CLEAR_REST && !at.atRowEnd())
                blanksAt(cells, at.pos(), at.rowEnd() - at.pos(), current, clickCode);
            window.lastControl = LINE_FEED;
            at.nextRow(true);
            break;
        case FORM_FEED: {
            window.lastControl = FORM_FEED;
            // Text after a form feed continues in the window's own attribute, not in the one
            // passed by the caller.
            current = window.attribute();
            const WindowArea& a = at.area();
            cells.clearRectangle(a.top, a.left, a.lastRow(), a.lastColumn(), window.attribute());
            // Output goes on at the start of the bottom row, so further lines scroll the cleared
            // window up.
            at.set(a.lastRow() * cells.columns() + a.left);
            if (newPage)
                *newPage = true;
            break;
        }
        case CARRIAGE_RETURN:
            at.set(at.rowStart());
            break;
        case ESCAPE:
            if (i + 1 >= limit) {
                // A lone ESC at the end is shown as it is.
                int room = at.room();
                if (room > 0) {
                    writeAt(cells, at.pos(), 1, text + i, current, clickCode);
                    at.advance(1);
                }
                break;
            }
            // The byte after ESC becomes the attribute as it stands, and colours or a font from
            // the earlier entry are dropped. The pair uses two bytes of the count but one cell;
            // the extra step of i skips the second byte, so it is never taken as text.
            current = AttributeEntry();
            current.attribute = text[i + 1];
            ++i;
            attributeCell();
            break;
        default: // attribute bytes
            // isControl lets only selector bytes get this far: 224 to 239 become 0 to 15, for
            // example 228 gives 4, high.
            current = attributesForSelector(b - FIRST_SELECTOR);
            attributeCell();
            break;
        }
        ++i;
    }

    // Pad the rest of the cell count, never scrolling for it.
    int remaining = cellCount - limit;
    while (remaining > 0) {
        // nextRow(false) fails on the window's last row, which ends the padding there.
        if (at.atRowEnd() && !at.nextRow(false))
            break;
        int piece = std::min(remaining, at.rowEnd() - at.pos());
        blanksAt(cells, at.pos(), piece, current, clickCode);
        at.advance(piece);
        remaining -= piece;
    }
    if (action == SCREEN_TEXT_CLEAR_REST) {
        int pos = at.pos();
        // A second cursor does the clearing, so that at keeps the end of the text for printPos.
        TextCursor rest(cells, window, pos);
        if (!rest.atRowEnd())
            blanksAt(cells, pos, rest.rowEnd() - pos, current, clickCode);
        while (rest.nextRow(false))
            blanksAt(cells, rest.pos(), rest.area().columns, current, clickCode);
    }
    window.printPos = at.pos();
    return 0;
}

BorderSpec parseBorderSpec(const std::uint8_t* data, std::uint32_t length)
{
    BorderSpec spec;
    if (!data)
        return spec;
    // The text ends at a zero byte or at length, whichever comes first. Fewer than 8 bytes give an
    // invalid spec, which callers treat as no border.
    std::uint32_t n = 0;
    while (n < length && data[n])
        ++n;
    if (n < 8)
        return spec;
    std::memcpy(spec.characters, data, 8);
    spec.valid = true;
    std::string caption(reinterpret_cast<const char*>(data + 8), n - 8);
    // "<Log" gives alignment -1 and the caption "Log". Only one mark is removed, so "<<Log" keeps
    // its second one.
    if (!caption.empty() && (caption[0] == '<' || caption[0] == '>')) {
        spec.alignment = caption[0] == '<' ? -1 : 1;
        caption.erase(0, 1);
    }
    spec.caption = caption;
    return spec;
}

CellPosition getWindowTopLeft(ScreenWindowChannel& window)
{
    // The border lies outside the window's own cells, one row up and one column left.
    int b = (window.border() & BORDER_PRESENT) ? 1 : 0;
    return {screenCell(window.absRow()) - b, screenCell(window.absColumn()) - b};
}

CellPosition getWindowBottomRight(ScreenWindowChannel& window)
{
    int b = (window.border() & BORDER_PRESENT) ? 1 : 0;
    int s8 = (window.border() & BORDER_SHADOW_BOTTOM_FITS) ? 1 : 0;
    int s4 = (window.border() & BORDER_SHADOW_RIGHT_FITS) ? 1 : 0;
    // For a window at row 5 with 3 rows, a border and a fitting bottom shadow the last row is 5 +
    // 3 - 1 + 1 + 1 = 9. The shadow's row and column follow the FITS bits alone, whether or not a
    // shadow is drawn.
    return {screenCell(window.absRow()) + std::max(1, screenCell(window.rows())) - 1 + b + s8,
            screenCell(window.absColumn()) + std::max(1, screenCell(window.columns())) - 1 + b + s4};
}

void drawWindowBorder(TextCells& cells, ScreenWindowChannel& window, bool shadow, const AttributeEntry& entry,
                      const BorderSpec& spec)
{
    const int top = screenCell(window.absRow()), left = screenCell(window.absColumn());
    const int rows = std::clamp(screenCell(window.rows()), 1, cells.rows());
    const int columns = std::clamp(screenCell(window.columns()), 1, cells.columns());
    // The eight characters run clockwise from the top left corner: 0 corner, 1 top, 2 corner, 3
    // right, 4 corner, 5 bottom, 6 corner, 7 left.
    const std::uint8_t* c = spec.characters;

    // Two cells longer than the window is wide, for the corners; the same buffer serves the bottom
    // line later.
    std::vector<std::uint8_t> line(std::size_t(columns) + 2, c[1]);
    line.front() = c[0];
    line.back() = c[2];
    putClipped(cells, top - 1, left - 1, line, entry);
    for (int r = top; r < top + rows; ++r) {
        putClipped(cells, r, left - 1, {c[7]}, entry);
        putClipped(cells, r, left + columns, {c[3]}, entry);
    }
    std::fill(line.begin(), line.end(), c[5]);
    line.front() = c[6];
    line.back() = c[4];
    putClipped(cells, top + rows, left - 1, line, entry);

    if (shadow) {
        AttributeEntry dark;
        dark.attribute = clientFieldsConfig().displayMode == 'N' ? 7 : 8;
        const std::uint8_t bits = window.border();
        if (bits & BORDER_SHADOW_RIGHT_FITS)
            for (int r = top - 1; r <= top + rows; ++r)
                shadeClipped(cells, r, left + columns + 1, 1, dark);
        // With left 10 and 20 columns the right shadow stands in column 31. The bottom one covers
        // 10 to 31 when both fit, so they meet at the corner, and 10 to 30 otherwise.
        if (bits & BORDER_SHADOW_BOTTOM_FITS)
            shadeClipped(cells, top + rows + 1, left, columns + 1 + ((bits & BORDER_SHADOW_RIGHT_FITS) ? 1 : 0),
                         dark);
    }

    if (spec.caption.empty())
        return;
    std::vector<std::uint8_t> caption(spec.caption.begin(), spec.caption.end());
    int length = int(caption.size());
    int column = left;
    // A caption as wide as the window or wider is cut and starts at left. With left 10, 20 columns
    // and 5 characters it starts at 11 when left-aligned, 25 when right-aligned and 17 when
    // centred.
    if (length >= columns) {
        caption.resize(std::size_t(columns));
    } else if (spec.alignment < 0) {
        column = left + 1;
    } else if (spec.alignment > 0) {
        column = left + columns - length;
    } else {
        column = left + (columns - length) / 2;
    }
    // Drawn last, as it replaces part of the top line.
    putClipped(cells, top - 1, column, caption, entry);
}

int redrawWindowBorder(TextCells& cells, ScreenWindowChannel& window, int shadow, const AttributeEntry* entry,
                       const std::uint8_t* spec, std::uint32_t specLength)
{
    // A shadow can be asked for only if the window was opened with one; otherwise nothing is
    // drawn.
    if (shadow != 0 && !(window.border() & BORDER_SHADOW))
        return ERR_BAD_BORDER;
    if (!entry) {
        logMessage(0, "Window border without its attribute record (parmbAttributes)");
        return -1;
    }
    BorderSpec border = parseBorderSpec(spec, specLength);
    if (!border.valid)
        return 0;
    drawWindowBorder(cells, window, shadow != 0, *entry, border);
    return 0;
}

int openWindowArea(TextCells& cells, ScreenWindowChannel& window, int shadow, const AttributeEntry* entry,
                   const std::uint8_t* spec, std::uint32_t specLength)
{
    BorderSpec border = parseBorderSpec(spec, specLength);
    std::uint8_t bits = 0;
    // The shadow flag depends on a valid spec: without border characters, a shadow request is
    // ignored.
    if (border.valid)
        bits = shadow ? (BORDER_PRESENT | BORDER_SHADOW) : BORDER_PRESENT;
    // With column 10 and 20 columns the shadow needs column 31, and 32 < 80 leaves room for it.
    if (screenCell(window.absColumn()) + screenCell(window.columns()) + 2 < cells.columns())
        bits |= BORDER_SHADOW_RIGHT_FITS;
    if (screenCell(window.absRow()) + screenCell(window.rows()) + 2 < cells.rows())
        bits |= BORDER_SHADOW_BOTTOM_FITS;
    // Must be stored before the two corner calls, which read the border and shadow bits from the
    // window.
    window.border() = bits;
    CellPosition from = getWindowTopLeft(window), to = getWindowBottomRight(window);
    // Taken before the border is drawn, so the copy holds what was on the screen, including the
    // cells under border and shadow.
    window.saved = cells.saveRectangle(from.row, from.column, to.row, to.column);
    if (!border.valid)
        return 0;
    // A null entry is noticed only in this call; by then the flags and the saved cells are already
    // set.
    return redrawWindowBorder(cells, window, shadow, entry, spec, specLength);
}

} // namespace zq::client
