#include "zqs/controls/combocontrol.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/latekeys.h"
#include "zqs/windows/windowhooks.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace zq::client {

namespace {

constexpr std::uint32_t SYSTEM_WINDOW_COLOURS = 0x100;
constexpr int COMBO_LOG_LEVEL = 5;
// The list-style popup: the menu-style one builds a menu item per entry
// each time it opens.
constexpr const char* LIST_POPUP_STYLE = "combobox { -GtkComboBox-appears-as-list: 1; }";

// The theme's entry and arrow button are sized for dialogs; a combo of a
// field has one cell row and two cells for its button.
constexpr const char* COMBO_PARTS_STYLE =
    "entry { padding: 0 2px; min-height: 0; }"
    "button { padding: 0 1px; min-width: 0; min-height: 0; }"
    "arrow { min-width: 10px; min-height: 10px; }";

void addStyleProvider(GtkWidget* widget, gpointer provider)
{
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), addStyleProvider, provider);
}

// The toolkit takes up a new popup style when it next restyles its widgets:
// a combo filled before that would get a menu item per entry. A change of
// the wrap width makes the combo look at its style at once.
void useListPopupNow(GtkWidget* combo)
{
    if (!combo || !GTK_IS_COMBO_BOX(combo))
        return;
    gtk_combo_box_set_wrap_width(GTK_COMBO_BOX(combo), 1);
    gtk_combo_box_set_wrap_width(GTK_COMBO_BOX(combo), 0);
}

// The style above on every widget the combo is made of.
void styleComboParts(GtkWidget* combo)
{
    if (!combo || !GTK_IS_CONTAINER(combo))
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, COMBO_PARTS_STYLE, -1, nullptr))
        gtk_container_forall(GTK_CONTAINER(combo), addStyleProvider, provider);
    g_object_unref(provider);
}

const wxEventTypeTag<wxMouseEvent> MOUSE_EVENTS[] = {
    wxEVT_LEFT_DOWN,   wxEVT_LEFT_UP,    wxEVT_LEFT_DCLICK,  wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
    wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,   wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
    wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL,
};

long comboStyle(const term::ScreenControl& control)
{
    long style = wxWANTS_CHARS | wxTE_PROCESS_ENTER;
    const bool selectOnly = (control.flags & term::ScreenControl::SELECT_FIELD) &&
                            !(control.flags & term::ScreenControl::EDITABLE);
    return selectOnly ? style | wxCB_READONLY : style;
}

// The row of the open list under a release of the left button, -1 for none.
int rowReleasedOn(GtkWidget* list, const GdkEvent* event)
{
    if (event->type != GDK_BUTTON_RELEASE || event->button.button != 1)
        return -1;
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(list), int(event->button.x), int(event->button.y), &path,
                                       nullptr, nullptr, nullptr))
        return -1;
    const int depth = path ? gtk_tree_path_get_depth(path) : 0;
    const int row = depth == 1 ? gtk_tree_path_get_indices(path)[0] : -1;
    gtk_tree_path_free(path);
    return row;
}

// The row of a path of the flat list, -1 for none.
int rowOf(GtkTreePath* path)
{
    const int row = path && gtk_tree_path_get_depth(path) == 1 ? gtk_tree_path_get_indices(path)[0] : -1;
    if (path)
        gtk_tree_path_free(path);
    return row;
}

// The row the list shows as current: the highlighted one, else the one
// with the focus ring; -1 for none.
int currentListRow(GtkTreeView* list)
{
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list), &model, &iter))
        return rowOf(gtk_tree_model_get_path(model, &iter));
    GtkTreePath* cursor = nullptr;
    gtk_tree_view_get_cursor(list, &cursor, nullptr);
    return rowOf(cursor);
}

// The row becomes current and highlighted, and is scrolled into view.
void setListRow(GtkTreeView* list, int row)
{
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(list, path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(list, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
}

// The rows the list shows at once (1 before it is laid out).
int listPageRows(GtkTreeView* list)
{
    GtkTreePath* first = nullptr;
    GtkTreePath* last = nullptr;
    if (!gtk_tree_view_get_visible_range(list, &first, &last))
        return 1;
    const int top = rowOf(first);
    const int bottom = rowOf(last);
    return top >= 0 && bottom > top ? bottom - top : 1;
}

// The terminal key of a plain key at the open list's window, KEY_NONE for
// keys the toolkit keeps (with modifiers, or not the list's).
int listKeyOf(const GdkEventKey& key)
{
    if (key.state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK))
        return KEY_NONE;
    switch (key.keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_KP_Enter: return KEY_ENTER;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return ' ';
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return KEY_UP;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return KEY_DOWN;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return KEY_HOME;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return KEY_END;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return KEY_PAGE_UP;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return KEY_PAGE_DOWN;
    default: return KEY_NONE;
    }
}

// The terminal key of a key the open list takes.
int terminalKeyOf(term::ComboKey key)
{
    switch (key) {
    case term::ComboKey::ENTER: return KEY_ENTER;
    case term::ComboKey::ESCAPE: return KEY_ESCAPE;
    case term::ComboKey::UP: return KEY_UP;
    case term::ComboKey::DOWN: return KEY_DOWN;
    case term::ComboKey::OTHER: break;
    }
    return KEY_NONE;
}

constexpr const char* LIST_WATCHED = "zq-list-watched";

term::ComboKey comboKeyOf(int code)
{
    switch (code) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: return term::ComboKey::ENTER;
    case WXK_ESCAPE: return term::ComboKey::ESCAPE;
    case WXK_UP:
    case WXK_NUMPAD_UP: return term::ComboKey::UP;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN: return term::ComboKey::DOWN;
    default: return term::ComboKey::OTHER;
    }
}

} // namespace

zqNativeComboBoxControl::zqNativeComboBoxControl(ScreenWindow* parent, SizerWindow* sizer,
                                                 term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, true),
      wxComboBox(parentClientWindow(), wxID_ANY, wxEmptyString, wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), 0, nullptr, comboStyle(control))
{
    GTKApplyCssStyle(LIST_POPUP_STYLE);
    useListPopupNow(GetHandle());
    styleComboParts(GetHandle());
    applyTextThemeSetting(this);
    applyThemeSetting(this, &control.normalAttribute);
    Bind(wxEVT_KEY_DOWN, &zqNativeComboBoxControl::onKeyDown, this);
    Bind(wxEVT_KEY_UP, &zqNativeComboBoxControl::onKeyUp, this);
    Bind(wxEVT_CHAR, &zqNativeComboBoxControl::onChar, this);
    for (const auto& type : MOUSE_EVENTS)
        Bind(type, &zqNativeComboBoxControl::onMouseEvent, this);
    Bind(wxEVT_COMBOBOX, &zqNativeComboBoxControl::onComboSelect, this);
    Bind(wxEVT_TEXT_ENTER, &zqNativeComboBoxControl::onComboSelect, this);
    Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& event) {
        // The open list takes its keys itself: what is chosen there is the
        // user's choice.
        m_listOpen = true;
        m_userAction = true;
        watchListChoices();
        showValueInList();
        event.Skip();
    });
    Bind(wxEVT_COMBOBOX_CLOSEUP, [this](wxCommandEvent& event) {
        m_listOpen = false;
        event.Skip();
    });
    Bind(wxEVT_SET_FOCUS, &zqNativeComboBoxControl::onFocus, this);
}

void zqNativeComboBoxControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute)
{
    AttributeEntry withWindowColours = entry;
    withWindowColours.attribute |= SYSTEM_WINDOW_COLOURS;
    zqNativeControl::applyAttributes(withWindowColours, windowAttribute);
}

void zqNativeComboBoxControl::setFont(const wxFont& font)
{
    if (m_listOpen || font.IsSameAs(GetFont()))
        return;
    zqNativeControl::setFont(font);
    SetMargins(0, 0);
}

int zqNativeComboBoxControl::displayText(const char* text, int length)
{
    const wxString wanted = codePageText(text, length);
    if (wanted != GetValue())
        ChangeValue(wanted);
    return 0;
}

int zqNativeComboBoxControl::currentPosition() const
{
    const term::ScreenControl* c = screenControl();
    if (c && c->isMarked())
        return c->markOther;
    return int(GetInsertionPoint());
}

void zqNativeComboBoxControl::setInsertionPoint(int position)
{
    long from = 0, to = 0;
    GetSelection(&from, &to);
    const term::ScreenControl* c = screenControl();
    const bool marked = c && c->isMarked();
    if (position == currentPosition() && marked == (from != to))
        return;
    SetInsertionPoint(std::max(position, 0));
}

void zqNativeComboBoxControl::refreshSelection()
{
    long from = 0, to = 0;
    GetSelection(&from, &to);
    SetSelection(from, to);
}

void zqNativeComboBoxControl::setSelection(int from, int to) { SetSelection(long(from), long(to)); }

bool zqNativeComboBoxControl::hasItemStartingWith(const std::string& text) const
{
    std::string item;
    return findItem(text, item) == 0;
}

void zqNativeComboBoxControl::SetFocus()
{
    const EntrySelection kept = entrySelection(*this);
    wxComboBox::SetFocus();
    restoreEntrySelection(*this, kept);
}

void zqNativeComboBoxControl::itemsChanged(std::size_t first)
{
    GtkComboBox* combo = GTK_COMBO_BOX(GetHandle());
    GtkTreeModel* model = gtk_combo_box_get_model(combo);
    if (!model || !GTK_IS_LIST_STORE(model))
        return;
    // The list is filled apart from the combo and its popup list, which
    // would follow every row on its own; the edit part keeps its text.
    const wxString text = GetValue();
    const long insertion = GetInsertionPoint();
    g_object_ref(model);
    gtk_combo_box_set_model(combo, nullptr);
    GtkListStore* store = GTK_LIST_STORE(model);
    const std::vector<std::string>& all = items();
    if (first == 0)
        gtk_list_store_clear(store);
    const int column = gtk_combo_box_get_entry_text_column(combo);
    for (std::size_t i = first; i < all.size(); ++i) {
        // The bytes point into the string's own conversion: it must outlive them.
        const wxString item = codePageText(all[i].data(), int(all[i].size()));
        const wxScopedCharBuffer utf8 = item.utf8_str();
        gtk_list_store_insert_with_values(store, nullptr, -1, column, utf8.data(), -1);
    }
    gtk_combo_box_set_model(combo, model);
    g_object_unref(model);
    if (GetValue() != text)
        ChangeValue(text);
    SetInsertionPoint(insertion);
}

void zqNativeComboBoxControl::logComboEvent(const char* text) { logWindowEvent(COMBO_LOG_LEVEL, "%s", text); }

term::ComboKeyRoute zqNativeComboBoxControl::routeKey(term::ComboKey key, bool alt)
{
    const term::ComboKeyRoute route = term::filterComboKey(highlighted, m_listOpen, key, alt);
    if (route.userAction >= 0)
        m_userAction = route.userAction != 0;
    if (route.queueEscape)
        enqueueKey(KEY_COMBO_ESCAPE, keySourceOf(this));
    // The toolkit opens the list on Alt+Down only (Alt+Up closes it).
    if (route.openList)
        Popup();
    return route;
}

bool zqNativeComboBoxControl::followWaitingKeys(wxKeyEvent& event, term::ComboKey key)
{
    if (!highlighted || !keysWaiting())
        return false;
    // Any other key reaches the queue through the terminal in any case.
    if (m_listOpen)
        return key != term::ComboKey::OTHER && queueBehindWaitingKeys(terminalKeyOf(key));
    // Opening the list at once would put it ahead of them: the field opens
    // it when it reads the key.
    if (!event.AltDown() || (key != term::ComboKey::UP && key != term::ComboKey::DOWN))
        return false;
    if (event.GetEventType() == wxEVT_CHAR)
        zqNativeControl::onChar(event);
    else
        zqNativeControl::onKeyDown(event);
    return true;
}

void zqNativeComboBoxControl::onKeyDown(wxKeyEvent& event)
{
    const bool listOpen = m_listOpen;
    const term::ComboKey key = comboKeyOf(event.GetKeyCode());
    if (followWaitingKeys(event, key))
        return;
    const term::ComboKeyRoute route = routeKey(key, event.AltDown());
    if (route.toTerminal)
        zqNativeControl::onKeyDown(event);
    else if (listOpen && key == term::ComboKey::ESCAPE)
        Dismiss();  // the undo key is queued
    else if (listOpen)
        stepList(terminalKeyOf(key));  // typed before the list took the keyboard
    else if (!route.openList)
        event.Skip();
}

void zqNativeComboBoxControl::onChar(wxKeyEvent& event)
{
    const bool listOpen = m_listOpen;
    const term::ComboKey key = comboKeyOf(event.GetKeyCode());
    if (followWaitingKeys(event, key))
        return;
    const term::ComboKeyRoute route = routeKey(key, event.AltDown());
    if (route.toTerminal)
        zqNativeControl::onChar(event);
    else if (listOpen && key == term::ComboKey::ESCAPE)
        Dismiss();
    else if (listOpen)
        stepList(terminalKeyOf(key));
    else if (!route.openList)
        event.Skip();
}

void zqNativeComboBoxControl::onMouseEvent(wxMouseEvent& event)
{
    m_userAction = true;
    if (event.GetEventType() == wxEVT_LEFT_DOWN)
        m_pressed = true;
    if (controlHooks().mouse)
        controlHooks().mouse(event, this);
    else
        event.Skip();
}

int zqNativeComboBoxControl::filterKey(term::FieldRecord&, int key, void*)
{
    // Keys typed while the list opened belong to it.
    if (m_listOpen)
        return stepList(key) ? 1 : 0;
    if (key == navigationCode(KEY_ALT_BASE, NAV_DOWN))
        return routeKey(term::ComboKey::DOWN, true).toTerminal ? 0 : 1;
    if (key == navigationCode(KEY_ALT_BASE, NAV_UP))
        return routeKey(term::ComboKey::UP, true).toTerminal ? 0 : 1;
    return 0;
}

GtkTreeView* zqNativeComboBoxControl::popupList() const
{
    // In the list-style popup the popup widget is the list itself.
    AtkObject* accessible = gtk_combo_box_get_popup_accessible(GTK_COMBO_BOX(GetHandle()));
    GtkWidget* list = accessible && GTK_IS_ACCESSIBLE(accessible)
                          ? gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible))
                          : nullptr;
    return list && GTK_IS_TREE_VIEW(list) ? GTK_TREE_VIEW(list) : nullptr;
}

void zqNativeComboBoxControl::showValueInList()
{
    GtkTreeView* list = popupList();
    if (!list)
        return;
    const wxString shown = wxString(GetValue()).Trim();
    const std::vector<std::string>& all = items();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (codePageText(all[i].data(), int(all[i].size())).Trim() == shown) {
            setListRow(list, int(i));
            return;
        }
}

void zqNativeComboBoxControl::chooseFromList(int row)
{
    m_userAction = true;
    m_sameItemChosen = false;
    Dismiss();
    if (row < 0 || std::size_t(row) >= items().size())
        return;
    // Set without the toolkit's report: the choice is taken once, here.
    if (row != wxComboBox::GetSelection())
        wxComboBox::SetSelection(row);
    takeChoice(row);
}

bool zqNativeComboBoxControl::stepList(int key)
{
    GtkTreeView* list = popupList();
    const term::ComboListStep step = term::comboListStep(key, list ? currentListRow(list) : -1,
                                                         int(items().size()), list ? listPageRows(list) : 1);
    switch (step.action) {
    case term::ComboListAction::NONE: return false;
    case term::ComboListAction::MOVE:
        if (list && step.row >= 0)
            setListRow(list, step.row);
        return true;
    case term::ComboListAction::CHOOSE: chooseFromList(step.row); return true;
    case term::ComboListAction::ESCAPE:
        routeKey(term::ComboKey::ESCAPE, false);
        Dismiss();
        return true;
    case term::ComboListAction::CLOSE: Dismiss(); return true;
    case term::ComboListAction::PASS: Dismiss(); return false;
    }
    return false;
}

bool zqNativeComboBoxControl::queueBehindWaitingKeys(int key)
{
    // Keys typed at the combo before the list opened wait in the queue;
    // the field hands them to the list as it reads them, this one after.
    if (!highlighted || !keysWaiting())
        return false;
    enqueueKey(key, keySourceOf(this));
    return true;
}

void zqNativeComboBoxControl::passKeyOn(const GdkEvent& key)
{
    // Behind keys that wait for the list, the list stays open: the combo
    // takes this one as typed there, which queues it after them.
    GtkWidget* widget = GetConnectWidget();
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (highlighted && keysWaiting() && window) {
        GdkEvent* copy = gdk_event_copy(&key);
        g_object_unref(copy->any.window);
        copy->any.window = GDK_WINDOW(g_object_ref(window));
        gtk_widget_event(widget, copy);
        gdk_event_free(copy);
        return;
    }
    GdkWindow* popup = key.any.window;
    Dismiss();
    handKeysOn(key, popup, *this);
}

void zqNativeComboBoxControl::onComboSelect(wxCommandEvent& event)
{
    event.Skip();
    m_sameItemChosen = false;
    takeChoice(event.GetEventType() == wxEVT_COMBOBOX ? wxComboBox::GetSelection() : -1);
}

void zqNativeComboBoxControl::takeChoice(int chosen)
{
    if (chosen >= 0 && std::size_t(chosen) < items().size())
        storeComboText(items()[std::size_t(chosen)]);
    if (!m_userAction)
        return;
    const term::ScreenControl* c = screenControl();
    const int hotKey = c ? c->hotKey : 0;
    enqueueKey(isFunctionKeyCode(hotKey, nullptr) ? hotKey : KEY_COMBO_CHOSEN, keySourceOf(this));
}

void zqNativeComboBoxControl::watchListChoices()
{
    GtkTreeView* view = popupList();
    GtkWidget* list = view ? GTK_WIDGET(view) : nullptr;
    if (!list || g_object_get_data(G_OBJECT(list), LIST_WATCHED))
        return;
    g_object_set_data(G_OBJECT(list), LIST_WATCHED, this);
    // "event" comes before the toolkit's own handlers, which stop the
    // event: the release of a click on the list itself, the keys on the
    // list's window.
    auto onEvent = +[](GtkWidget* widget, GdkEvent* event, gpointer list) -> gboolean {
        const bool ours = event->type == GDK_KEY_PRESS ? widget != list : widget == list;
        auto* combo = static_cast<zqNativeComboBoxControl*>(g_object_get_data(G_OBJECT(list), LIST_WATCHED));
        if (!ours || !combo)
            return FALSE;
        if (event->type == GDK_KEY_PRESS && event->key.keyval == GDK_KEY_Escape) {
            if (combo->queueBehindWaitingKeys(KEY_ESCAPE))
                return TRUE;
            combo->routeKey(term::ComboKey::ESCAPE, false);
        } else if (event->type == GDK_KEY_PRESS) {
            // The toolkit's list moves only once it has the focus, which
            // comes after keys typed at once (it then moves the combo's
            // own choice, reported as a choice); its Enter chooses only a
            // highlighted row and reports nothing for the row chosen last.
            const int key = listKeyOf(event->key);
            if (key != KEY_NONE)
                return combo->queueBehindWaitingKeys(key) || combo->stepList(key) ? TRUE : FALSE;
            if (event->key.is_modifier)
                return FALSE;
            // Every other key is the field's (the help key among them).
            combo->passKeyOn(*event);
            return TRUE;
        } else if (event->type == GDK_BUTTON_PRESS && event->button.button == 3) {
            // The right button asks for help here as on the closed combo.
            combo->Dismiss();
            enqueueKey(KEY_RIGHT_PRESS, keySourceOf(combo));
            return TRUE;
        } else {
            combo->noteSameItemChoice(rowReleasedOn(GTK_WIDGET(list), event));
        }
        return FALSE;
    };
    g_signal_connect(list, "event", G_CALLBACK(onEvent), list);
    if (GtkWidget* top = gtk_widget_get_toplevel(list); top && top != list)
        g_signal_connect_object(top, "event", G_CALLBACK(onEvent), list, GConnectFlags(0));
}

void zqNativeComboBoxControl::noteSameItemChoice(int row)
{
    if (row < 0 || row != wxComboBox::GetSelection())
        return;  // another item: the toolkit reports the choice itself
    m_sameItemChosen = true;
    // The toolkit closes the list on the item after this event, or keeps it
    // open (a release that ends the click that opened it).
    CallAfter([this, row] {
        if (m_sameItemChosen && !m_listOpen)
            takeChoice(row);
        m_sameItemChosen = false;
    });
}

void zqNativeComboBoxControl::onFocus(wxFocusEvent& event)
{
    event.Skip();
    // Only a user's click reports the focus: the toolkit moves it back and
    // forth by itself around the list.
    if (!focusSetByProgram() && m_pressed)
        enqueueKey(KEY_COMBO_FOCUSED, keySourceOf(this));
    m_pressed = false;
}

} // namespace zq::client
