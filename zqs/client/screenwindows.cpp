/*
 * Joins the window, control and screen action layers to the real windows of a GUI console session.
 * installScreenWindowHooks hands those layers the callbacks through which they write text, create
 * native controls, close windows and fetch pictures. A session's screen windows are kept by number
 * in its chain's screenWindows map, which screenOpenCall fills and closeGuiScreenWindow empties.
 * In nested mode, windows that overlap in the main frame also pass copies of their text to each
 * other, worked out on a grid of cells. The file dialog, the window dump and tool tips are served
 * here too.
 */
#include "zqs/client/screenwindows.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/fontregistry.h"
#include "zqs/client/keyboard.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/remote.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/wininfo.h"
#include "zqs/controls/componentcontrol.h"
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/controlhooks.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/syserr.h"
#include "zqs/termmodel/fieldpieces.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/filedialogplan.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/windowgrid.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/settings.h"

#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/mstream.h>

#include <algorithm>
#include <sys/stat.h>

namespace zq::client {

namespace {

// Cell size of a frame of its own when the request gives none.
constexpr int DEFAULT_FRAME_CELL_WIDTH = 12;
constexpr int DEFAULT_FRAME_CELL_HEIGHT = 24;
// A frame position that was not given.
constexpr float POSITION_NOT_GIVEN = 9999;
// Windows are at most this many rows and columns (the interpreter's limit).
constexpr int MAX_WINDOW_CELLS = 250;
// The types that nested windows copy between them.
constexpr int COPIED_TYPES[] = {term::CONTROL_LABEL, term::CONTROL_TEXT_OUTPUT, term::CONTROL_BUTTON,
                                term::CONTROL_TEXT, term::CONTROL_LINE_DRAW, term::CONTROL_COMBO_BUTTON};
constexpr const char* REMOTE_AS_IS_PREFIX = "@::";

// One switch for all sessions, handed out by reference through nestedScreenWindowMode().
bool g_nested = false;

// Null both without a session and in a session that is not a GUI console, so callers need a single
// test for the two.
ScreenChain* guiChain()
{
    ScreenChain* chain = currentScreenChain();
    return chain && chain->consoleMode() ? chain : nullptr;
}

// ---- the control records' surface ----------------------------------------

ScreenActionArgs actionAt(int action, float row, float column)
{
    // Fills in what each action needs; the other fields keep their defaults until the caller sets
    // those its own action uses.
    ScreenActionArgs a;
    a.action = action;
    a.row = row;
    a.column = column;
    return a;
}

bool surfaceWindow(int number, term::WindowFacts& out)
{
    ScreenWindowChannel* w = findWindowChannel(number);
    if (!w)
        return false;
    // Clamped so that later cell arithmetic stays within the limit: a count of 300 is reported as
    // 250, a negative one as 0.
    out.rows = std::clamp(screenCell(w->rows()), 0, MAX_WINDOW_CELLS);
    out.columns = std::clamp(screenCell(w->columns()), 0, MAX_WINDOW_CELLS);
    out.attribute = w->attribute();
    return true;
}

void surfaceText(int number, float row, float column, const char* bytes, int count, int hotKey)
{
    ScreenWindowChannel* w = findWindowChannel(number);
    // Stopping at zero or less also protects the conversion to unsigned below, which would turn a
    // count of -1 into a length of over four thousand million.
    if (!w || count <= 0)
        return;
    ScreenActionArgs a = actionAt(SCREEN_TEXT, row, column);
    a.value = count;
    a.data = reinterpret_cast<const std::uint8_t*>(bytes);
    a.dataLength = std::uint32_t(count);
    a.clickCode = hotKey;
    performScreenAction(w, a);
}

void surfaceAttribute(int number, float row, float column, int count, const AttributeEntry& entry, int hotKey)
{
    ScreenWindowChannel* w = findWindowChannel(number);
    if (!w || count <= 0)
        return;
    ScreenActionArgs a = actionAt(SCREEN_SET_ATTRIBUTE, row, column);
    a.value = count;
    a.attribute = &entry;
    a.clickCode = hotKey;
    performScreenAction(w, a);
}

void surfaceLines(int number, const char* bytes, int count, const AttributeEntry& entry)
{
    ScreenWindowChannel* w = findWindowChannel(number);
    if (!w || count <= 0)
        return;
    ScreenActionArgs a = actionAt(SCREEN_TEXT_CLEAR_REST, 0, 0);
    a.value = count;
    a.attribute = &entry;
    a.data = reinterpret_cast<const std::uint8_t*>(bytes);
    a.dataLength = std::uint32_t(count);
    performScreenAction(w, a);
}

std::string surfaceRead(int number, float row, float column, int count)
{
    return readScreenRequest(number, row, column, count);
}

bool surfaceReadAttribute(int number, float row, float column, AttributeEntry& out)
{
    ScreenWindowChannel* w = findWindowChannel(number);
    if (!w)
        return false;
    ScreenActionArgs a = actionAt(SCREEN_READ_ATTRIBUTE, row, column);
    // The action writes its result straight into out. The true returned afterwards says only that
    // the window has a channel.
    a.attributeOut = &out;
    performScreenAction(w, a);
    return true;
}

void surfaceCursor(int number, float row, float column)
{
    if (ScreenWindowChannel* w = findWindowChannel(number))
        performScreenAction(w, actionAt(SCREEN_MOVE_CURSOR, row, column));
}

void surfaceScrollUp(int number)
{
    if (ScreenWindowChannel* w = findWindowChannel(number))
        performScreenAction(w, actionAt(SCREEN_SCROLL_UP, 0, 0));
}

int surfaceClipboard(const std::string& bytes)
{
    if (!wxTheClipboard->Open())
        return 0;
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(codePageText(bytes.data(), int(bytes.size()))));
    wxTheClipboard->Close();
    return 0;
}

// Looks for a parent in order: the control's own screen window, the one registered under its
// number, then window 0's screen for console controls that are not merely painted. If none is
// found, the control goes straight into the session's area.
term::NativeView* surfaceNative(term::ScreenControl& control)
{
    // The cast gives null both for a control without a window and for one whose window is of
    // another class; either way the lookup by number follows.
    ScreenWindow* parent = dynamic_cast<ScreenWindow*>(control.screenWindow);
    if (!parent)
        parent = findGuiScreenWindow(control.screenNum);
    // Window 0's screen lies over the session's area and paints the labels
    // and line drawings the console's channel leaves there; a control with
    // a window of its own would lie under it unseen, so it goes on that
    // screen, as after OPEN #0.
    const bool onConsoleScreen =
        !parent && control.screenNum == term::WINDOW_GUI_CONSOLE && !isPaintedControlType(control.controlType);
    // This can still be null, when the program has not opened window 0; the control then takes the
    // last way below.
    if (onConsoleScreen)
        parent = findGuiScreenWindow(0);
    if (parent) {
        zqNativeControl* made = createNativeControl(parent, parent->owner(), control);
        // That screen was laid out before, and a grid or list, made at its
        // final size and never resized, would not get its place there.
        const bool grid = control.controlType == term::CONTROL_GRID || control.controlType == term::CONTROL_LIST;
        if (made && onConsoleScreen && grid)
            if (BaseFrame* frame = mainWinTerm())
                frame->placeMainAreaWindows();
        return made;
    }
    // A window without a screen window of its own (the session's window 0
    // before a program opens it) shows its controls in the session's area.
    ScreenChain* chain = guiChain();
    // Without an area to hold it, or a channel under its number, the control gets no native part
    // and the caller receives null.
    if (!chain || !chain->secondFixedWindow || !findWindowChannel(control.channel))
        return nullptr;
    return createNativeControl(nullptr, chain->secondFixedWindow, control);
}

term::NativeView* surfaceScreenWindow(int number) { return findGuiScreenWindow(number); }

bool surfaceConsoleMode() { return guiChain() != nullptr; }

// ---- what the controls need of the client ----------------------------------

void controlMouse(wxMouseEvent& event, zqNativeControl* control)
{
    ControlMouseInfo m;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN)
        m.kind = ControlMouseInfo::LEFT_DOWN;
    else if (type == wxEVT_LEFT_UP)
        m.kind = ControlMouseInfo::LEFT_UP;
    else if (type == wxEVT_LEFT_DCLICK)
        m.kind = ControlMouseInfo::LEFT_DOUBLE;
    else if (type == wxEVT_RIGHT_DOWN)
        m.kind = ControlMouseInfo::RIGHT_DOWN;
    else if (type == wxEVT_RIGHT_DCLICK)
        m.kind = ControlMouseInfo::RIGHT_DOUBLE;
    m.wheelRotation = type == wxEVT_MOUSEWHEEL ? event.GetWheelRotation() : 0;
    // A native control may have no record; type and key code are then 0.
    const term::ScreenControl* record = control->screenControl();
    m.controlType = record ? record->controlType : 0;
    m.fieldKeyCode = record ? record->hotKey : 0;
    m.handCursor = control->handCursor();
    m.highlight = control->highlighted;
    m.hasCapture = control->window() && control->window()->HasCapture();
    m.source = keySourceOf(control);
    // Skip() lets the widget go on with its own handling of the event. With any other verdict the
    // event ends here and the widget does not act on it.
    if (queueMouseEventKey(m) == KeyVerdict::SKIP)
        event.Skip();
}

const wxFont* sizedFont(int controlType, const FontFlags& font, int width, int height)
{
    return getSizedControlFont(controlType, font, width, height);
}

FontFlags defaultControlFont() { return terminalFont(); }

std::unique_ptr<wxImage> requestPicture(const std::string& name)
{
    // Before the version match sendRemotePacket refuses all but a few codes and reports an
    // internal error, so no picture is asked for until then.
    if (!transport().versionMatched || name.empty())
        return nullptr;
    // Filled through the output pointer while the reply is dispatched. The wait can end with a
    // nonzero connection state even after that, which is why the failure path deletes the picture.
    wxImage* picture = nullptr;
    if (CallFunctionRemote(GETPICTUREDATA_CALL, {remoteText(name.c_str())}) != 0 ||
        ReceiveFunctionRemote(GETPICTUREDATA_RET, {&picture}) != 0) {
        delete picture;
        return nullptr;
    }
    return std::unique_ptr<wxImage>(picture);
}

void screenWindowGone(ScreenWindow* window)
{
    // Goes through every session, because the window may belong to one that is not current. Each
    // map has to drop its pointer before the window's memory is gone.
    for (ScreenChain* chain = screenChainList(); chain; chain = chain->next)
        for (auto it = chain->screenWindows.begin(); it != chain->screenWindows.end();)
            it = it->second == window ? chain->screenWindows.erase(it) : std::next(it);
}

// ---- screen actions in a GUI console session ---------------------------------

void destroyLinkedControls(int number)
{
    term::ControlList* list = term::currentControlList();
    if (!list)
        return;
    // A negative number means the controls of all windows in the session.
    if (number < 0)
        list->destroyAll();
    else
        list->removeWindow(number);
}

// With false the window goes without leaving copies of its text in the windows under it.
void destroyScreenWindowOf(int number) { closeGuiScreenWindow(number, false); }

void scrolledUp(int number)
{
    if (term::ControlList* list = term::currentControlList())
        list->scrollUp(number);
}

// The result tells whether the caption is a matter for this layer. In a GUI console session it is
// true even if the window is not there, and only outside one does the caller get false.
bool guiCaption(int number, int borderKind, const char* caption, const AttributeEntry* attribute)
{
    if (!guiChain())
        return false;
    ScreenWindow* window = findGuiScreenWindow(number);
    if (!window)
        return true;
    std::string text = caption ? caption : "";
    const int alignment = takeCaptionAlignment(text);
    const AttributeEntry entry = attribute ? *attribute : window->screenControl()->normalAttribute;
    window->setBorderCaption(borderKind, text, alignment, entry);
    return true;
}

// ---- windows as cells ---------------------------------------------------------

struct CellBox {
    float row = 0, column = 0, width = 0, height = 0;
};

CellBox absoluteCells(zqNativeControl* control)
{
    CellBox b;
    control->absoluteCellRect(b.row, b.column, b.width, b.height);
    return b;
}

// The screen windows (not inner parts, not tab pages) of the session's main
// frame, in their sizer's order, as cells.
std::vector<term::WindowCells> mainFrameWindows(ScreenChain& chain)
{
    std::vector<term::WindowCells> out;
    for (ScreenWindow* w : screenWindowsOf(chain.secondFixedWindow)) {
        if (w->kind() == ScreenWindow::INNER || w->controlType() != term::CONTROL_SCREEN_WINDOW)
            continue;
        const CellBox b = absoluteCells(w);
        out.push_back({w->windowNumber(), b.row, b.column, b.width, b.height});
    }
    return out;
}

// Nested mode: a field of a window of the main frame goes into the topmost
// screen window over its cell (the last listed that holds it).
bool nestedWindowAt(int number, float row, float column, NestedCell& out)
{
    // The lookup runs in cells of the main frame: the field's position is made absolute, the
    // window over that cell is found, and the position is given back relative to that window. On
    // false, out is left untouched.
    ScreenChain* chain = guiChain();
    ScreenWindow* own = findGuiScreenWindow(number);
    if (!g_nested || !chain || !own || own->controlType() == term::CONTROL_TAB_WINDOW)
        return false;
    const std::vector<ScreenWindow*> windows = screenWindowsOf(chain->secondFixedWindow);
    // A window in a frame of its own is not in this list, so its fields stay where they are.
    if (std::find(windows.begin(), windows.end(), own) == windows.end())
        return false;
    const CellBox origin = absoluteCells(own);
    // A field at row 2 of a window whose origin is row 5 lies at row 7. If the window found starts
    // at row 6, the field gets row 1 there.
    const float cellRow = origin.row + row, cellColumn = origin.column + column;
    ScreenWindow* found = nullptr;
    CellBox at;
    for (ScreenWindow* w : windows) {
        if (w->kind() == ScreenWindow::INNER || w->controlType() != term::CONTROL_SCREEN_WINDOW)
            continue;
        const CellBox b = absoluteCells(w);
        // The far edges are excluded: a window at row 5 with a height of 3 holds rows 5, 6 and 7.
        // Two windows side by side therefore do not both claim the cells at their common edge.
        if (cellRow >= b.row && cellRow < b.row + b.height && cellColumn >= b.column && cellColumn < b.column + b.width) {
            found = w;
            at = b;
        }
    }
    if (!found)
        return false;
    // The window found may be the field's own, in which case the position comes back as it was
    // given.
    out.window = found->windowNumber();
    out.row = cellRow - at.row;
    out.column = cellColumn - at.column;
    out.columns = int(at.width);
    return true;
}

bool isCopiedType(int type)
{
    return std::find(std::begin(COPIED_TYPES), std::end(COPIED_TYPES), type) != std::end(COPIED_TYPES);
}

term::WindowGrid gridOver(const std::vector<term::WindowCells>& windows, int excluded, const CellBox& r)
{
    const int top = int(r.row), left = int(r.column);
    // The grid's bounds are inclusive: row 5 with a height of 3 gives 5 to 7. A height or width
    // below one cell counts as one, so the last row or column cannot fall before the first.
    return term::buildWindowGrid(windows, excluded, top, left, top + std::max(1, int(r.height)) - 1,
                                 left + std::max(1, int(r.width)) - 1);
}

// A copy of part of a control into a window, at a cell counted absolutely.
void copyInto(const term::ScreenControl& source, ScreenWindow* target, int row, int column, int count, int offset,
              term::ControlList& list)
{
    // Turns the absolute cell into one of the target window: row 7 in a window whose origin is row
    // 5 becomes row 2.
    const CellBox origin = absoluteCells(target);
    term::splitControlAtCover(source, {target, target->windowNumber(), target->windowNumber()},
                              {float(row) - origin.row, float(column) - origin.column}, count, offset, list);
}

// OPTION 57: character-mode combo fields that are not being edited lose
// their keys (the drop-button cells their click codes, their buttons their
// clicks).
bool inactiveComboKeysCleared() { return clientFieldsConfig().option57 != 0; }

} // namespace

// ---- public ---------------------------------------------------------------------

void installScreenWindowHooks()
{
    // This table and the next are built as fresh locals and handed over whole.
    term::ControlSurface s;
    s.window = surfaceWindow;
    s.writeText = surfaceText;
    s.paintAttribute = surfaceAttribute;
    s.writeLines = surfaceLines;
    s.readCells = surfaceRead;
    s.readAttribute = surfaceReadAttribute;
    s.moveCursor = surfaceCursor;
    s.beep = ringScreenBell;
    s.scrollUp = surfaceScrollUp;
    s.writeClipboard = surfaceClipboard;
    s.createNative = surfaceNative;
    s.screenWindowOf = surfaceScreenWindow;
    s.consoleMode = surfaceConsoleMode;
    term::setControlSurface(s);

    ControlHooks c;
    c.keyDown = forwardKeyDownEvent;
    c.keyUp = forwardKeyUpEvent;
    c.charEvent = forwardCharEvent;
    c.mouse = controlMouse;
    c.mouseWheel = handleMouseWheel;
    c.sizedFont = sizedFont;
    c.parseFont = parseFontSpec;
    c.defaultFont = defaultControlFont;
    c.picture = requestPicture;
    c.screenWindowGone = screenWindowGone;
    c.tabSelected = setLastActiveTabWindow;
    c.nestedWindowAt = nestedWindowAt;
    c.clicksOff = inactiveComboKeysCleared;
    setControlHooks(c);

    // This table is changed in place instead, so that entries set elsewhere, such as the
    // libraryNotify of the screen-description library, survive.
    ScreenHooks& h = screenHooks();
    h.destroyLinkedControls = destroyLinkedControls;
    h.destroyScreenWindow = destroyScreenWindowOf;
    h.scrolledUp = scrolledUp;
    h.closeGuiWindow = closeGuiScreenWindow;
    h.guiCaption = guiCaption;
    // The same function answers for the controls and for the character-mode drop buttons, so one
    // option governs both.
    h.dropButtonsDisabled = inactiveComboKeysCleared;

    installComponentHost(getBuildPlatform());
}

ScreenWindow* findGuiScreenWindow(int number)
{
    // Searches the current session alone and, unlike guiChain(), does not ask for console mode.
    ScreenChain* chain = currentScreenChain();
    if (!chain)
        return nullptr;
    const auto it = chain->screenWindows.find(number);
    return it == chain->screenWindows.end() ? nullptr : it->second;
}

// Works in two stages. screenOpenRequest opens the window's channel and its block becomes the
// reply; a screen window follows only in a GUI console session in which that channel can be found.
void screenOpenCall(const RemoteArgs& args, WindowBlock& reply)
{
    WindowBlock block;
    // The number is checked before anything is opened under it; on refusal the reply stays as the
    // caller passed it.
    if (!decodeRecord(args.bytesAt(0), args.bytesLength(0), block) || block.ufnbr < 0 ||
        block.ufnbr > MAX_WINDOW_NUMBER) {
        logEvent(2, "SCREEN_OPEN_CALL without a window block of window 0-%d refused", MAX_WINDOW_NUMBER);
        return;
    }
    AttributeEntry captionAttribute;
    const bool hasCaptionAttribute = decodeRecord(args.bytesAt(3), args.bytesLength(3), captionAttribute);
    screenOpenRequest(block, args.intAt(2), hasCaptionAttribute ? &captionAttribute : nullptr, args.bytesAt(4),
                      args.bytesLength(4));
    // Set before the GUI part, so that the caller has the block even when no screen window
    // follows.
    reply = block;

    ScreenChain* chain = guiChain();
    if (!chain || !findWindowChannel(block.ufnbr))
        return;
    const int number = block.ufnbr;
    // A window number opened again replaces its old window.
    if (findGuiScreenWindow(number))
        closeGuiScreenWindow(number, false);

    WindowOpenSpec spec;
    spec.channel = number;
    spec.number = number;
    const int parentNumber = args.intAt(1);
    // The window's own number is passed over, since the old window of that number has just been
    // closed. A parent that is not open leaves spec.parent null, as if none had been named.
    if (parentNumber >= 0 && parentNumber != number)
        spec.parent = findGuiScreenWindow(parentNumber);
    spec.rows = float(std::clamp(screenCell(block.geometry[1].row), 1, MAX_WINDOW_CELLS));
    spec.columns = float(std::clamp(screenCell(block.geometry[1].column), 1, MAX_WINDOW_CELLS));
    // Anything from 9999 up comes out as exactly POSITION_NOT_GIVEN, which the frame code below
    // recognises and replaces with 0.
    spec.row = float(std::clamp(screenCell(block.geometry[2].row), 0, int(POSITION_NOT_GIVEN)));
    spec.column = float(std::clamp(screenCell(block.geometry[2].column), 0, int(POSITION_NOT_GIVEN)));
    spec.windowAttribute = block.attribute;
    spec.captionAttribute = hasCaptionAttribute ? captionAttribute : block.attribute;
    spec.borderKind = (block.options[WINDOW_OPTION_BORDER] & BORDER_PRESENT) ? block.options[WINDOW_OPTION_BORDER_CHAR]
                                                                             : 0;
    // A border without a character is given a space, so that 0 is left to mean that the border bit
    // was not set.
    if (spec.borderKind == 0 && (block.options[WINDOW_OPTION_BORDER] & BORDER_PRESENT))
        spec.borderKind = ' ';
    // A std::string must not be assigned a null pointer, so each optional text is tested first and
    // becomes empty when absent.
    spec.caption = args.textAt(5) ? args.textAt(5) : "";
    spec.captionAlignment = takeCaptionAlignment(spec.caption);
    spec.picture = args.textAt(6) ? args.textAt(6) : "";
    for (int i = 0; i < 4; ++i)
        spec.fonts[i] = args.textAt(7 + i) ? args.textAt(7 + i) : "";
    spec.options = std::uint32_t(args.intAt(11));
    spec.hasTabAttribute = decodeRecord(args.bytesAt(12), args.bytesLength(12), spec.tabAttribute);
    int cellHeight = 0, cellWidth = 0;
    // Two big-endian words, height first: 00 00 00 18 00 00 00 0C means 24 high and 12 wide. With
    // any other length both stay 0 and a frame uses the default cell size.
    if (args.bytesLength(13) == 8) {
        cellHeight = std::int32_t(readBigEndian32(args.bytesAt(13)));
        cellWidth = std::int32_t(readBigEndian32(args.bytesAt(13) + 4));
    }
    spec.hotKey = args.intAt(14);
    spec.placementName = args.textAt(15) ? args.textAt(15) : "";

    WindowHolder holder;
    AlternateTerm* frame = nullptr;
    // Three cases: a window without a parent gets a frame of its own, window 0 without a parent
    // goes into the session's area, and a window with a parent leaves the holder empty.
    if (!spec.parent && number != 0) {
        const int cw = cellWidth > 0 && cellWidth <= MAX_WINDOW_CELLS ? cellWidth : DEFAULT_FRAME_CELL_WIDTH;
        const int ch = cellHeight > 0 && cellHeight <= MAX_WINDOW_CELLS ? cellHeight : DEFAULT_FRAME_CELL_HEIGHT;
        const float row = spec.row >= POSITION_NOT_GIVEN ? 0 : spec.row;
        const float column = spec.column >= POSITION_NOT_GIVEN ? 0 : spec.column;
        wxPoint position(int(column) * cw, int(row) * ch);
        // With the default cell of 12 by 24, a window of 80 columns and 24 rows asks for 960 by
        // 576 pixels.
        wxSize size(int(spec.columns) * cw, int(spec.rows) * ch);
        if (!(spec.options & WINDOW_ABSOLUTE_POSITION))
            position = toScreenPosition(position);
        std::uint32_t options = spec.options;
        bool loaded = false;
        if (!spec.placementName.empty() && !(options & WINDOW_NO_SAVED_PLACEMENT)) {
            WindowPlacement saved;
            bool relative = false;
            // A saved placement replaces both the position and the size worked out above; if none
            // can be loaded, the request's own values stand.
            if (exchangeWindowPlacement(true, savedSizesKey(spec.placementName, false), saved, &relative) == 0) {
                loaded = true;
                position = wxPoint(saved.x, saved.y);
                if (relative)
                    position = toScreenPosition(position);
                size = wxSize(saved.width, saved.height);
                // The saved state decides in both directions: it can add the maximised option or
                // take it away, unless the request insists on its own.
                if (!(options & WINDOW_KEEP_MAXIMIZED))
                    options = saved.maximised ? options | WINDOW_MAXIMIZED : options & ~WINDOW_MAXIMIZED;
            }
        }
        // Comes after both sources, so that a placement saved on a larger display is fitted to the
        // present one as well.
        fitRectToDisplay(position, size);
        if (options & WINDOW_MODAL)
            options |= WINDOW_NO_TASKBAR;
        const wxString title = spec.caption.empty() ? codePageText(getApplicationTitle().c_str(), int(getApplicationTitle().size()))
                                                    : codePageText(spec.caption.data(), int(spec.caption.size()));
        frame = new AlternateTerm(int(spec.columns), int(spec.rows), title, position, size, int(options), !loaded);
        holder.sizer = frame->fixedWindow();
        holder.frame = frame;
        // The position has been used for the frame itself, so inside it the window starts at cell
        // 0, 0.
        spec.row = spec.column = 0;
        frame->resizeClientArea(frame->GetClientSize());
    } else if (!spec.parent) {
        holder.sizer = chain->secondFixedWindow;
        spec.row = spec.column = 0;
    }
    ScreenWindow* window = createScreenWindow(spec, holder);
    if (!window)
        return;
    // Entered in the map before the frame is shown, so that callbacks looking up the window by
    // number can find it by then.
    chain->screenWindows[number] = window;
    if (frame) {
        frame->contentWindow = window;
        if (!host().unattended)
            frame->showAndRaise();
    }
    restackControlsInWindow(window);
}

// Returns false only outside a GUI console session. A number without a screen window still loses
// its controls and gives true.
bool closeGuiScreenWindow(int number, bool positionZero)
{
    ScreenChain* chain = guiChain();
    if (!chain)
        return false;
    ScreenWindow* window = findGuiScreenWindow(number);
    // Has to come first: it copies text out of this window's controls, and removeWindow takes
    // those controls away next.
    if (window && positionZero)
        removeControlsCoveredByWindow(window);
    chain->controls.removeWindow(number);
    if (!window)
        return true;
    auto* frame = dynamic_cast<BaseFrame*>(window->frame());
    // The placement is read while the frame still exists. A frame without a key has nowhere to be
    // saved, and an iconised one would not give the place it should return to.
    if (frame && !window->placementKey().empty() && !frame->IsIconized()) {
        bool relative = window->placementRelative();
        WindowPlacement placement = getFramePlacement(frame, relative);
        exchangeWindowPlacement(false, window->placementKey(), placement, &relative);
    }
    // Taken out of the map first, so that nothing finds the window by number while it is being
    // destroyed. The frame was fetched earlier because the window cannot be asked for it
    // afterwards.
    chain->screenWindows.erase(number);
    window->destroyControl();
    if (frame)
        frame->closeFrame();
    return true;
}

void releaseSessionScreenWindows(ScreenChain& chain)
{
    chain.controls.destroyAll();
    // Takes the first entry anew on each round. Destroying a window can remove other entries of
    // this map through screenWindowGone, which would leave a running iterator invalid.
    while (!chain.screenWindows.empty()) {
        ScreenWindow* window = chain.screenWindows.begin()->second;
        chain.screenWindows.erase(chain.screenWindows.begin());
        window->destroyControl();
    }
}

bool& nestedScreenWindowMode() { return g_nested; }

// In nested mode, gives a window the text of the controls it covers, as copies of its own; outside
// nested mode it does nothing.
void restackControlsInWindow(ScreenWindow* window)
{
    ScreenChain* chain = guiChain();
    if (!g_nested || !chain || !window)
        return;
    const std::vector<term::WindowCells> windows = mainFrameWindows(*chain);
    const CellBox r = absoluteCells(window);
    // The window itself is left out of the grid, because what counts here is which windows lie
    // beneath it.
    const term::WindowGrid grid = gridOver(windows, window->windowNumber(), r);
    for (term::LinkedScreenControl* c : chain->controls.collect([&](const term::LinkedScreenControl& x) {
             return x.nativeControl && isCopiedType(x.controlType) && x.screenNum != window->windowNumber();
         })) {
        auto* native = dynamic_cast<zqNativeControl*>(c->nativeControl);
        if (!native)
            continue;
        // A control can give several runs, and each is copied separately with the offset at which
        // its part of the data begins.
        const CellBox b = absoluteCells(native);
        for (const term::CellRun& run :
             term::runsUnderWindows(grid, {c->screenNum, b.row, b.column, b.width, b.height}, c->screenNum, -1))
            copyInto(*c, window, run.row, run.column, run.length, run.dataOffset, chain->controls);
    }
}

// Undoes an overlap in two passes whose order matters. The first cuts or removes the controls of
// other windows under this one, the second copies this window's text into those windows. The other
// way round, the first pass would take the fresh copies for covered controls and remove them
// again.
void removeControlsCoveredByWindow(ScreenWindow* window)
{
    ScreenChain* chain = guiChain();
    if (!g_nested || !chain || !window)
        return;
    const int own = window->windowNumber();
    const std::vector<term::WindowCells> windows = mainFrameWindows(*chain);
    const CellBox r = absoluteCells(window);
    term::WindowGrid grid = gridOver(windows, own, r);
    // This second grid includes the window itself. Where it names another window, that one lies
    // above, and the cell is marked in the first grid as not belonging to what this window covers.
    const term::WindowGrid all = gridOver(windows, term::WINDOW_INNER_PART, r);
    for (int row = grid.top(); row <= grid.bottom(); ++row)
        for (int column = grid.left(); column <= grid.right(); ++column)
            if (all.at(row, column) != own)
                grid.set(row, column, term::WINDOW_INNER_PART);

    // Controls of other windows under this one keep only what lies outside.
    for (term::LinkedScreenControl* c : chain->controls.collect([&](const term::LinkedScreenControl& x) {
             return x.nativeControl != nullptr && x.screenNum != own;
         })) {
        auto* native = dynamic_cast<zqNativeControl*>(c->nativeControl);
        if (!native)
            continue;
        const CellBox b = absoluteCells(native);
        const term::CellRun span = term::coveredSpan(grid, {c->screenNum, b.row, b.column, b.width, b.height});
        // A control that has no cell under the window stays as it is.
        if (span.length <= 0)
            continue;
        const int type = c->controlType;
        // Only these three types can be cut into pieces; a control of any other type that is
        // partly covered is removed whole.
        if (type == term::CONTROL_LABEL || type == term::CONTROL_TEXT_OUTPUT || type == term::CONTROL_LINE_DRAW) {
            const term::PieceWindow home{c->screenWindow, c->channel, c->screenNum};
            const int start = int(b.column);
            const int end = start + int(b.width);
            // Take a label over columns 10 to 29, covered from column 15 for 5 cells: start is 10,
            // end 30 and spanEnd 20. The left piece gets 15 - 10 = 5 cells from offset 0, and the
            // right piece 30 - 20 = 10 cells from offset 10, placed 10 columns further on.
            const int spanEnd = span.column + span.length;
            if (span.column > start)
                term::splitControlAtCover(*c, home, {c->row, c->column}, span.column - start, 0, chain->controls);
            if (end > spanEnd)
                term::splitControlAtCover(*c, home, {c->row, c->column + float(spanEnd - start)}, end - spanEnd,
                                          spanEnd - start, chain->controls);
        }
        // Removed last, because the pieces are made from it; a control covered from end to end
        // leaves none.
        c->removeFromSession();
    }
    // This window's own text is left behind in the windows under it.
    for (term::LinkedScreenControl* c : chain->controls.collect([&](const term::LinkedScreenControl& x) {
             return x.nativeControl && isCopiedType(x.controlType) && x.screenNum == own;
         })) {
        auto* native = dynamic_cast<zqNativeControl*>(c->nativeControl);
        if (!native)
            continue;
        // Each run names the window beneath it, so one control can leave text in several windows.
        // A number without a screen window is passed over.
        const CellBox b = absoluteCells(native);
        for (const term::CellRun& run :
             term::runsUnderWindows(grid, {own, b.row, b.column, b.width, b.height}, -1, term::WINDOW_INNER_PART))
            if (ScreenWindow* target = findGuiScreenWindow(run.window))
                copyInto(*c, target, run.row, run.column, run.length, run.dataOffset, chain->controls);
    }
}

int dumpWindowsText()
{
    ScreenChain* chain = currentScreenChain();
    if (!chain)
        return 0;
    int columns = chain->columns, rows = chain->rows;
    // The session's area, where there is one, gives the size in place of the chain's own figures.
    if (chain->secondFixedWindow) {
        columns = chain->secondFixedWindow->columns();
        rows = chain->secondFixedWindow->rows();
    }
    std::vector<term::DumpWindow> windows;
    for (const auto& [number, window] : chain->screenWindows)
        windows.push_back({number, window->hasCaption(), window->captionText()});
    std::vector<term::DumpControl> controls;
    for (term::LinkedScreenControl* c = chain->controls.head(); c; c = c->sessionNext()) {
        if (c->commandMode)
            continue;
        // Keeps the length between 0 and that of the data: 10 characters with a display length of
        // 6 give 6, with 20 they give 10, and a negative length gives 0.
        const int shown = std::min(c->data.length(), std::max(0, int(c->displayLength)));
        controls.push_back({c->screenNum, c->row, c->column, c->controlType, c->data.text().substr(0, shown)});
    }
    const term::WindowsDump dump = term::dumpWindowsText(columns, rows, windows, controls);
    // A dump without rows is not printed. The caller learns the difference from the result: 0 for
    // nothing, 1 for a print request made.
    if (dump.rows == 0)
        return 0;
    requestPrintScreen(dump.rows, dump.columns, dump.text);
    return 1;
}

int showFileDialog(const char* kind, const char* path, std::string& chosen)
{
    // Cleared first and set only at the very end, so it is empty after any failure.
    chosen.clear();
    const bool remote = host().remoteMode != 0;
    std::string local = path ? path : "";
    if (remote && !translateClientName(path, local))
        return getLastZqError();
    const term::FileDialogPlan plan =
        term::planFileDialog(kind ? kind : "", local, [](const std::string& p) {
            struct stat st {};
            // Tells the plan what a path is: 1 for a directory, 0 for anything else that exists,
            // -1 when it cannot be examined.
            if (::stat(p.c_str(), &st) != 0) {
                logEvent(10, "Getting file attributes for %s failed", p.c_str());
                return -1;
            }
            return S_ISDIR(st.st_mode) ? 1 : 0;
        });
    // Nobody could answer a modal dialog here, so an unattended host gets the same result as a
    // cancelled one.
    if (host().unattended)
        return ERR_FILE_DIALOG_CANCELLED;
    long style = plan.open ? wxFD_OPEN : wxFD_SAVE;
    if (plan.overwritePrompt)
        style |= wxFD_OVERWRITE_PROMPT;
    wxFileDialog dialog(mainWinTerm(), plan.message, wxString::FromUTF8(plan.directory),
                        wxString::FromUTF8(plan.defaultFile), wxString::FromUTF8(plan.wildcard), style);
    if (dialog.ShowModal() != wxID_OK)
        return ERR_FILE_DIALOG_CANCELLED;
    std::string result = dialog.GetPath().utf8_string();
    if (remote)
        result = REMOTE_AS_IS_PREFIX + result;
    // Tested after the prefix is added, so in a remote session its three characters count towards
    // the limit.
    if (result.size() >= term::FILE_DIALOG_RESULT_SIZE)
        return ERR_FILE_NAME_TOO_LONG;
    chosen = result;
    return 0;
}

void fieldsPrintLine(int windowNumber, const std::uint8_t* text, std::uint32_t length, int mode)
{
    if (!findWindowChannel(windowNumber))
        return;
    // The length is cut to MAX_CONTROL_DATA before it becomes an int, so a very large one cannot
    // turn negative.
    term::scrollWindowArea(windowNumber, reinterpret_cast<const char*>(text), int(std::min<std::uint32_t>(length, term::MAX_CONTROL_DATA)),
                           mode);
}

void setFieldToolTip(term::ScreenControl* field, const char* text)
{
    if (!field || !field->nativeControl)
        return;
    const std::string escaped = term::escapeToolTipText(text);
    // A field can consist of several linked pieces, each with its own native control. The walk
    // only goes forward, so it has to start at the first piece to reach them all.
    for (term::ScreenControl* piece = field; piece; piece = piece->linkedNext())
        piece->setToolTip(escaped);
}

} // namespace zq::client
