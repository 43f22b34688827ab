/*
 * Carries out numbered screen actions on the text cells and keeps the state they need between
 * calls: window channels by number and saved areas by handle. A request finds or makes a channel,
 * fills a ScreenActionArgs and passes it to performScreenAction. That first serves the actions
 * that need no text screen, then turns the position into a cell offset and works on the cells
 * inside the window's area. Work beyond the cells, such as controls, captions or the status line,
 * goes out through g_hooks. The shared state is plain globals without a lock, so calls must not
 * overlap between threads.
 */
#include "zqs/windows/screenactions.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/sizer.h"
#include "zqs/windows/textout.h"
#include "zqs/windows/textscreen.h"

#include <wx/utils.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

namespace zq::client {

namespace {

// Each use tests its hook first, so an unset one just skips that step; only the bell has a
// fallback, in ringScreenBell.
ScreenHooks g_hooks;
ZQ_HOOK_TABLE(ScreenHooks, g_hooks, ZQ_HOOK(beep, "unset: the toolkit's bell, the real one (tests count beeps)"),
              ZQ_HOOK(statusLineText), ZQ_HOOK(statusLineMode), ZQ_HOOK(displayMode), ZQ_HOOK(applicationName),
              ZQ_HOOK(savePlacements),
              ZQ_HOOK(libraryNotify),
              ZQ_HOOK(destroyLinkedControls),
              ZQ_HOOK(destroyScreenWindow), ZQ_HOOK(dropButtonsDisabled), ZQ_HOOK(scrolledUp), ZQ_HOOK(closeGuiWindow),
              ZQ_HOOK(guiCaption));
// Cells set by setScreenCells; while not null they take precedence over those of the current text
// window.
TextCells* g_cells = nullptr;
// Channels by window number. References into a std::map survive later inserts, so a channel may be
// held across calls that add windows, but not past its own erase.
std::map<int, ScreenWindowChannel> g_windows;
// Areas waiting between a save and a restore request. The map owns them until takeSavedArea moves
// one out.
std::map<int, std::unique_ptr<SavedCells>> g_savedAreas;
// Starts at 1 because storeSavedArea returns 0 for "nothing saved".
int g_nextHandle = 1;

constexpr std::uint32_t INITIAL_DEFAULT_ATTRIBUTE = 0x3007;
// The cursor of a window made for an action without one: row 23, column 0.
constexpr std::int32_t WHOLE_SCREEN_CURSOR = 0x1700;
// First argument of the libraryNotify hook; the second is a window number, or 0 from the
// library-close and shutdown actions.
constexpr int LIBRARY_CLOSE_WINDOW = 1;
constexpr int LIBRARY_NEW_PAGE = 2;
constexpr std::uint8_t FORM_FEED_BYTE = 12;
// Sizes a program may ask the sizer to keep.
constexpr int MINIMUM_CELL_LIMIT = 1000;

bool isTextAction(int action)
{
    return action == SCREEN_TEXT || action == SCREEN_TEXT_ATTRIBUTE || action == SCREEN_TEXT_CLEAR_REST;
}

// Stands in for a channel when an action names no window: its size is the whole screen and its
// attribute the terminal's default. It is built by value, so what an action changes in it is lost
// unless the caller keeps the copy.
ScreenWindowChannel wholeScreenWindow(const TextCells& cells)
{
    ScreenWindowChannel w;
    w.block.geometry[1].row = float(cells.rows());
    w.block.geometry[1].column = float(cells.columns());
    w.block.attribute = terminalDefaultAttribute();
    w.cursorPos = WHOLE_SCREEN_CURSOR;
    w.status = STATUS_FLAG_BIT;
    return w;
}

// The text of an action's data: up to its NUL, inside the data.
std::string dataText(const ScreenActionArgs& a)
{
    if (!a.data)
        return {};
    const void* end = std::memchr(a.data, 0, a.dataLength);
    std::size_t n = end ? std::size_t(static_cast<const std::uint8_t*>(end) - a.data) : a.dataLength;
    return std::string(reinterpret_cast<const char*>(a.data), n);
}

// Counted text: a 32-bit length in the sender's order, then the bytes; the
// length never reaches past the data.
int countedText(const ScreenActionArgs& a, const std::uint8_t*& bytes)
{
    bytes = nullptr;
    if (!a.data || a.dataLength < 4)
        return 0;
    std::int32_t declared = 0;
    std::memcpy(&declared, a.data, 4);
    bytes = a.data + 4;
    // The clamp runs in 64 bits so that the unsigned data length can't wrap against a negative
    // count. With 10 bytes of data a declared 50 gives 6, and a declared -3 gives 0.
    return std::clamp<std::int64_t>(declared, 0, std::int64_t(a.dataLength) - 4);
}

// Sets the window's cursor to a window-relative cell and moves the caret.
int setWindowCursor(TextCells& cells, ScreenWindowChannel& w, int row, int column)
{
    const WindowArea a = windowArea(w, cells);
    // Row and column share one integer, a byte each, so both are held to 0-255 before packing: row
    // 2, column 5 is stored as 517. positionToOffset unpacks it the same way.
    row = std::clamp(row, 0, 255);
    column = std::clamp(column, 0, 255);
    w.cursorPos = row * 256 + column;
    cells.moveCursor(a.top + row, a.left + column);
    return w.cursorPos;
}

// Turns a screen offset back into a window-relative cell. On 80 columns offset 405 is row 5,
// column 5; in a window at row 3, column 2 the cursor becomes row 2, column 3.
int cursorToOffset(TextCells& cells, ScreenWindowChannel& w, int offset)
{
    const WindowArea a = windowArea(w, cells);
    return setWindowCursor(cells, w, offset / cells.columns() - a.top, offset % cells.columns() - a.left);
}

// Cells from the offset, continuing on the following window rows and
// stopping after the window's last row: calls piece(offset, count).
template <class Piece>
void forWindowCells(TextCells& cells, ScreenWindowChannel& w, int offset, int rowEnd, int count, Piece piece)
{
    const WindowArea a = windowArea(w, cells);
    const int columns = cells.columns();
    while (count > 0 && offset >= 0 && offset < cells.cellCount()) {
        // rowEnd is the offset just past the window's part of the row. On 80 columns, with a
        // window at column 10 that is 20 wide, offset 185, rowEnd 190 and count 8 give piece(185,
        // 5), then piece(250, 3). A start at or past rowEnd gives n <= 0: nothing is passed on and
        // the walk moves to the next row.
        int n = std::min(count, rowEnd - offset);
        if (n > 0) {
            piece(offset, n);
            count -= n;
        }
        int nextRow = offset / columns + 1;
        if (nextRow > a.lastRow())
            break;
        offset = nextRow * columns + a.left;
        rowEnd = offset + a.columns;
    }
}

// Parses an optional "ASPECT=n/m" prefix, then an optional "3DFONT=" or "STATUSLINE=", and takes
// the rest as the face name. "ASPECT=4/3,3DFONT=Foo" selects Foo for 3-D cells. Returns 0, or -1
// for a malformed ratio, a name that is too long or a face the window doesn't find.
int selectFont(const std::string& text)
{
    std::string rest = text;
    static const std::string ASPECT = "ASPECT=";
    if (rest.compare(0, ASPECT.size(), ASPECT) == 0) {
        std::size_t p = ASPECT.size();
        std::size_t slash = rest.find('/', p);
        if (slash == std::string::npos)
            return -1;
        std::size_t end = slash + 1;
        while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end])))
            ++end;
        std::string first = rest.substr(p, slash - p), second = rest.substr(slash + 1, end - slash - 1);
        auto numeric = [](const std::string& s) {
            return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit((unsigned char)c); });
        };
        // The ratio is only checked for form, with a zero second number refused; its value is not
        // used further on.
        if (!numeric(first) || !numeric(second) || std::strtoul(second.c_str(), nullptr, 10) == 0)
            return -1;
        rest.erase(0, end);
        while (!rest.empty() && (rest[0] == ',' || rest[0] == ' '))
            rest.erase(0, 1);
    }
    enum { MAIN, FONT_3D, STATUS } kind = MAIN;
    if (rest.compare(0, 7, "3DFONT=") == 0) {
        kind = FONT_3D;
        rest.erase(0, 7);
    } else if (rest.compare(0, 11, "STATUSLINE=") == 0) {
        kind = STATUS;
        rest.erase(0, 11);
    }
    if (rest.size() > std::size_t(FONT_NAME_LIMIT))
        return -1;
    // An empty name and a status-line face count as success and change no font.
    if (rest.empty() || kind == STATUS)
        return 0;
    TextScreenWindow* window = currentTextScreen();
    // Without a window the name is stored unchecked and 0 is returned, so -1 for an unknown face
    // can come only when a window exists.
    if (!window) {
        (kind == MAIN ? screenMainFontName() : screen3dFontName()) = rest;
        return 0;
    }
    bool found = kind == MAIN ? window->setFont(rest) : window->set3dFont(rest);
    return found ? 0 : -1;
}

// Copies up to count cells into out as bytes, at most one row piece at a time. A cell holding 27
// is followed by the low byte of its attribute, so out can be longer than the number of cells
// read. The result is the byte count, negated when fewer than count cells were read; with nothing
// read it is 0 either way.
int readCells(TextCells& cells, ScreenWindowChannel& w, int offset, int rowEnd, int count, int capacity,
              std::string& out)
{
    out.clear();
    if (capacity < 0)
        capacity = 0;
    int read = 0;
    bool full = false;
    forWindowCells(cells, w, offset, rowEnd, count, [&](int p, int n) {
        for (int i = 0; i < n && !full; ++i) {
            if (int(out.size()) >= capacity) {
                // This ends only the copying: forWindowCells still walks the remaining rows, and
                // the flag keeps later pieces from adding to out.
                full = true;
                break;
            }
            std::uint8_t c = cells.characterAt(p + i);
            out.push_back(char(c));
            if (c == 27)
                out.push_back(char(cells.attributeAt(p + i).attribute & 0xFF));
            ++read;
        }
    });
    if (read >= count)
        return int(out.size());
    return -int(out.size());
}

// A new page of the window (a clear of its whole inside, or a form feed in
// its text) takes the controls placed on it too.
void destroyWindowControls(const ScreenWindowChannel& w)
{
    if (g_hooks.destroyLinkedControls)
        g_hooks.destroyLinkedControls(w.number());
}

// Closes a window by the first route that applies: a GUI window through its hook, a library window
// by notifying the library, otherwise a text window whose saved cells may be put back. cells may
// be null here, since this action runs before the check for a text screen.
void closeWindow(TextCells* cells, ScreenWindowChannel& w, const ScreenActionArgs& a)
{
    const bool positionZero = screenCell(a.row) == 0 && screenCell(a.column) == 0;
    // When the hook reports the window as closed, the saved cells are dropped without being drawn
    // and the later steps, linked controls included, are skipped.
    if (g_hooks.closeGuiWindow && g_hooks.closeGuiWindow(w.number(), positionZero)) {
        w.saved.reset();
        return;
    }
    if (g_hooks.destroyLinkedControls)
        g_hooks.destroyLinkedControls(w.number());
    if (w.libraryWindow()) {
        if (g_hooks.libraryNotify)
            g_hooks.libraryNotify(LIBRARY_CLOSE_WINDOW, w.number());
        return;
    }
    if (!w.saved)
        return;
    // Row 0 with column 0 asks to close without putting the old cells back; another position
    // restores them. The saved area is released in both cases.
    if (cells && (screenCell(a.row) != 0 || screenCell(a.column) != 0))
        cells->restoreRectangle(*w.saved);
    w.saved.reset();
}

} // namespace

// Truncates a position toward zero: 2.9 becomes 2 and -0.5 becomes 0. NaN and infinities give 0,
// and the limit is applied before the cast because converting a float outside the range of int is
// undefined.
int screenCell(float value)
{
    constexpr float LIMIT = 100000;
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(value, -LIMIT, LIMIT));
}

// Stays silent when either the fields configuration or the host says the session is unattended.
void ringScreenBell()
{
    if (clientFieldsConfig().unattended || host().unattended)
        return;
    if (g_hooks.beep)
        g_hooks.beep();
    else
        wxBell();
}

ScreenHooks& screenHooks()
{
    return g_hooks;
}

// May return null, when no cells were set and no text window exists; callers must test for it.
TextCells* screenCells()
{
    if (g_cells)
        return g_cells;
    TextScreenWindow* window = currentTextScreen();
    return window ? &window->cells() : nullptr;
}

void setScreenCells(TextCells* cells)
{
    g_cells = cells;
}

AttributeEntry terminalDefaultAttribute()
{
    // An entry whose three fields are all zero counts as not set. Only its attribute word is then
    // replaced; both colours stay zero.
    AttributeEntry entry = clientFieldsConfig().letterAttributes[6];
    if (entry.attribute == 0 && entry.foreground == 0 && entry.background == 0)
        entry.attribute = INITIAL_DEFAULT_ATTRIBUTE;
    return entry;
}

WindowArea windowArea(const ScreenWindowChannel& window, const TextCells& cells)
{
    WindowArea a;
    // The origin is clamped first, so at least one row and one column remain and the bounds of the
    // size clamps stay in order. On 25 rows a window of 10 rows at row 20 is cut to 5. This needs
    // a screen of at least one row and one column.
    a.top = std::clamp(screenCell(window.absRow()), 0, cells.rows() - 1);
    a.left = std::clamp(screenCell(window.absColumn()), 0, cells.columns() - 1);
    a.rows = std::clamp(screenCell(window.rows()), 1, cells.rows() - a.top);
    a.columns = std::clamp(screenCell(window.columns()), 1, cells.columns() - a.left);
    return a;
}

ScreenWindowChannel* findScreenWindow(int number)
{
    auto found = g_windows.find(number);
    return found == g_windows.end() ? nullptr : &found->second;
}

// Finds or creates the channel for the block's number. For a known window only the block is
// replaced, so the print position, cursor and saved area carry on from the previous call.
ScreenWindowChannel& receiveScreenWindow(const WindowBlock& block)
{
    auto found = g_windows.find(block.ufnbr);
    if (found != g_windows.end()) {
        found->second.block = block;
        return found->second;
    }
    ScreenWindowChannel& w = g_windows[block.ufnbr];
    w.block = block;
    if (TextCells* cells = screenCells()) {
        WindowArea a = windowArea(w, *cells);
        // A new window starts printing at its upper left cell: row 2, column 5 on 80 columns is
        // offset 165. Without a screen the position keeps its initial value.
        w.printPos = a.top * cells->columns() + a.left;
    }
    return w;
}

void removeScreenWindow(int number)
{
    g_windows.erase(number);
}

// Frees the saved areas with the windows. The handle counter is not set back, so an old handle
// doesn't at once name a newly saved area.
void clearScreenWindows()
{
    g_windows.clear();
    g_savedAreas.clear();
}

// Takes ownership of the area and returns the handle that takeSavedArea needs; a null area gives
// 0.
int storeSavedArea(std::unique_ptr<SavedCells> area)
{
    if (!area)
        return 0;
    int handle = g_nextHandle++;
    if (g_nextHandle <= 0)
        g_nextHandle = 1;
    g_savedAreas[handle] = std::move(area);
    return handle;
}

// Moves the area out and forgets its handle, so a second take with the same handle gives null.
std::unique_ptr<SavedCells> takeSavedArea(int handle)
{
    auto found = g_savedAreas.find(handle);
    if (found == g_savedAreas.end())
        return nullptr;
    std::unique_ptr<SavedCells> area = std::move(found->second);
    g_savedAreas.erase(found);
    return area;
}

// Turns a requested position into a screen offset and the end of that window row, as
// forWindowCells needs them. Row -1 with column -2 means the print position, -1 with -1 the
// window's cursor, and other values a cell relative to the window. False only when there is no
// text screen.
bool positionToOffset(ScreenWindowChannel& w, float row, float column, int& offset, int& rowEnd)
{
    TextCells* cells = screenCells();
    if (!cells)
        return false;
    const WindowArea a = windowArea(w, *cells);
    const int columns = cells->columns();
    const int windowEnd = a.lastRow() * columns + a.left + a.columns;
    const int r = screenCell(row), c = screenCell(column);
    if (r == -1 && c == -2) {
        offset = w.printPos;
        // Output that has filled the last window row is one past its last cell. In a window of 25
        // rows by 80 at the top left that is 24 * 80 + 80 = 2000. The window is scrolled only now,
        // when a position is asked for again, and printing goes on at the start of the last row.
        if (offset == windowEnd) {
            ScreenActionArgs up;
            up.action = SCREEN_SCROLL_UP;
            performScreenAction(&w, up);
            offset = a.lastRow() * columns + a.left;
        }
    } else {
        int wr = r, wc = c;
        if (r == -1 && c == -1) {
            wr = (w.cursorPos >> 8) & 0xFF;
            wc = w.cursorPos & 0xFF;
        }
        offset = (a.top * columns + a.left) + (wr * columns + wc);
    }
    // An offset at the end of a window row goes on at the next row.
    int inside = offset - (offset / columns) * columns - a.left;
    // On 80 columns, with a window at column 10 that is 20 wide, offset 190 is row 2 with inside
    // 20, so it moves to offset 250 in row 3. However far past the edge, it moves one row only. On
    // the last row it stays, rowEnd is then not beyond the offset, and forWindowCells has nothing
    // to do.
    if (inside >= a.columns && offset / columns < a.lastRow()) {
        offset = (offset / columns + 1) * columns + a.left;
        inside = 0;
    }
    rowEnd = offset - inside + a.columns;
    return true;
}

// Runs one action and returns its result, which is 0 for many of them. Without a window it works
// on a temporary channel that ends with the call, so a caller that wants the cursor or saved area
// afterwards must pass its own, as saveScreenRequest does.
int performScreenAction(ScreenWindowChannel* window, const ScreenActionArgs& a)
{
    TextCells* cells = screenCells();
    ScreenWindowChannel temporary;
    if (!window) {
        if (cells)
            temporary = wholeScreenWindow(*cells);
        window = &temporary;
    }
    ScreenWindowChannel& w = *window;

    // Actions that need no text screen.
    switch (a.action) {
    case SCREEN_BEEP:
        ringScreenBell();
        return 0;
    case SCREEN_STATUS_FLAG:
        if (screenCell(a.row) * 256 + screenCell(a.column) != 0)
            w.status |= STATUS_FLAG_BIT;
        else
            w.status &= std::uint8_t(~STATUS_FLAG_BIT);
        return 0;
    case SCREEN_FONT:
        return selectFont(dataText(a));
    case SCREEN_STATUS_TEXT: {
        std::string text = dataText(a);
        // The second argument tells an empty text (0) from a text to show (2);
        // SCREEN_STATUS_FIELDS uses the same kind of switch with 1.
        if (g_hooks.statusLineText)
            g_hooks.statusLineText(text.c_str(), text.empty() ? 0 : 2);
        return 0;
    }
    case SCREEN_STATUS_FIELDS:
        if (g_hooks.statusLineMode)
            g_hooks.statusLineMode(1);
        return 0;
    case SCREEN_RESET_WINDOW:
        w.saved.reset();
        w.printPos = 0;
        w.cursorPos = 0;
        w.attribute() = terminalDefaultAttribute();
        return 0;
    case SCREEN_LIBRARY_CLOSE:
        if (w.libraryWindow() && g_hooks.libraryNotify)
            g_hooks.libraryNotify(LIBRARY_CLOSE_WINDOW, 0);
        return 0;
    case SCREEN_DISPLAY_MODE:
        if (g_hooks.displayMode)
            g_hooks.displayMode(clientFieldsConfig().consoleMode);
        return 0;
    case SCREEN_DESTROY_CONTROLS:
        if (g_hooks.destroyLinkedControls)
            g_hooks.destroyLinkedControls(w.number());
        if (g_hooks.destroyScreenWindow)
            g_hooks.destroyScreenWindow(w.number());
        return 0;
    case SCREEN_SHUTDOWN:
        if (g_hooks.savePlacements)
            g_hooks.savePlacements();
        // Set after the placements hook has run, and whether or not any hook is set.
        keyLayerState().inputAborted = 1;
        if (w.libraryWindow() && g_hooks.libraryNotify)
            g_hooks.libraryNotify(LIBRARY_CLOSE_WINDOW, 0);
        return 0;
    case SCREEN_APPLICATION_NAME: {
        std::string name = dataText(a);
        if (g_hooks.applicationName)
            g_hooks.applicationName(name.c_str());
        return 0;
    }
    case SCREEN_MINIMUM_SIZE:
        // value2 is passed first and value second; both are limited to 0-1000.
        SizerWindow::setMinimumCellSize(std::clamp(a.value2, 0, MINIMUM_CELL_LIMIT),
                                        std::clamp(a.value, 0, MINIMUM_CELL_LIMIT));
        return 0;
    case SCREEN_FREE_SAVED:
        w.saved.reset();
        return 0;
    case SCREEN_CLOSE_WINDOW:
        closeWindow(cells, w, a);
        return 0;
    default:
        break;
    }

    // Everything else needs a text screen.
    if (!cells)
        return ERR_TERMINAL_NOT_AVAILABLE;
    // The 3-D look follows the fields configuration last received.
    cells->setSunkenFields(clientFieldsConfig().fields3D != 0);
    if (w.libraryWindow() && (a.action == SCREEN_CLEAR || isTextAction(a.action))) {
        // The library draws the window: a clear, or a form feed in its
        // output (NEWPAGE), is a new page there; its text is not ours to draw.
        const bool formFeed = a.data && std::memchr(a.data, FORM_FEED_BYTE, a.dataLength) != nullptr;
        // Text without a form feed for a library window ends here too, with no cells changed and
        // no notice sent.
        if ((a.action == SCREEN_CLEAR || formFeed) && g_hooks.libraryNotify)
            g_hooks.libraryNotify(LIBRARY_NEW_PAGE, w.number());
        return 0;
    }

    int offset = 0, rowEnd = 0;
    // Odd action numbers carry a position. For even ones offset stays 0, so row and column below
    // are 0 and must not be read as a requested cell.
    if ((a.action & 1) && !positionToOffset(w, a.row, a.column, offset, rowEnd))
        return 0;
    const int columns = cells->columns();
    const int row = offset / columns, column = offset % columns;
    const WindowArea area = windowArea(w, *cells);

    switch (a.action) {
    case SCREEN_PUT_CHAR: {
        cells->putCharAt(row, column, std::uint8_t(a.value));
        int wr = row - area.top, wc = column - area.left + 1;
        // After the last window column the cursor goes to column 0 of the next row: in a window 10
        // wide, a character at row 2, column 9 leaves it at row 3, column 0. On the last row it
        // returns to column 0 of that row, without a scroll.
        if (wc >= area.columns) {
            wc = 0;
            wr = std::min(wr + 1, area.rows - 1);
        }
        return setWindowCursor(*cells, w, wr, wc);
    }
    case SCREEN_CURSOR_REPORT: {
        // Reports the caret's place on the screen, not the window-relative cursorPos.
        CellPosition at = cells->cursor();
        return at.row * 256 + at.column;
    }
    case SCREEN_SCROLL_UP:
        // A window of one row is left as it is, and the scrolledUp hook is then not called either.
        if (area.rows > 1) {
            cells->scrollUp(1, area.top, area.left, area.lastRow(), area.lastColumn());
            if (g_hooks.scrolledUp)
                g_hooks.scrolledUp(w.number());
        }
        return 0;
    case SCREEN_SCROLL_DOWN:
        if (area.rows > 1)
            cells->scrollDown(1, area.top, area.left, area.lastRow(), area.lastColumn());
        return 0;
    case SCREEN_CURSOR_SHAPE:
        cells->setCursorShape(std::uint32_t(clientFieldsConfig().cursorShape));
        return 0;
    case SCREEN_MOVE_CURSOR:
        return cursorToOffset(*cells, w, offset);
    case SCREEN_CLEAR_ALL:
        // The default attribute is refreshed before the clear, so that the clear runs with the
        // current configuration's default in place.
        cells->setDefaultAttribute(terminalDefaultAttribute());
        cells->clearScreen();
        if (g_hooks.destroyLinkedControls)
            g_hooks.destroyLinkedControls(-1);
        return cursorToOffset(*cells, w, offset);
    case SCREEN_LINE_DRAW:
        if (TextScreenWindow* window = currentTextScreen()) {
            window->setLineDrawStyle(clientFieldsConfig().lineDrawKind);
            window->loadLineDrawBitmaps();
        }
        return 0;
    case SCREEN_CLEAR:
        // A value of 0 or more gives the rectangle itself in screen cells, with corners packed as
        // row * 256 + column: 0x0205 is row 2, column 5. Only a negative value clears the window's
        // own area, and only that counts as a new page that removes its controls.
        if (a.value >= 0) {
            cells->clearRectangle((a.value >> 8) & 0xFF, a.value & 0xFF, (a.value2 >> 8) & 0xFF, a.value2 & 0xFF,
                                  w.attribute());
        } else {
            cells->clearRectangle(area.top, area.left, area.lastRow(), area.lastColumn(), w.attribute());
            destroyWindowControls(w);
        }
        return cursorToOffset(*cells, w, offset);
    case SCREEN_FILL_CHAR:
        forWindowCells(*cells, w, offset, rowEnd, a.value, [&](int p, int n) {
            cells->fillCells(p / columns, p % columns, n, std::uint8_t(a.value2), nullptr);
        });
        return 0;
    case SCREEN_SET_ATTRIBUTE:
        if (!a.attribute) {
            logMessage(0, "Screen action %d without its attribute record (parmbAttributes)", a.action);
            return 0;
        }
        forWindowCells(*cells, w, offset, rowEnd, a.value, [&](int p, int n) {
            cells->setSpanAttribute(p / columns, p % columns, n, *a.attribute, a.clickCode);
        });
        return 0;
    case SCREEN_COUNTED_TEXT:
    case SCREEN_COUNTED_TEXT_ATTRIBUTE: {
        const std::uint8_t* bytes = nullptr;
        int length = countedText(a, bytes);
        bool newPage = false;
        writeScreenText(*cells, w, a.action, a.value, a.attribute, bytes, length, offset, rowEnd, a.clickCode,
                        &newPage);
        // writeScreenText reports a new page through the flag, and the controls are removed only
        // after the text is written.
        if (newPage)
            destroyWindowControls(w);
        return 0;
    }
    case SCREEN_TEXT:
    case SCREEN_TEXT_ATTRIBUTE:
    case SCREEN_TEXT_CLEAR_REST: {
        std::string text = dataText(a);
        bool newPage = false;
        writeScreenText(*cells, w, a.action, a.value, a.attribute, reinterpret_cast<const std::uint8_t*>(text.data()),
                        int(text.size()), offset, rowEnd, a.clickCode, &newPage);
        if (newPage)
            destroyWindowControls(w);
        return 0;
    }
    case SCREEN_READ_CELLS: {
        std::string local;
        // Callers that want only the result may leave cellsRead null; the bytes then go to a local
        // string.
        return readCells(*cells, w, offset, rowEnd, a.value, a.value2, a.cellsRead ? *a.cellsRead : local);
    }
    case SCREEN_DELETE_CHAR:
        cells->deleteFieldChar(row, column, area.left, area.lastColumn(), a.value);
        return 0;
    case SCREEN_INSERT_CHAR:
        cells->insertFieldChar(row, column, area.left, area.lastColumn(), a.value + 1);
        return 0;
    case SCREEN_DISABLE_DROP_BUTTONS:
        if (g_hooks.dropButtonsDisabled && g_hooks.dropButtonsDisabled())
            cells->disableDropButtons();
        return 0;
    case SCREEN_DROP_BUTTON:
        if (!a.attribute) {
            logMessage(0, "Screen action %d without its attribute record (parmbAttributes)", a.action);
            return 0;
        }
        cells->placeDropButton(row, column, *a.attribute, a.clickCode);
        return 0;
    case SCREEN_READ_ATTRIBUTE:
        // cellAttribute is read only when the caller gave somewhere to put it.
        if (a.attributeOut)
            *a.attributeOut = cells->cellAttribute(row, column);
        return 0;
    case SCREEN_SHOW_CARET:
        cells->showCaret(true);
        return 0;
    case SCREEN_HIDE_CARET:
        cells->showCaret(false);
        return 0;
    case SCREEN_SAVE: {
        // The snapshot comes first, so it holds the last row as it was before the nested action
        // writes the blank there. That call gets the same channel and leaves w.saved alone.
        w.saved = cells->saveScreen();
        ScreenActionArgs blank;
        blank.action = SCREEN_TEXT;
        blank.row = float(area.rows - 1);
        blank.column = 0;
        blank.value = columns;
        static const std::uint8_t ONE_BLANK[2] = {' ', 0};
        blank.data = ONE_BLANK;
        blank.dataLength = 2;
        performScreenAction(&w, blank);
        return 0;
    }
    case SCREEN_RESTORE:
        if (w.saved) {
            cells->restoreScreen(*w.saved);
            w.saved.reset();
        }
        return 0;
    case SCREEN_OPEN_WINDOW:
        return openWindowArea(*cells, w, a.value, a.attribute, a.data, a.dataLength);
    case SCREEN_REDRAW_BORDER:
        if (g_hooks.guiCaption) {
            const BorderSpec border = parseBorderSpec(a.data, a.dataLength);
            std::string caption = border.caption;
            // The alignment travels as the caption's first character, '<' for negative and '>' for
            // positive: "Help" with -1 becomes "<Help". If the hook returns false, the border is
            // drawn in cells below from the original data.
            if (border.alignment != 0)
                caption.insert(0, 1, border.alignment < 0 ? '<' : '>');
            if (g_hooks.guiCaption(w.number(), w.borderChar(), caption.c_str(), a.attribute))
                return 0;
        }
        return redrawWindowBorder(*cells, w, a.value, a.attribute, a.data, a.dataLength);
    default:
        logMessage(0, "INVALID SCREEN ACTION %d", a.action);
        return 0;
    }
}

// Entry for calls that bring their own window block. The block is registered, the action runs on
// the channel, and the changed block is copied back to the caller.
int screenCallRequest(WindowBlock* block, const ScreenActionArgs& args)
{
    if (!block)
        return performScreenAction(nullptr, args);
    ScreenWindowChannel& w = receiveScreenWindow(*block);
    const int number = w.number();
    int result = performScreenAction(&w, args);
    *block = w.block;
    // Erased last, because w refers into the map and its block has to be copied out first.
    if (args.action == SCREEN_CLOSE_WINDOW)
        removeScreenWindow(number);
    return result;
}

int screenOpenRequest(WindowBlock& block, int shadow, const AttributeEntry* borderAttribute,
                      const std::uint8_t* spec, std::uint32_t specLength)
{
    ScreenActionArgs open;
    open.action = SCREEN_OPEN_WINDOW;
    open.value = shadow;
    open.attribute = borderAttribute;
    open.data = spec;
    open.dataLength = specLength;
    return screenCallRequest(&block, open);
}

// Saves the screen and returns a handle for it, or 0 when nothing was saved. An unknown window
// number falls back to the whole screen.
int saveScreenRequest(int windowNumber)
{
    ScreenWindowChannel* w = findScreenWindow(windowNumber);
    ScreenWindowChannel whole;
    if (!w) {
        if (TextCells* cells = screenCells())
            whole = wholeScreenWindow(*cells);
        w = &whole;
    }
    // Refused because SCREEN_SAVE would replace the area the window already holds.
    if (w->saved) {
        logMessage(0, "Screen save on a window that holds a saved area (!uf -> ufssave)");
        return 0;
    }
    ScreenActionArgs save;
    save.action = SCREEN_SAVE;
    performScreenAction(w, save);
    // Moves the area out of the channel, leaving the window free for another save. Without a text
    // screen the action saved nothing, and the null area gives 0.
    return storeSavedArea(std::move(w->saved));
}

void restoreScreenRequest(int windowNumber, int handle)
{
    // The area leaves the store at once, so its handle is used up by this call.
    std::unique_ptr<SavedCells> area = takeSavedArea(handle);
    if (!area)
        return;
    ScreenWindowChannel* w = findScreenWindow(windowNumber);
    // An empty channel is enough here, as SCREEN_RESTORE uses only its saved area and not its
    // size.
    ScreenWindowChannel whole;
    if (!w)
        w = &whole;
    if (w->saved) {
        logMessage(0, "Screen restore on a window that holds a saved area (!uf -> ufssave)");
        return;
    }
    w->saved = std::move(area);
    ScreenActionArgs restore;
    restore.action = SCREEN_RESTORE;
    performScreenAction(w, restore);
}

void deleteSavedScreenRequest(int handle)
{
    // The returned owner is discarded, which frees the area; an unknown handle does nothing.
    takeSavedArea(handle);
}

std::string readScreenRequest(int windowNumber, float row, float column, int count)
{
    std::string out;
    if (count <= 0)
        return out;
    ScreenWindowChannel* w = findScreenWindow(windowNumber);
    ScreenWindowChannel whole;
    TextCells* cells = screenCells();
    if (!cells)
        return out;
    if (!w) {
        whole = wholeScreenWindow(*cells);
        w = &whole;
    }
    ScreenActionArgs read;
    read.action = SCREEN_READ_CELLS;
    read.row = row;
    read.column = column;
    // Limiting count to the cells of the screen also keeps the doubling below small. The buffer is
    // twice the count because a cell holding 27 gives two bytes.
    read.value = std::min(count, cells->cellCount());
    read.value2 = 2 * read.value;
    read.cellsRead = &out;
    performScreenAction(w, read);
    return out;
}

// Returns 1 when the last cell of the given window row holds character 0, otherwise 0. An empty
// read, or no text screen, also gives 0.
int isMarkedLineRequest(int windowNumber, int row)
{
    TextCells* cells = screenCells();
    if (!cells)
        return 0;
    ScreenWindowChannel* w = findScreenWindow(windowNumber);
    ScreenWindowChannel whole;
    if (!w) {
        whole = wholeScreenWindow(*cells);
        w = &whole;
    }
    std::string out;
    ScreenActionArgs read;
    read.action = SCREEN_READ_CELLS;
    read.row = float(row);
    read.column = float(windowArea(*w, *cells).columns - 1);
    read.value = 1;
    // Room for two bytes, as a cell holding 27 also returns its attribute byte; only the first
    // byte is tested.
    read.value2 = 2;
    read.cellsRead = &out;
    performScreenAction(w, read);
    return !out.empty() && out[0] == 0 ? 1 : 0;
}

} // namespace zq::client
