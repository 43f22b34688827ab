// Program menus on a frame's menu bar: one MenuFrame per sizer window that
// has a frame, mirroring its MenuTree (termmodel/menumodel) as wx menus, the
// default "&Preferences" menu while no program menu is shown, and the
// requests of the dispatcher that read, change and refresh them. GUI thread
// only.
#pragma once

#include "zqs/termmodel/menumodel.h"
#include "zqs/windows/sizer.h"

#include <wx/weakref.h>

#include <optional>
#include <string>
#include <vector>

class wxFrame;
class wxMenu;
class wxMenuBar;
class wxMenuItem;

namespace zq::client {

// The command id of the default menu's item (the main frame saves its font,
// size and position on it).
inline constexpr int CMD_SAVE_FONT_SIZE_POS = 5999;

// Gives the frame a bar holding one empty placeholder menu, unless it has a
// bar already; returns the bar.
wxMenuBar* createFrameMenuBar(wxFrame* frame);
// A new menu with the item "&Save Font, Size, Pos (<session>)" (command id
// as given) and a separator, put first on the bar as "&Preferences".
wxMenu* buildPreferencesMenu(wxMenuBar* bar, int commandId);

class MenuFrame : public SizerMenu {
public:
    enum State { DEFAULT_MENU = 1, PLACEHOLDER_ONLY = 2, PROGRAM_MENU = 3 };

    explicit MenuFrame(wxFrame* frame);
    ~MenuFrame() override;
    MenuFrame(const MenuFrame&) = delete;
    MenuFrame& operator=(const MenuFrame&) = delete;

    // Builds the program menu from the three arrays: 0, or 840 with the
    // default menu shown instead.
    int loadMenu(const std::vector<std::string>& texts, const std::vector<std::string>& data,
                 const std::vector<std::string>& status);
    // Drops every item; with defaultMenu the Preferences menu shows, else
    // only the placeholder.
    void resetMenu(bool defaultMenu);
    // A new frame's bar: the default menu in place of the placeholder,
    // leaving the last choice as it is.
    void showDefaultMenu();
    // Keeps retained items and their ancestors; with none left the default
    // menu returns.
    void refreshNonRetained();
    std::vector<std::string> menuArray(char kind);
    // 0 or 841.
    int setMenuArray(char kind, const std::vector<std::string>& values);
    void itemChosen(int commandId);
    bool hasHotKey(int character) const { return m_tree.hasHotKey(character); }
    // Session switching: the program's menus leave the shared bar and come back.
    void detach() override;
    void attach() override;

    State state() const { return m_state; }
    const MenuTree& tree() const { return m_tree; }
    wxFrame* frame() const { return m_frame.get(); }
    wxMenuBar* bar() const;
    // The toolkit's item of a level 1+ item, its menu for level 0 (tests).
    wxMenuItem* wxItem(int index) const;
    wxMenu* submenu(int index) const;

private:
    bool barAlive() const;
    void syncChecked();
    void attachItems();
    void removeInvalidItems();
    void removeFromBar(wxMenu* menu, bool destroy);
    void putDefaultMenu();
    void applyStatus(int index);

    wxWeakRef<wxFrame> m_frame;
    wxMenuBar* m_bar = nullptr;
    wxMenu* m_preferences = nullptr;
    wxMenu* m_placeholder = nullptr;
    State m_state = DEFAULT_MENU;
    bool m_detached = false;  // the session is hidden: the bar is another's
    MenuTree m_tree;
    std::vector<wxMenu*> m_submenus;
    std::vector<wxMenuItem*> m_items;
};

// ---- the sessions' menus
// The menu of a sizer window, made on first use when it has a frame.
MenuFrame* menuFrameOf(SizerWindow* sizer);
// The current session's main-frame menu (the second sizer window when the
// session has two, else the first); null without a session.
MenuFrame* sessionMainMenu();
// The menu the requests naming a window use: that of the frame a window
// opened in as a frame of its own, for that window and the windows in it;
// otherwise the main frame's, whose sizer window holds window 0 and the
// windows in it.
MenuFrame* menuForWindow(int windowNumber);
// Terminal set-up: the default menu on the session's main-frame menu.
void resetSessionMenu();

// ---- requests
int loadMenuRequest(int windowNumber, const std::uint8_t* texts, std::uint32_t textsLength,
                    const std::uint8_t* data, std::uint32_t dataLength, const std::uint8_t* status,
                    std::uint32_t statusLength);
std::vector<std::string> getMenuArray(int windowNumber, int kind);
int setMenuArrayRequest(int windowNumber, const std::uint8_t* bytes, std::uint32_t length, int kind);
int getLastMenuSelection();
void setLastMenuSelection(int index);
std::optional<std::string> getMenuItemData(int index);
void refreshSessionMenu();

// Installs the frames' command handler for program menu items.
void installMenuHandler();
// Forgets the last choice (tests, shutdown).
void resetMenuSelection();

} // namespace zq::client
