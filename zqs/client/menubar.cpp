/*
 * Keeps a frame's wx menu bar in step with the menu tree of the session that owns it. Requests
 * find their MenuFrame through the current session's sizer windows; loadMenu builds the tree, and
 * attachItems turns it into wx menus stored under the same slot numbers as the tree's items. A
 * chosen item comes back through onMenuCommand, which records it as the last choice and may queue
 * a key. Sessions can share one bar, so detach takes a session's menus off and attach puts them
 * back. Whatever replaces a menu goes on the bar before the old one leaves, which keeps the bar
 * from running empty.
 */
#include "zqs/client/menubar.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/sizer.h"

#include <wx/frame.h>
#include <wx/menu.h>

#include <memory>

namespace zq::client {
namespace {

// The toolkit refuses a menu with an empty title: the placeholder's is one
// blank, which no program menu can have (a blank starts an indentation).
const wxString PLACEHOLDER_TITLE = " ";

// The title is the only mark of a placeholder another MenuFrame left on the bar, since its pointer
// is not known here.
bool isPlaceholderTitle(const wxString& title) { return title.empty() || title == PLACEHOLDER_TITLE; }

// A slot number means something only together with the tree it came from, so the two are set as a
// pair. A null menu makes getMenuItemData look in the session's main menu.
int g_lastChosen = MENU_NO_SELECTION;
MenuFrame* g_lastChosenIn = nullptr;

// Each byte is converted by itself, so one byte gives one character. The unsigned loop variable
// keeps bytes from 0x80 up from turning negative.
wxString labelOf(const std::string& bytes)
{
    wxString s;
    for (unsigned char c : bytes)
        s += wxUniChar(std::uint32_t(codePageToUnicode(c)));
    return s;
}

// Looked up anew for each use, because inserting or removing a menu shifts the positions of those
// behind it. A null bar gives wxNOT_FOUND.
int barPosition(wxMenuBar* bar, const wxMenu* menu)
{
    for (size_t i = 0; bar && i < bar->GetMenuCount(); ++i)
        if (bar->GetMenu(i) == menu)
            return int(i);
    return wxNOT_FOUND;
}

// The order of the tests is the precedence: an item with a submenu has to be a normal item in wx,
// whatever else it is marked as, and a separator cannot be checkable.
wxItemKind kindOf(const MenuMaintainer& item, bool hasSubmenu)
{
    if (hasSubmenu)
        return wxITEM_NORMAL;
    if (item.separator)
        return wxITEM_SEPARATOR;
    if (item.radio)
        return wxITEM_RADIO;
    if (item.checkable)
        return wxITEM_CHECK;
    return wxITEM_NORMAL;
}

// Frames whose bar freezes for a rebuild; thawed and redrawn on leaving.
class BarFreeze {
public:
    // Freezes may nest: loadMenu holds one while resetMenu and removeInvalidItems take their own.
    // wx counts them, so the bar is drawn again only after the outermost thaw. The bar must
    // outlive this object.
    explicit BarFreeze(wxMenuBar* bar) : m_bar(bar)
    {
        if (m_bar)
            m_bar->Freeze();
    }
    ~BarFreeze()
    {
        if (!m_bar)
            return;
        m_bar->Thaw();
        m_bar->Refresh();
    }
    BarFreeze(const BarFreeze&) = delete;
    BarFreeze& operator=(const BarFreeze&) = delete;

private:
    wxMenuBar* m_bar;
};

// The fixed-position window of a frame the session opened for a window of
// its own; null for any other frame.
SizerWindow* ownFrameSizer(const ScreenChain& chain, const wxFrame* frame)
{
    for (BaseFrame* f : chain.frames)
        if (f == frame)
            if (auto* alternate = dynamic_cast<AlternateTerm*>(f))
                return alternate->fixedWindow();
    return nullptr;
}

// The sizer window whose menu a frame's menu command belongs to: the
// session's own for the main frame and the console, the frame's own for a
// frame the session opened; null for any other frame.
SizerWindow* commandSizer(const ScreenChain& chain, const BaseFrame* frame)
{
    // A sizer window that names this frame but has no menu yet is passed over, so the other one
    // can still match.
    for (SizerWindow* sizer : {chain.fixedWindow, chain.secondFixedWindow})
        if (sizer && sizer->menuOwner() == frame && sizer->menuFrame())
            return sizer;
    return ownFrameSizer(chain, frame);
}

// Installed as the frames' menu command handler. The cast is unchecked: whatever a sizer window
// holds as its menu has to be a MenuFrame.
void onMenuCommand(BaseFrame* frame, int commandId)
{
    ScreenChain* chain = currentScreenChain();
    if (!chain)
        return;
    if (SizerWindow* sizer = commandSizer(*chain, frame))
        if (auto* menu = static_cast<MenuFrame*>(sizer->menuFrame()))
            menu->itemChosen(commandId);
}

} // namespace

// ---- bars -------------------------------------------------------------------

wxMenuBar* createFrameMenuBar(wxFrame* frame)
{
    // An existing bar is handed back untouched, which is how several MenuFrames on one frame come
    // to share it.
    if (wxMenuBar* bar = frame->GetMenuBar())
        return bar;
    auto* bar = new wxMenuBar;
    bar->Append(new wxMenu, PLACEHOLDER_TITLE);
    // From here on the frame owns the bar and deletes it with the menus on it.
    frame->SetMenuBar(bar);
    return bar;
}

// Inserting at 0 puts the menu ahead of a placeholder still on the bar; putDefaultMenu takes that
// placeholder off afterwards. The bar owns the menu, and the returned pointer only serves to find
// it again.
wxMenu* buildPreferencesMenu(wxMenuBar* bar, int commandId)
{
    auto* menu = new wxMenu;
    menu->Append(commandId, wxString::Format("&Save Font, Size, Pos (%d)", host().sessionNumber),
                 "Save Font, Size, Position");
    menu->AppendSeparator();
    bar->Insert(0, menu, "&Preferences");
    return menu;
}

// ---- MenuFrame --------------------------------------------------------------

MenuFrame::MenuFrame(wxFrame* frame) : m_frame(frame)
{
    m_bar = createFrameMenuBar(frame);
    // Only a placeholder in first position is taken over. On a bar that already shows real menus
    // m_placeholder stays null, and resetMenu makes one when it needs it.
    if (m_bar->GetMenuCount() > 0 && isPlaceholderTitle(m_bar->GetMenuLabel(0)))
        m_placeholder = m_bar->GetMenu(0);
}

MenuFrame::~MenuFrame()
{
    // The last choice must not keep pointing at a menu that is gone. Its number stays, and is then
    // looked up in the session's main menu.
    if (g_lastChosenIn == this)
        g_lastChosenIn = nullptr;
    if (m_detached) {
        // A hidden session's menus are off the bar and this menu's own;
        // the bar is another session's.
        for (int i = 0; i < m_tree.slotCount() && m_state == PROGRAM_MENU; ++i)
            if (const MenuMaintainer* it = m_tree.item(i); it && it->level == 0)
                delete m_submenus[std::size_t(i)];
        return;
    }
    // A frame on its way out deletes its bar with every menu on it.
    if (barAlive())
        resetMenu(false);
}

wxMenuBar* MenuFrame::bar() const { return barAlive() ? m_bar : nullptr; }

// The weak reference turns null when the frame is destroyed. m_bar is merely compared here, not
// dereferenced, so a bar that was deleted or replaced is noticed without touching it. Methods that
// change the bar check this first.
bool MenuFrame::barAlive() const
{
    wxFrame* frame = m_frame.get();
    return frame && !frame->IsBeingDeleted() && frame->GetMenuBar() == m_bar;
}

wxMenuItem* MenuFrame::wxItem(int index) const
{
    return index >= 0 && std::size_t(index) < m_items.size() ? m_items[std::size_t(index)] : nullptr;
}

wxMenu* MenuFrame::submenu(int index) const
{
    return index >= 0 && std::size_t(index) < m_submenus.size() ? m_submenus[std::size_t(index)] : nullptr;
}

// The old menu is gone before the new tree is built, so a failed build cannot bring it back; the
// default menu is shown and the tree's error returned. Without a live bar nothing is built and the
// result is 0.
int MenuFrame::loadMenu(const std::vector<std::string>& texts, const std::vector<std::string>& data,
                        const std::vector<std::string>& status)
{
    if (!barAlive())
        return 0;
    BarFreeze freeze(m_bar);
    resetMenu(false);
    if (const int e = m_tree.build(texts, data, status)) {
        resetMenu(true);
        return e;
    }
    // Empty arrays leave the state at PLACEHOLDER_ONLY, as resetMenu(false) set it.
    if (m_tree.slotCount() > 0) {
        attachItems();
        m_state = PROGRAM_MENU;
    }
    return 0;
}

// Works in three passes: make a wxMenu for each item that has a submenu, fill these from the
// deepest level up, then put the level 0 menus on the bar. Slot i of m_submenus and m_items
// belongs to tree item i.
void MenuFrame::attachItems()
{
    const std::size_t n = std::size_t(m_tree.slotCount());
    m_submenus.assign(n, nullptr);
    m_items.assign(n, nullptr);
    // All menus must exist before the first item is appended, since an item finds its parent menu
    // through parentIndex.
    for (std::size_t i = 0; i < n; ++i)
        if (m_tree.item(int(i))->hasSubmenu)
            m_submenus[i] = new wxMenu;
    // Going from the deepest level to level 1 means a submenu already has its items when it is
    // hung into its parent.
    for (int level = MENU_MAX_LEVEL; level >= 1; --level) {
        for (std::size_t i = 0; i < n; ++i) {
            const MenuMaintainer& item = *m_tree.item(int(i));
            if (item.level != level)
                continue;
            wxMenu* parent = m_submenus[std::size_t(item.parentIndex)];
            wxMenu* sub = m_submenus[i];
            const wxItemKind kind = kindOf(item, sub != nullptr);
            const int id = kind == wxITEM_SEPARATOR ? wxID_SEPARATOR : item.commandId;
            auto* mi = new wxMenuItem(parent, id, kind == wxITEM_SEPARATOR ? wxString() : labelOf(item.text),
                                      wxString(), kind, sub);
            parent->Append(mi);
            m_items[i] = mi;
            // Check marks and enabling are set once the item belongs to a menu, hence after
            // Append.
            applyStatus(int(i));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const MenuMaintainer& item = *m_tree.item(int(i));
        if (item.level != 0)
            continue;
        // The first program menu takes the placeholder's place. Inserting at 0 pushes the
        // placeholder from at to at + 1: found at 0, it is removed from 1. Later menus find
        // m_placeholder null and are appended in tree order.
        const int at = barPosition(m_bar, m_placeholder);
        if (m_placeholder && at != wxNOT_FOUND) {
            m_bar->Insert(0, m_submenus[i], labelOf(item.text));
            m_bar->Remove(size_t(at + 1));
            delete m_placeholder;
            m_placeholder = nullptr;
        } else {
            m_bar->Append(m_submenus[i], labelOf(item.text));
        }
    }
}

// Level 0 items have no wxMenuItem, and separators carry no state. Check is called only on
// checkable items because wx asserts on others.
void MenuFrame::applyStatus(int index)
{
    const MenuMaintainer* item = m_tree.item(index);
    wxMenuItem* mi = wxItem(index);
    if (!item || !mi || item->level == 0 || mi->IsSeparator())
        return;
    if (mi->IsCheckable())
        mi->Check(item->checked);
    mi->Enable(!item->disabled);
}

// Puts the replacement on the bar first, then marks the whole tree invalid so that
// removeInvalidItems can take the old menus off, and only then clears the tree and the pointer
// lists. The order matters: the removal still needs the tree's levels and parent indexes. Does
// nothing without a live bar.
void MenuFrame::resetMenu(bool defaultMenu)
{
    if (!barAlive())
        return;
    {
        BarFreeze freeze(m_bar);
        if (!defaultMenu) {
            if (!m_placeholder) {
                m_placeholder = new wxMenu;
                m_bar->Append(m_placeholder, PLACEHOLDER_TITLE);
            }
            m_state = PLACEHOLDER_ONLY;
            if (m_preferences) {
                removeFromBar(m_preferences, true);
                m_preferences = nullptr;
            }
        } else {
            putDefaultMenu();
        }
        m_tree.markAllInvalid();
        removeInvalidItems();
    }
    m_tree.clear();
    m_submenus.clear();
    m_items.clear();
    // The recorded slot number would mean nothing in an emptied tree. The choice is forgotten
    // whichever menu it was made in.
    g_lastChosen = MENU_NO_SELECTION;
    g_lastChosenIn = nullptr;
}

// Can be called repeatedly: with the Preferences menu already there, neither it nor m_state
// changes. The placeholder goes last, when the bar has another menu.
void MenuFrame::putDefaultMenu()
{
    if (!m_preferences) {
        m_preferences = buildPreferencesMenu(m_bar, CMD_SAVE_FONT_SIZE_POS);
        m_state = DEFAULT_MENU;
    }
    if (m_placeholder) {
        removeFromBar(m_placeholder, true);
        m_placeholder = nullptr;
    }
}

void MenuFrame::showDefaultMenu()
{
    // A loaded program menu is left alone; dropping it is the job of resetMenu, which also forgets
    // the last choice.
    if (!barAlive() || m_tree.loaded())
        return;
    BarFreeze freeze(m_bar);
    putDefaultMenu();
}

// Remove only takes the menu off the bar, so with destroy false the caller owns it afterwards, as
// detach needs. A menu that is not on the bar is logged and not deleted.
void MenuFrame::removeFromBar(wxMenu* menu, bool destroy)
{
    const int at = barPosition(m_bar, menu);
    if (at == wxNOT_FOUND) {
        logEvent(2, "Menu bar position not found.");
        return;
    }
    m_bar->Remove(size_t(at));
    if (destroy)
        delete menu;
}

// Serves both resetMenu, where every item is invalid, and refreshNonRetained, where some stay.
void MenuFrame::removeInvalidItems()
{
    BarFreeze freeze(m_bar);
    for (int i : m_tree.invalidItemsToTakeOff()) {
        const MenuMaintainer& item = *m_tree.item(i);
        if (item.level == 0) {
            removeFromBar(m_submenus[std::size_t(i)], true);
        } else if (wxMenuItem* mi = m_items[std::size_t(i)]) {
            // Destroy deletes the item together with its submenu, so everything below it is gone
            // too.
            m_submenus[std::size_t(item.parentIndex)]->Destroy(mi);
        }
    }
    // What went with a parent went with it; no slot keeps a dangling pointer.
    for (int i = 0; i < m_tree.slotCount(); ++i)
        if (const MenuMaintainer* it = m_tree.item(i); it && it->invalid) {
            m_submenus[std::size_t(i)] = nullptr;
            m_items[std::size_t(i)] = nullptr;
        }
    // Must come after the loops above, which read the invalid items' levels and parents. The
    // pointer lists are not resized here, so the remaining items have to keep their slot numbers.
    m_tree.dropInvalid();
}

void MenuFrame::refreshNonRetained()
{
    if (!barAlive() || !m_tree.loaded())
        return;
    // A false result means no item is retained; the full reset then brings back the default menu
    // and forgets the last choice, which a partial removal leaves alone.
    if (m_tree.markNonRetained())
        removeInvalidItems();
    else
        resetMenu(true);
}

// The toolkit flips check marks itself when the user clicks, so the tree lags behind until they
// are copied. This runs before the tree is read, changed or searched for a chosen item.
void MenuFrame::syncChecked()
{
    for (int i = 0; i < m_tree.slotCount(); ++i) {
        MenuMaintainer* it = m_tree.item(i);
        wxMenuItem* mi = wxItem(i);
        if (it && mi && it->checkable && mi->IsCheckable())
            it->checked = mi->IsChecked();
    }
}

std::vector<std::string> MenuFrame::menuArray(char kind)
{
    syncChecked();
    return m_tree.array(kind);
}

int MenuFrame::setMenuArray(char kind, const std::vector<std::string>& values)
{
    syncChecked();
    std::vector<int> changed;
    // A refused change returns before any wx menu is touched.
    if (const int e = m_tree.change(kind, values, changed))
        return e;
    // With the frame gone the tree still takes the new values; there is just nothing to redraw.
    if (!barAlive())
        return 0;
    for (int i : changed) {
        const MenuMaintainer& item = *m_tree.item(i);
        if (kind == MENU_KIND_TEXT && !item.separator) {
            if (item.level == 0) {
                // A level 0 title belongs to the bar and is changed by position, while deeper
                // labels belong to their wxMenuItem. Kinds other than text and status change the
                // tree alone.
                const int at = barPosition(m_bar, m_submenus[std::size_t(i)]);
                if (at != wxNOT_FOUND)
                    m_bar->SetMenuLabel(size_t(at), labelOf(item.text));
            } else if (wxMenuItem* mi = wxItem(i); mi && !mi->IsSeparator()) {
                mi->SetItemLabel(labelOf(item.text));
            }
        } else if (kind == MENU_KIND_STATUS && !item.separator) {
            applyStatus(i);
        }
    }
    return 0;
}

void MenuFrame::itemChosen(int commandId)
{
    syncChecked();
    for (int i = 0; i < m_tree.slotCount(); ++i) {
        const MenuMaintainer* it = m_tree.item(i);
        if (!it || it->commandId != commandId)
            continue;
        g_lastChosen = i;
        g_lastChosenIn = this;
        // An item without sendsKey is only recorded as the last choice. A key code of 0 means the
        // item names no key of its own, and KEY_MENU_CHOSEN is queued instead.
        if (it->sendsKey)
            enqueueKey(it->keyCode != 0 ? it->keyCode : KEY_MENU_CHOSEN, nullptr);
    }
}

// Leaves one menu or more on the bar for the session that comes next and keeps m_state, from which
// attach knows what to put back.
void MenuFrame::detach()
{
    if (m_detached || !barAlive())
        return;
    BarFreeze freeze(m_bar);
    switch (m_state) {
    case DEFAULT_MENU:
        // The default menu comes back with the session.
        resetMenu(false);
        // resetMenu(false) has just set PLACEHOLDER_ONLY; without this line attach would not
        // rebuild the Preferences menu. The placeholder is left on the bar, so this object lets go
        // of it.
        m_state = DEFAULT_MENU;
        m_placeholder = nullptr;
        break;
    case PLACEHOLDER_ONLY:
        m_placeholder = nullptr;
        break;
    case PROGRAM_MENU:
        // Runs backwards so the menu at position 0 goes last. With menus A, B and C, C and B come
        // off first; then a placeholder is appended before A is removed.
        for (int i = m_tree.slotCount() - 1; i >= 0; --i) {
            const MenuMaintainer* it = m_tree.item(i);
            if (!it || it->level != 0)
                continue;
            wxMenu* menu = m_submenus[std::size_t(i)];
            if (barPosition(m_bar, menu) == 0)
                m_bar->Append(new wxMenu, PLACEHOLDER_TITLE);
            // The menus are kept, not deleted: until attach puts them back they belong to this
            // object, and the destructor frees them.
            removeFromBar(menu, false);
        }
        break;
    }
    m_detached = true;
}

void MenuFrame::attach()
{
    if (!m_detached || !barAlive())
        return;
    BarFreeze freeze(m_bar);
    m_detached = false;
    // Placeholders on the bar are what other sessions left: the first
    // becomes this menu's, the rest go.
    m_placeholder = m_bar->GetMenuCount() > 0 ? m_bar->GetMenu(0) : nullptr;
    // Backwards, because removing a menu shifts those behind it. Position 0 is skipped: with three
    // menus i takes the values 2 and 1.
    for (size_t i = m_bar->GetMenuCount(); i-- > 1;)
        if (isPlaceholderTitle(m_bar->GetMenuLabel(i)))
            delete m_bar->Remove(i);
    switch (m_state) {
    case DEFAULT_MENU:
        resetMenu(true);
        break;
    case PLACEHOLDER_ONLY:
        break;
    case PROGRAM_MENU:
        for (int i = 0; i < m_tree.slotCount(); ++i) {
            const MenuMaintainer* it = m_tree.item(i);
            if (!it || it->level != 0)
                continue;
            m_bar->Append(m_submenus[std::size_t(i)], labelOf(it->text));
            // The placeholder leaves after the first program menu is on the bar; for later menus
            // the pointer is already null.
            if (m_placeholder) {
                removeFromBar(m_placeholder, true);
                m_placeholder = nullptr;
            }
        }
        break;
    }
}

// ---- the sessions' menus ----------------------------------------------------

MenuFrame* menuFrameOf(SizerWindow* sizer)
{
    // Made on first use, so a sizer window without a frame has none and yields null. Later calls
    // return the same object.
    if (!sizer)
        return nullptr;
    if (auto* menu = static_cast<MenuFrame*>(sizer->menuFrame()))
        return menu;
    wxFrame* frame = sizer->menuOwner();
    if (!frame)
        return nullptr;
    auto menu = std::make_shared<MenuFrame>(frame);
    // The plain pointer is taken before the move empties the shared one. The sizer window then
    // keeps the menu alive, and callers must not delete it.
    MenuFrame* raw = menu.get();
    sizer->setMenuFrame(std::move(menu));
    return raw;
}

MenuFrame* sessionMainMenu()
{
    ScreenChain* chain = currentScreenChain();
    if (!chain)
        return nullptr;
    return menuFrameOf(chain->secondFixedWindow ? chain->secondFixedWindow : chain->fixedWindow);
}

MenuFrame* menuForWindow(int windowNumber)
{
    // A window in a frame of its own (and any window inside it) has the
    // frame's menu.
    ScreenChain* chain = currentScreenChain();
    if (!chain)
        return nullptr;
    if (chain->consoleMode())
        if (ScreenWindow* window = findGuiScreenWindow(windowNumber))
            if (SizerWindow* sizer = window->owner(); sizer && ownFrameSizer(*chain, sizer->menuOwner()) == sizer)
                return menuFrameOf(sizer);
    // In console mode (GUI ON) the first sizer window holds only the
    // console, hidden while a program runs; window 0's fields lie in the
    // main frame's even without a screen window of its own.
    return sessionMainMenu();
}

void resetSessionMenu()
{
    if (MenuFrame* menu = sessionMainMenu())
        menu->resetMenu(true);
}

// ---- requests ---------------------------------------------------------------

int loadMenuRequest(int windowNumber, const std::uint8_t* texts, std::uint32_t textsLength,
                    const std::uint8_t* data, std::uint32_t dataLength, const std::uint8_t* status,
                    std::uint32_t statusLength)
{
    MenuFrame* menu = menuForWindow(windowNumber);
    if (!menu)
        return 0;
    std::vector<std::string> t, d, s;
    // One undecodable array is enough to refuse the whole menu, and the menu shown before is
    // replaced by the default one.
    if (!decodeMenuStrings(texts, textsLength, t) || !decodeMenuStrings(data, dataLength, d) ||
        !decodeMenuStrings(status, statusLength, s)) {
        logEvent(2, "A menu arrived without its three string arrays.");
        menu->resetMenu(true);
        return ERR_MENU_INDENTATION;
    }
    return menu->loadMenu(t, d, s);
}

std::vector<std::string> getMenuArray(int windowNumber, int kind)
{
    MenuFrame* menu = menuForWindow(windowNumber);
    if (!menu)
        return {};
    return menu->menuArray(char(kind));
}

int setMenuArrayRequest(int windowNumber, const std::uint8_t* bytes, std::uint32_t length, int kind)
{
    MenuFrame* menu = menuForWindow(windowNumber);
    if (!menu || !menu->tree().loaded())
        return ERR_MENU_MISSING;
    std::vector<std::string> values;
    // Unlike a failed load, a change that cannot be decoded leaves the current menu as it is.
    if (!decodeMenuStrings(bytes, length, values)) {
        logEvent(2, "A menu change arrived without a string array.");
        return ERR_DATA_MAPPING;
    }
    return menu->setMenuArray(char(kind), values);
}

int getLastMenuSelection() { return g_lastChosen; }

void setLastMenuSelection(int index)
{
    g_lastChosen = index;
    // A number set from outside belongs to no particular menu, so later lookups use the session's
    // main menu.
    g_lastChosenIn = nullptr;
}

std::optional<std::string> getMenuItemData(int index)
{
    MenuFrame* menu = nullptr;
    // The last choice is looked up in the menu it was made in, which may belong to a window's own
    // frame. Any other index refers to the main menu.
    if (index == MENU_LAST_CHOSEN) {
        index = g_lastChosen;
        menu = g_lastChosenIn;
    }
    if (!menu)
        menu = sessionMainMenu();
    if (!menu)
        return std::nullopt;
    return menu->tree().dataOf(index);
}

void refreshSessionMenu()
{
    if (MenuFrame* menu = sessionMainMenu())
        menu->refreshNonRetained();
}

void installMenuHandler() { setMenuCommandHandler(onMenuCommand); }

void resetMenuSelection()
{
    g_lastChosen = MENU_NO_SELECTION;
    g_lastChosenIn = nullptr;
}

} // namespace zq::client
