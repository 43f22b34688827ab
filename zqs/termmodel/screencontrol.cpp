/*
 * Keeps the editing, display and marking state of screen controls and paints them through the
 * hooks in one shared surface table. An edit saves the old text if needed, changes the fixed-size
 * buffer, lets validateEdit accept or undo it, then redraws. Painting either goes to the native
 * control or maps data positions to cells through scrollOffset, whose negative values mean leading
 * blanks. Because a hook may destroy the control being drawn, painting methods hold a ControlWatch
 * and test it before touching members again. Linked controls also join a ControlList, which
 * indexes them by window and row and must be told when their cells move.
 */
#include "zqs/termmodel/screencontrol.h"

#include "zqs/shared/attrtext.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/controlwatch.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsconfig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace zq::term {

namespace {

// Any hook may be unset, so the code below tests each one before calling it.
ControlSurface g_surface;
ZQ_HOOK_TABLE(ControlSurface, g_surface, ZQ_HOOK(window), ZQ_HOOK(writeText), ZQ_HOOK(paintAttribute), ZQ_HOOK(writeLines),
              ZQ_HOOK(readCells), ZQ_HOOK(readAttribute), ZQ_HOOK(moveCursor), ZQ_HOOK(beep), ZQ_HOOK(scrollUp),
              ZQ_HOOK(writeClipboard), ZQ_HOOK(createNative), ZQ_HOOK(screenWindowOf), ZQ_HOOK(consoleMode));
ControlList* g_currentList = nullptr;
// Not owned. The ScreenControl destructor clears it when the current field goes away, so it does
// not outlive the control it names.
ScreenControl* g_currentField = nullptr;
// The terminal's clipboard buffer: the text last copied from a field.
std::string g_clipboardBuffer;

constexpr std::uint32_t INVISIBLE_TO_BACKGROUND_MASK = 0xF;
// Bits of the normal word a marked word keeps: all but the colour nibbles,
// the system-colour flags and the explicit-colour flags.
constexpr std::uint32_t MARK_KEEPS_BITS = 0xFFCFCF00;
constexpr std::uint32_t SYSTEM_HIGHLIGHT_PAIR = 0x3400;

float boundCell(float value, float low)
{
    // NaN would pass through std::clamp unchanged, since its comparisons are all false, and
    // converting it to int later is undefined. Infinities also become the low bound here, not the
    // maximum.
    if (!std::isfinite(value))
        return low;
    return std::clamp(value, low, MAX_CONTROL_CELLS);
}

// Drops the fraction: a display length of 10.9 gives 10 whole cells.
int wholeCells(float value) { return int(value); }

std::string blanks(int n) { return std::string(std::size_t(std::max(n, 0)), ' '); }

} // namespace

// Replaces the whole table, so a hook left unset in the new surface is gone even if the old one
// had it.
void setControlSurface(const ControlSurface& surface) { g_surface = surface; }
const ControlSurface& controlSurface() { return g_surface; }

// The constructor runs this on its own copy of the spec before reading any field, so buffer sizes
// and cell arithmetic start from finite, bounded values.
void boundControlSpec(ControlSpec& s)
{
    s.row = boundCell(s.row, 0);
    s.column = boundCell(s.column, 0);
    s.width = boundCell(s.width, 0);
    s.height = boundCell(s.height, 0);
    s.displayLength = boundCell(s.displayLength, 0);
    s.datalen = std::clamp(s.datalen, 0, MAX_CONTROL_DATA);
    // -1 and 0 both mean no hot key here. setHotKey folds them the same way, so its comparison
    // with the stored key works.
    if (s.hotKey == -1)
        s.hotKey = 0;
}

// ---- data buffers ---------------------------------------------------------

FieldData::FieldData(std::int32_t capacity) : m_bytes(std::size_t(std::clamp(capacity, 0, MAX_CONTROL_DATA)), ' ') {}

// The length can never pass the capacity; a larger request is cut without an error.
void FieldData::setLength(std::int32_t n) { m_length = std::clamp(n, 0, capacity()); }

// Blanks the whole buffer before copying, so the bytes behind the text are spaces and displayData
// may read past the length. For the same reason text must not point into this buffer. With
// capacity 5, "abcdefg" and count 7 leave "abcde" and length 5; a null text with count 3 leaves
// three blanks and length 3.
void FieldData::assign(const char* text, std::int32_t count)
{
    count = std::clamp(count, 0, capacity());
    std::fill(m_bytes.begin(), m_bytes.end(), ' ');
    if (text && count > 0)
        std::memcpy(m_bytes.data(), text, std::size_t(count));
    m_length = count;
}

// Only computes a length; the bytes stay as they are. "AB" followed by a space and a zero byte,
// length 4, gives 2. Text made only of such bytes gives 0.
std::int32_t trimmedLength(const char* bytes, std::int32_t length)
{
    while (length > 0) {
        const auto c = static_cast<unsigned char>(bytes[length - 1]);
        if (c == 0 || c == 5 || (c >= 8 && c <= 13) || c == 27 || c == 32)
            --length;
        else
            break;
    }
    return length;
}

// RIGHT wins when both flags are set. Buttons and text controls have their own alignment values,
// and for buttons 0 is the centred one. Grids, lists and combos get 0 whatever the flags say.
std::int32_t alignmentFor(std::uint32_t controlFlags, std::int32_t controlType)
{
    const bool right = (controlFlags & controlflag::RIGHT) != 0;
    const bool centre = (controlFlags & controlflag::CENTRED) != 0;
    switch (controlType) {
    case CONTROL_TEXT_OUTPUT:
    case CONTROL_TEXT:
        return right ? ALIGN_RIGHT : centre ? TEXT_ALIGN_CENTRE : ALIGN_LEFT;
    case CONTROL_BUTTON:
        return right ? BUTTON_ALIGN_RIGHT : centre ? 0 : BUTTON_ALIGN_LEFT;
    case CONTROL_GRID:
    case CONTROL_LIST:
    case CONTROL_COMBO:
        return 0;
    default:
        return right ? ALIGN_RIGHT : centre ? ALIGN_CENTRE : ALIGN_LEFT;
    }
}

bool controlTypesCompatible(std::int32_t a, std::int32_t b)
{
    auto text = [](std::int32_t t) { return t == CONTROL_TEXT_OUTPUT || t == CONTROL_TEXT; };
    return a == b || (text(a) && text(b));
}

// Ranges are half open, so neighbours that only touch do not overlap: row 2 with height 1 misses
// row 3. An extent below 1 counts as a whole cell, so heights of 0.5 at rows 2 and 2.8 do overlap.
bool cellsOverlap(float row1, float column1, float width1, float height1, float row2, float column2, float width2,
                  float height2)
{
    auto extent = [](float v) { return v < 1 ? 1.0f : v; };
    const bool rows = std::max(row1, row2) < std::min(row1 + extent(height1), row2 + extent(height2));
    const bool columns = std::max(column1, column2) < std::min(column1 + extent(width1), column2 + extent(width2));
    return rows && columns;
}

ScreenControl* currentFieldControl() { return g_currentField; }
void setCurrentFieldControl(ScreenControl* control) { g_currentField = control; }
ControlList* currentControlList() { return g_currentList; }
void setCurrentControlList(ControlList* list) { g_currentList = list; }

// ---- ScreenControl ---------------------------------------------------------

ScreenControl::ScreenControl(ControlSpec spec) : data(0)
{
    noteControlMade(this);
    boundControlSpec(spec);
    // Outside GUI console mode only controls drawn on the character screen
    // exist.
    ZQ_ASSERT(!g_surface.consoleMode || g_surface.consoleMode() || spec.commandMode);
    hotKey = spec.hotKey;
    screenWindow = spec.screenWindow;
    channel = spec.channel;
    screenNum = spec.screenNum;
    row = spec.row;
    column = spec.column;
    width = spec.width;
    height = spec.height;
    displayLength = spec.displayLength;
    datalen = spec.datalen;
    controlType = spec.controlType;
    // Made from the bounded datalen, so capacity and datalen start out equal. takeData keeps them
    // equal when the buffer is replaced.
    data = FieldData(spec.datalen);
    alignment = spec.alignment;
    group = spec.group;
    textPiece = spec.textPiece;
    commandMode = spec.commandMode;
    noWrap = spec.noWrap;
}

ScreenControl::~ScreenControl()
{
    noteControlGone(this);
    if (g_currentField == this)
        g_currentField = nullptr;
    // The member is cleared before the view is destroyed, so anything that reaches this control
    // during destroyControl finds no native control to use.
    if (NativeView* view = nativeControl) {
        nativeControl = nullptr;
        view->destroyControl();
    }
    detachFromChain();
    delete preEditCopy;
}

// An unset consoleMode hook counts as character mode. In GUI mode only command mode controls are
// drawn on cells.
bool ScreenControl::drawsOnCells() const
{
    if (nativeControl || controlType == CONTROL_HIDDEN)
        return false;
    return commandMode || !g_surface.consoleMode || !g_surface.consoleMode();
}

// Without a window hook the default facts are returned; callers that divide or wrap by the column
// count must allow for zero.
WindowFacts ScreenControl::windowFacts() const
{
    WindowFacts facts;
    if (g_surface.window)
        g_surface.window(channel, facts);
    return facts;
}

// Cuts the chain in two and does not join the neighbours: taking B out of A-B-C leaves A and C
// separate. The former follower is returned so that the caller can still reach the rest.
ScreenControl* ScreenControl::detachFromChain()
{
    ScreenControl* former = next;
    if (previous)
        previous->next = nullptr;
    if (next)
        next->previous = nullptr;
    previous = next = nullptr;
    return former;
}

// Followers of other come along with it. It should be the head of a separate chain: its previous
// link is overwritten without informing a former predecessor, and appending a member of this same
// chain would close a loop.
void ScreenControl::appendLinked(ScreenControl* other)
{
    if (!other || other == this)
        return;
    ScreenControl* last = this;
    while (last->next)
        last = last->next;
    last->next = other;
    other->previous = last;
}

void ScreenControl::replaceInChain(ScreenControl* other)
{
    if (!other || other == this)
        return;
    // Must come before the neighbours are read. If other is this control's own neighbour, reading
    // first would later link other to itself.
    other->detachFromChain();
    ScreenControl* before = previous;
    ScreenControl* after = next;
    detachFromChain();
    if (before) {
        before->next = other;
        other->previous = before;
    }
    if (after) {
        after->previous = other;
        other->next = after;
    }
}

// ---- editing ----------------------------------------------------------------

void ScreenControl::takePreEditCopy()
{
    // An existing copy is kept, so the copy shows the text before the first change of an edit.
    // deleteRange depends on this: it moves bytes and then calls truncateData, which asks for a
    // copy again.
    if ((flags & SELECT_FIELD) && (flags & EDITABLE) && !preEditCopy) {
        preEditCopy = new FieldData(data.capacity());
        preEditCopy->assign(data.bytes(), data.length());
    }
}

// With "abcdef" in a large enough buffer, "XY" at position 2 gives "abXYef" when overwriting and
// "abXYcdef" when inserting. Text that does not fit is cut, and the call still returns true. False
// means the field was locked or validateEdit refused the result.
bool ScreenControl::insertData(const char* text, int count, int position, bool overwrite, bool redisplay)
{
    if (editLocked())
        return false;
    const int capacity = data.capacity();
    const int oldLength = data.length();
    position = std::clamp(position, 0, capacity);
    count = std::clamp(count, 0, capacity - position);
    takePreEditCopy();
    char* bytes = data.bytes();
    if (overwrite) {
        if (count > 0)
            std::memcpy(bytes + position, text, std::size_t(count));
        data.setLength(std::max(data.length(), position + count));
    } else {
        // Insertion may only use the room behind the current text: capacity 8 and length 6 admit
        // two more bytes. Existing text is therefore never pushed off the end.
        count = std::min(count, capacity - data.length());
        // Moves the rest of the buffer, not just the text, so the blanks behind the text move too.
        // With capacity 10, position 2 and count 3, five bytes go from 2 to 5, and the three that
        // drop off lie behind the text.
        const int moved = capacity - position - count;
        if (moved > 0)
            std::memmove(bytes + position + count, bytes + position, std::size_t(moved));
        if (count > 0)
            std::memcpy(bytes + position, text, std::size_t(count));
        data.setLength(data.length() + count);
    }
    if (validateEdit() != 0)
        return false;
    // Only the inserted text and what moved right behind it changed.
    if (redisplay && !displayDataRange(position, overwrite ? position + count : std::max(oldLength, data.length())))
        displayData();
    return true;
}

// Returns false when the length does not change, without drawing anything. The bytes from the new
// length to the capacity are blanked, which deleteRange needs to clear what its move left behind.
bool ScreenControl::truncateData(int newLength)
{
    if (editLocked())
        return false;
    newLength = std::clamp(newLength, 0, data.capacity());
    if (newLength == data.length())
        return false;
    takePreEditCopy();
    std::fill(data.bytes() + newLength, data.bytes() + data.capacity(), ' ');
    data.setLength(newLength);
    if (validateEdit() != 0)
        return false;
    displayData();
    return true;
}

bool ScreenControl::deleteRange(int start, int end)
{
    if (editLocked())
        return false;
    // The range is half open and its end is cut to the text length; an empty range or a negative
    // start is refused.
    end = std::min(end, data.length());
    ZQ_ASSERT(start <= end);
    if (start >= end || start < 0)
        return false;
    takePreEditCopy();
    char* bytes = data.bytes();
    // Closes the gap but leaves a stale copy at the end: deleting 1 to 3 from "abcdef" gives
    // "adefef" at first. The truncateData call then blanks from position 4, validates and redraws.
    std::memmove(bytes + start, bytes + end, std::size_t(data.capacity() - end));
    return truncateData(data.length() - (end - start));
}

// Only an editable selection field with a native combo box is checked: its text must begin some
// item, or the saved copy is put back and -1 returned. Empty text passes, so a field can be
// cleared. The copy is dropped in either case, so the next edit saves a fresh one.
int ScreenControl::validateEdit()
{
    int result = 0;
    if ((flags & SELECT_FIELD) && (flags & EDITABLE) && data.length() > 0 && nativeControl &&
        nativeControl->controlType() == CONTROL_COMBO && !nativeControl->hasItemStartingWith(data.text())) {
        if (preEditCopy)
            data.assign(preEditCopy->bytes(), preEditCopy->length());
        if (g_surface.beep)
            g_surface.beep();
        result = -1;
    }
    delete preEditCopy;
    preEditCopy = nullptr;
    return result;
}

void ScreenControl::setHotKey(int key)
{
    if (key == -1)
        key = 0;
    if (key == hotKey)
        return;
    hotKey = key;
    if (nativeControl)
        nativeControl->refreshState();
}

// Replaces the text without validating or redrawing; the caller displays it when ready.
void ScreenControl::setData(const char* text, int count) { data.assign(text, count); }

void ScreenControl::takeData(FieldData&& other)
{
    data = std::move(other);
    // Mark limits and the scroll indicator test use datalen, so it must follow the new buffer's
    // capacity.
    datalen = data.capacity();
}

// ---- display ----------------------------------------------------------------

int ScreenControl::displayData()
{
    if (!visible)
        return 0;
    // Layout markers are shown, and from now on kept, as blanks.
    char* bytes = data.bytes();
    // The scan covers the buffer beyond the text length but ends at the first zero byte.
    for (int i = 0; i < data.capacity() && bytes[i]; ++i)
        if (bytes[i] == char(LAYOUT_GAP) || bytes[i] == char(LAYOUT_RIGHT))
            bytes[i] = ' ';
    if (nativeControl)
        return nativeControl->displayText(data.bytes(), data.length());
    if (!drawsOnCells())
        return 0;
    const int shown = wholeCells(displayLength);
    // Padding is applied only while the field is not being edited. With 10 cells and 4 bytes of
    // text, right alignment pads 6 and centring pads 3, stored below as scroll offsets -6 and -3.
    // A text that fills the cells gets no padding and keeps its positive offset.
    const int free = std::max(0, shown - data.length());
    int pad = 0;
    if (!editing)
        pad = alignment == ALIGN_RIGHT ? free : alignment == ALIGN_CENTRE ? free / 2 : 0;
    const int wanted = pad != 0 ? -pad : scrollOffset < 0 ? 0 : scrollOffset;
    // Drawing may take this control with its window (see ControlWatch).
    const ControlWatch self(this);
    // The marked cells are returned to normal under the old offset, as paintAttribute maps
    // positions through it. The nested call computes the same wanted offset and goes straight on
    // to paint, so the recursion is one level deep.
    if (wanted != scrollOffset) {
        repaintMarked(false);
        scrollOffset = wanted;
        displayData();
        if (self)
            repaintMarked(true);
        return 0;
    }
    // A negative offset becomes leading blanks, a positive one skips bytes. With 10 cells,
    // capacity 25, 25 bytes of text and offset 20, start is 20 and the count is cut from 10 to 5
    // so the read stays inside the buffer.
    const int leading = std::min(std::max(-scrollOffset, 0), shown);
    const int start = std::min(std::max(scrollOffset, 0), data.capacity());
    int count = std::min(data.length(), shown - leading);
    count = std::clamp(count, 0, data.capacity() - start);
    paintText(data.bytes() + start, count, leading);
    if (self)
        paintScrollIndicators();
    return 0;
}

// False means nothing was drawn and the caller must use displayData instead. An invisible control
// returns true, because there is nothing to draw.
bool ScreenControl::displayDataRange(int from, int to)
{
    if (!visible)
        return true;
    const int shown = wholeCells(displayLength);
    // A scrolled, aligned or native display is drawn again as a whole.
    if (nativeControl || !drawsOnCells() || scrollOffset != 0 || data.length() > shown || shown < datalen ||
        (!editing && alignment != ALIGN_LEFT))
        return false;
    from = std::clamp(from, 0, shown);
    to = std::clamp(to, from, shown);
    char* bytes = data.bytes();
    // Splits the range into text and trailing blanks: for 3 to 8 with a text length of 5, cells 3
    // and 4 get text and cells 5 to 7 are cleared.
    const int textEnd = std::clamp(data.length(), from, to);
    for (int i = from; i < textEnd; ++i)
        if (bytes[i] == char(LAYOUT_GAP) || bytes[i] == char(LAYOUT_RIGHT))
            bytes[i] = ' ';
    const ControlWatch self(this);
    writeCells(from, bytes + from, textEnd - from);
    if (self)
        writeCells(textEnd, blanks(to - textEnd).data(), to - textEnd);
    return true;
}

void ScreenControl::writeCells(int offset, const char* bytes, int count)
{
    if (count <= 0 || !g_surface.writeText)
        return;
    // Offsets wrap at the control's own width: with width 20, offset 45 is two rows down and five
    // columns in. The minimum of 1 prevents a division by zero.
    const int across = std::max(1, wholeCells(width));
    g_surface.writeText(channel, row + float(offset / across), column + float(offset % across), bytes, count, hotKey);
}

// The three writes together cover the whole display length, so old text is overwritten. With 10
// cells, 3 leading and 4 of text, the last 3 are blanked.
void ScreenControl::paintText(const char* text, int count, int leading)
{
    if (!drawsOnCells())
        return;
    const int shown = wholeCells(displayLength);
    ZQ_ASSERT(leading + count <= shown);
    const ControlWatch self(this);
    writeCells(0, blanks(leading).data(), leading);
    if (self)
        writeCells(leading, text, count);
    if (self)
        writeCells(leading + count, blanks(shown - leading - count).data(), shown - leading - count);
}

// The indicators lie outside the field, one cell before it and one behind it, and a blank is
// written there when there is nothing to scroll to. A field that can show all its data has none.
void ScreenControl::paintScrollIndicators()
{
    const int shown = wholeCells(displayLength);
    if (shown >= datalen || !drawsOnCells() || !g_surface.readCells || !g_surface.writeText)
        return;
    const WindowFacts facts = windowFacts();
    // Reads the cell first and writes only on a difference, so an unchanged indicator causes no
    // output.
    auto rewrite = [&](float r, float c, char wanted) {
        const std::string now = g_surface.readCells(channel, r, c, 1);
        if (now.empty() || now[0] != wanted)
            g_surface.writeText(channel, r, c, &wanted, 1, hotKey);
    };
    const ControlWatch self(this);
    if (column > 0)
        rewrite(row, column - 1, scrollOffset > 0 ? char(CELL_SCROLL_LEFT) : ' ');
    if (!self)
        return;
    const int across = facts.columns;
    if (across <= 0)
        return;
    // Finds the cell behind the last shown one, wrapping at the window width: with 80 columns,
    // column 5 and 90 cells shown, it is one row down at column 15.
    float r = float(wholeCells(row) + shown / across);
    float c = column + float(shown % across);
    if (c >= float(across) || r >= float(facts.rows))
        return;
    const std::string there = g_surface.readCells(channel, r, c, 1);
    // The step over a placeholder can leave the window, hence the second column test below.
    if (!there.empty() && static_cast<std::uint8_t>(there[0]) == CELL_PLACEHOLDER)
        c += 2;
    if (c >= float(across))
        return;
    // With 25 bytes of text and 10 cells, offset 14 still hides one byte and shows the indicator;
    // offset 15 reaches the end and blanks it.
    rewrite(r, c, shown < data.length() - scrollOffset ? char(CELL_SCROLL_RIGHT) : ' ');
}

void ScreenControl::setScrollOffset(int n)
{
    if (n == scrollOffset)
        return;
    const ControlWatch self(this);
    // Marks must be removed before the offset changes, because afterwards the same data positions
    // map to other cells and the old highlight would stay behind.
    repaintMarked(false);
    scrollOffset = n;
    displayData();
    if (self)
        repaintMarked(true);
}

void ScreenControl::setCursorPosition(int position)
{
    cursorPosition = position;
    if (controlType == CONTROL_HIDDEN)
        return;
    if (nativeControl) {
        nativeControl->setInsertionPoint(position);
        return;
    }
    const int shown = wholeCells(displayLength);
    // Scrolls just far enough to show the cursor. With 10 cells, datalen 30 and position 12, the
    // offset becomes 3 and the cursor sits on the last cell. At position 30, or when right
    // aligned, the extra 1 is left out and the cursor stands just behind the last cell.
    if (position < scrollOffset)
        setScrollOffset(position);
    else if (position >= scrollOffset + shown)
        setScrollOffset(position - shown + (position < datalen && alignment != ALIGN_RIGHT ? 1 : 0));
    const CellPoint cell = cellOfDataPosition(position);
    if (g_surface.moveCursor && drawsOnCells())
        g_surface.moveCursor(channel, cell.row, cell.column);
}

CellPoint ScreenControl::cellOfDataPosition(int position) const
{
    const int shown = wholeCells(displayLength);
    const int offset = std::max(0, std::min(position - scrollOffset, shown));
    CellPoint cell{row, column + float(offset)};
    const float across = float(windowFacts().columns);
    if (across <= 0)
        return cell;
    // Wraps at the window width: with 80 columns, column 85 becomes column 5 of the next row.
    // Column 80 wraps to 0 as well, except for the position behind the last shown cell, which
    // stays at the right edge.
    while (cell.column > across || (cell.column == across && offset != shown)) {
        cell.column -= across;
        cell.row += 1;
    }
    return cell;
}

// Counts width cells to a row, as writeCells does, then adds the scroll offset. With an offset of
// -6 the seventh cell gives index 0 and the padding gives negative values. The result is not
// bounded, so callers must check it.
int ScreenControl::dataIndexOfCell(float r, float c) const
{
    return int((r - row) * width + (c - column)) + scrollOffset;
}

// ---- attributes -------------------------------------------------------------

void ScreenControl::setAttribute(const AttributeEntry& entry)
{
    normalAttribute = entry;
    // Invisible text gets the same attribute marked or not, so marking does not reveal it.
    if (entry.attribute & ATTRIBUTE_INVISIBLE) {
        markedAttribute = entry;
        return;
    }
    const FieldsConfig& config = client::clientFieldsConfig();
    switch (config.dataHighlightMode) {
    case 0:
    case 3: {
        const std::uint32_t w = entry.attribute;
        markedAttribute = entry;
        // Swaps the two colour nibbles, so 0x17 becomes 0x71. The explicit colours are cleared
        // below because they belong to the unswapped pair.
        markedAttribute.attribute = ((w & 0xF) << 4) | ((w >> 4) & 0xF);
        markedAttribute.foreground = 0;
        markedAttribute.background = 0;
        break;
    }
    case 1:
        markedAttribute = config.fieldHelp[2];
        break;
    case 2:
        markedAttribute = entry;
        markedAttribute.attribute = SYSTEM_HIGHLIGHT_PAIR;
        markedAttribute.foreground = 0;
        markedAttribute.background = 0;
        break;
    default:
        break;
    }
    // The swap and the system pair rebuild the word from colours alone; this brings back the
    // normal word's other bits.
    markedAttribute.attribute |= entry.attribute & MARK_KEEPS_BITS;
}

// Takes data positions in either order and paints only those now shown. With offset 5 and 10
// cells, the range 0 to 8 paints three cells starting at position 5.
void ScreenControl::paintAttribute(int a, int b, AttributeEntry entry)
{
    if (!visible || !drawsOnCells() || !g_surface.paintAttribute)
        return;
    const int shown = wholeCells(displayLength);
    const int low = std::max(std::min(a, b), scrollOffset);
    const int high = std::min(std::max(a, b), scrollOffset + shown);
    if (low >= high)
        return;
    // Uses the background nibble for both colours, so 0x21 becomes 0x22 and the text blends in.
    // Bits above the low byte are dropped.
    if (entry.attribute & ATTRIBUTE_INVISIBLE)
        entry.attribute = ((entry.attribute >> 4) & INVISIBLE_TO_BACKGROUND_MASK) * 0x11;
    const CellPoint cell = cellOfDataPosition(low);
    g_surface.paintAttribute(channel, cell.row, cell.column, high - low, entry, hotKey);
}

void ScreenControl::applyAttributes(const AttributeEntry& entry)
{
    if (!visible)
        return;
    // Followers are handled before this control. An invisible control returns above, so the walk
    // does not go past it.
    if (next)
        next->applyAttributes(entry);
    setAttribute(entry);
    if (nativeControl)
        nativeControl->applyAttributes(entry, windowFacts().attribute);
    else
        paintAttribute(scrollOffset, scrollOffset + wholeCells(displayLength), entry);
}

void ScreenControl::takeFieldAttribute(FieldRecord& field, const AttributeEntry& candidate, bool commandModeRead)
{
    // The attribute is settled once: later calls ignore the candidate and use the one stored in
    // the field. In command mode the field takes over what the screen shows at its position.
    if (!(field.fieldFlags & fieldflag::OWN_ATTRIBUTE)) {
        AttributeEntry chosen = candidate;
        if (commandModeRead && g_surface.readAttribute)
            g_surface.readAttribute(channel, field.row, field.column, chosen);
        field.attribute = chosen;
        field.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
    }
    setAttribute(field.attribute);
}

// ---- marks --------------------------------------------------------------------

int ScreenControl::markStart() const
{
    ZQ_ASSERT(isMarked());
    // The anchor may lie behind the other end when marking ran backwards: anchor 8 and other end 3
    // give the range 3 to 8, end not included.
    const int ret = std::min(markAnchor, markOther);
    ZQ_ASSERT(ret >= 0);
    return std::max(ret, 0);
}

int ScreenControl::markEnd() const
{
    ZQ_ASSERT(isMarked());
    const int ret = std::max(markAnchor, markOther);
    ZQ_ASSERT(ret <= datalen);
    return std::min(ret, datalen);
}

// An empty or reversed range paints nothing; setSelection relies on this instead of testing each
// difference itself.
void ScreenControl::repaintRange(int a, int b, bool marked)
{
    if (a < b)
        paintAttribute(a, b, marked ? markedAttribute : normalAttribute);
}

void ScreenControl::repaintMarked(bool marked)
{
    if (isMarked())
        repaintRange(markStart(), markEnd(), marked);
}

// Equal ends clear the mark, stored as -1 in both members. On cells, only those that change state
// are painted.
void ScreenControl::setSelection(int anchor, int other, int cursor)
{
    const bool wasMarked = isMarked();
    const int oldStart = wasMarked ? markStart() : 0;
    const int oldEnd = wasMarked ? markEnd() : 0;
    if (anchor == other) {
        markAnchor = -1;
        markOther = -1;
    } else {
        markAnchor = std::clamp(anchor, 0, datalen);
        markOther = std::clamp(other, 0, datalen);
    }
    if (nativeControl) {
        nativeControl->setSelection(anchor, other);
        if (!isMarked())
            nativeControl->setInsertionPoint(cursor);
        return;
    }
    // Going from 2-8 to 5-12 returns 2-5 to normal and marks 8-12; 5-8 is not touched. When the
    // mark is cleared the new range is 0-0, so the second repaint below covers the whole old
    // range.
    const int newStart = isMarked() ? markStart() : 0;
    const int newEnd = isMarked() ? markEnd() : 0;
    // Cells leaving the range go back to normal, cells joining it are marked.
    repaintRange(oldStart, std::min(oldEnd, newStart), false);
    repaintRange(std::max(oldStart, newEnd), oldEnd, false);
    if (newStart >= newEnd)
        return;
    if (oldStart >= oldEnd) {
        repaintRange(newStart, newEnd, true);
        return;
    }
    repaintRange(newStart, std::min(newEnd, oldStart), true);
    repaintRange(std::max(newStart, oldEnd), newEnd, true);
}

// An existing mark keeps its anchor and the argument is ignored: with anchor 3, extending to 9 and
// then to 1 marks 3 to 9, then 1 to 3.
void ScreenControl::extendSelection(int anchor, int end)
{
    setSelection(isMarked() ? markAnchor : anchor, end, end);
}

// Without a mark the clipboard buffer keeps its earlier text and 0 is returned; otherwise the
// result is the clipboard hook's, or 0 if there is none.
int ScreenControl::copyMarkedText()
{
    if (!isMarked())
        return 0;
    const int start = markStart();
    const int end = std::min(markEnd(), data.capacity());
    g_clipboardBuffer.assign(data.bytes() + start, std::size_t(std::max(end - start, 0)));
    return g_surface.writeClipboard ? g_surface.writeClipboard(g_clipboardBuffer) : 0;
}

// ---- the native control ---------------------------------------------------

int ScreenControl::translateKeystroke(int position, int key)
{
    return nativeControl ? nativeControl->translateKeystroke(position, key) : position;
}

void ScreenControl::refreshNativeSelection()
{
    if (nativeControl)
        nativeControl->refreshSelection();
}

void ScreenControl::commitNativeText()
{
    if (nativeControl)
        nativeControl->commitText();
}

void ScreenControl::hideNativeControl()
{
    visible = false;
    if (NativeView* view = nativeControl) {
        nativeControl = nullptr;
        view->destroyControl();
    }
}

void ScreenControl::updateActiveState()
{
    NativeView* view = nativeControl;
    if (!view)
        return;
    const bool highlight = !protectedField;
    if (view->highlighted != highlight) {
        view->highlighted = highlight;
        view->setHighlight(highlight);
    }
    // Only records the wanted state; showActiveState is not called here and activeShown stays as
    // it was.
    view->activeWanted = !protectedField || view->isAlwaysActive();
}

void ScreenControl::showControl()
{
    if (visible)
        return;
    // Set before the hook runs, since the hook receives this control. If it returns null, the
    // control has no native view and is left to cell drawing.
    visible = true;
    if (g_surface.createNative)
        nativeControl = g_surface.createNative(*this);
    NativeView* view = nativeControl;
    if (protectedField && view) {
        view->highlighted = false;
        view->setHighlight(false);
        view->activeWanted = view->isAlwaysActive();
        if (view->activeWanted != view->activeShown) {
            view->showActiveState(view->activeWanted);
            view->activeShown = view->activeWanted;
        }
    }
}

void ScreenControl::setToolTip(const std::string& escapedText)
{
    if (nativeControl)
        nativeControl->setToolTip(escapedText);
}

// ---- linked controls and the session list ----------------------------------

LinkedScreenControl::LinkedScreenControl(ControlList& list, ControlSpec spec) : ScreenControl(spec)
{
    // The base constructor must have set window, row and height by now, because push files the
    // control under them.
    list.push(this);
}

LinkedScreenControl::~LinkedScreenControl()
{
    if (m_list)
        m_list->unlink(this);
}

// Must be called after a change of row, height, window or command mode, or overlapping would look
// under the old key. unfile works after the change because it uses the key stored at filing.
void LinkedScreenControl::cellsMoved()
{
    if (!m_list)
        return;
    m_list->unfile(this);
    m_list->file(this);
}

namespace {

// A query over more rows than this walks the list instead of the index.
constexpr float MOST_INDEXED_ROWS = 64;

std::uint64_t windowKey(int screenNum, bool commandMode)
{
    // The low bit separates command mode: window 3 gives 7 with it and 6 without.
    return (std::uint64_t(std::uint32_t(screenNum)) << 1) | (commandMode ? 1u : 0u);
}

// Keys that meet (other windows folded together) only cost a comparison:
// every query checks the window and the cells again.
std::uint64_t rowKey(int screenNum, bool commandMode, long row)
{
    return (windowKey(screenNum, commandMode) << 32) ^ std::uint64_t(std::uint32_t(std::int32_t(row)));
}

long firstRow(float row) { return long(std::floor(row)); }

// Taller controls can reach a query from many rows above, so they are filed by window alone and
// every query of that window considers them.
bool isTall(const ScreenControl& c) { return c.height > 1; }

} // namespace

ControlList::~ControlList() { destroyAll(); }

void ControlList::file(LinkedScreenControl* control)
{
    control->m_filedTall = isTall(*control);
    control->m_filedUnder = control->m_filedTall ? windowKey(control->screenNum, control->commandMode)
                                                 : rowKey(control->screenNum, control->commandMode,
                                                          firstRow(control->row));
    (control->m_filedTall ? m_tall : m_byRow)[control->m_filedUnder].push_back(control);
}

void ControlList::unfile(LinkedScreenControl* control)
{
    auto& index = control->m_filedTall ? m_tall : m_byRow;
    const auto found = index.find(control->m_filedUnder);
    if (found == index.end())
        return;
    std::vector<LinkedScreenControl*>& filed = found->second;
    const auto at = std::find(filed.begin(), filed.end(), control);
    // The last entry takes the freed place, which changes the order in the bucket; overlapping
    // sorts its result, so that does not matter.
    if (at != filed.end()) {
        *at = filed.back();
        filed.pop_back();
    }
    if (filed.empty())
        index.erase(found);
}

void ControlList::push(LinkedScreenControl* control)
{
    // Order numbers grow with each push and the newest control becomes the head, so descending
    // m_order equals list order. overlapping and findAt depend on this.
    control->m_order = m_nextOrder++;
    m_members.insert(control);
    file(control);
    control->m_list = this;
    control->m_previous = nullptr;
    control->m_next = m_head;
    if (m_head)
        m_head->m_previous = control;
    m_head = control;
    ++m_count;
}

// Takes the control out of the list, the member set and the index but does not delete it. The
// control must be a member, as the count is lowered without a check.
void ControlList::unlink(LinkedScreenControl* control)
{
    m_members.erase(control);
    unfile(control);
    if (control->m_previous)
        control->m_previous->m_next = control->m_next;
    else
        m_head = control->m_next;
    if (control->m_next)
        control->m_next->m_previous = control->m_previous;
    control->m_next = control->m_previous = nullptr;
    control->m_list = nullptr;
    --m_count;
}

bool ControlList::contains(const ScreenControl* control) const { return m_members.count(control) != 0; }

// The result is newest first on both routes: the list walk has that order already and the index
// route sorts.
std::vector<LinkedScreenControl*> ControlList::overlapping(int screenNum, bool commandMode, float row, float column,
                                                          float width, float height) const
{
    std::vector<LinkedScreenControl*> out;
    auto consider = [&](LinkedScreenControl* c) {
        if (c->screenNum == screenNum && c->commandMode == commandMode &&
            cellsOverlap(row, column, width, height, c->row, c->column, c->width, c->height))
            out.push_back(c);
    };
    const float extent = height < 1 ? 1 : height;
    // Written as a negated comparison so that a NaN height also takes the list walk. A row that is
    // not finite could not be turned into index rows.
    if (!(extent <= MOST_INDEXED_ROWS) || !std::isfinite(row)) {
        for (LinkedScreenControl* c = m_head; c; c = c->m_next)
            consider(c);
        return out;
    }
    // A control of one row or less that overlaps starts on the row before
    // the rectangle at the earliest.
    for (long r = firstRow(row) - 1, last = firstRow(row + extent); r <= last; ++r)
        if (const auto found = m_byRow.find(rowKey(screenNum, commandMode, r)); found != m_byRow.end())
            for (LinkedScreenControl* c : found->second)
                consider(c);
    if (const auto found = m_tall.find(windowKey(screenNum, commandMode)); found != m_tall.end())
        for (LinkedScreenControl* c : found->second)
            consider(c);
    std::sort(out.begin(), out.end(),
              [](const LinkedScreenControl* a, const LinkedScreenControl* b) { return a->m_order > b->m_order; });
    return out;
}

// Passing the last result as after continues with the next older match; it is read here, so it
// must still exist. A probe of zero width or height skips controls that are themselves zero in
// size, though it covers one cell against the others.
LinkedScreenControl* ControlList::findAt(int screenNum, float row, float column, float width, float height,
                                         bool commandMode, LinkedScreenControl* after) const
{
    const bool zeroProbe = width == 0 || height == 0;
    for (LinkedScreenControl* c : overlapping(screenNum, commandMode, row, column, width, height)) {
        if (after && c->m_order >= after->m_order)
            continue;
        if (zeroProbe && (c->width == 0 || c->height == 0))
            continue;
        return c;
    }
    return nullptr;
}

LinkedScreenControl* ControlList::findOverlapping(const ScreenControl& control, bool commandMode,
                                                  LinkedScreenControl* after) const
{
    // The control may find itself, being a member of the list; the search then goes on behind it.
    for (LinkedScreenControl* c = findAt(control.screenNum, control.row, control.column, control.width,
                                         control.height, commandMode, after);
         c; c = findAt(control.screenNum, control.row, control.column, control.width, control.height, commandMode, c))
        if (c != &control)
            return c;
    return nullptr;
}

LinkedScreenControl* ControlList::findRadioButton(int screenNum, int group) const
{
    for (LinkedScreenControl* c = m_head; c; c = c->m_next)
        if (c->screenNum == screenNum && c->group == group && c->controlType == CONTROL_RADIO && c->nativeControl &&
            c->nativeControl->isSelected())
            return c;
    return nullptr;
}

// Returns a snapshot, which lets callers remove or refile controls while going through the result.
// The predicate must not change the list.
std::vector<LinkedScreenControl*> ControlList::collect(
    const std::function<bool(const LinkedScreenControl&)>& keep) const
{
    std::vector<LinkedScreenControl*> out;
    for (LinkedScreenControl* c = m_head; c; c = c->m_next)
        if (keep(*c))
            out.push_back(c);
    return out;
}

void ControlList::destroyAll()
{
    // Starts from the head each time and so holds no pointer across a removal. It ends only
    // because removeFromSession takes the control out of this list.
    while (m_head)
        m_head->removeFromSession();
}

void ControlList::removeWindow(int screenNum)
{
    for (LinkedScreenControl* c : collect([&](const LinkedScreenControl& x) { return x.screenNum == screenNum; }))
        c->removeFromSession();
}

void ControlList::scrollUp(int screenNum)
{
    for (LinkedScreenControl* c :
         collect([&](const LinkedScreenControl& x) { return x.screenNum == screenNum && x.commandMode; })) {
        // A control that would move above row 0 is removed: one at row 0.5 goes, one at row 1
        // moves to 0.
        if (c->row < 1) {
            c->removeFromSession();
        } else {
            c->row -= 1;
            c->cellsMoved();
        }
    }
}

void ControlList::scrollDown(int screenNum, int row)
{
    for (LinkedScreenControl* c :
         collect([&](const LinkedScreenControl& x) { return x.screenNum == screenNum && x.commandMode; })) {
        // The given row is the one that falls out. With row 24, a control at 24.5 is removed and
        // one at 23 moves to 24.
        if (int(c->row) == row) {
            c->removeFromSession();
        } else {
            c->row += 1;
            c->cellsMoved();
        }
    }
}

// ---- plain controls ---------------------------------------------------------

ScreenControl* createCaptionScreenControl(int channel, int controlType, int screenNum, float row, float column,
                                          float width, float height, int hotKey)
{
    ControlSpec spec;
    spec.channel = channel;
    spec.screenNum = screenNum;
    spec.row = row;
    spec.column = column;
    spec.width = width;
    spec.height = height;
    spec.hotKey = hotKey;
    spec.controlType = controlType;
    spec.alignment = ALIGN_CENTRE;
    auto* control = new ScreenControl(spec);
    // Set directly, without showControl, so no native control is requested. The control is in no
    // ControlList; the caller owns it.
    control->visible = true;
    return control;
}

ScreenControl* createDetachedScreenControl(int channel, int controlType, int datalen)
{
    ControlSpec spec;
    spec.channel = channel;
    spec.screenNum = channel;
    spec.width = float(datalen);
    spec.height = 1;
    spec.displayLength = float(datalen);
    spec.datalen = datalen;
    spec.controlType = controlType;
    spec.alignment = ALIGN_CENTRE;
    // Returns null when the object cannot be allocated, so callers must check. Width and display
    // length equal datalen, which keeps the data on one row.
    auto* control = new (std::nothrow) ScreenControl(spec);
    if (control)
        control->visible = true;
    return control;
}

} // namespace zq::term
