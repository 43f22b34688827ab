// A program's menu as the terminal keeps it, apart from the toolkit: the
// item tree built from the three parallel arrays (texts indented by level,
// data strings, status strings), the status letters shared with tool bars,
// which items a refresh drops, and the arrays read back and changed. The
// menu bar view (client/menubar) mirrors this tree on a frame. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::client {

inline constexpr int MENU_FIRST_COMMAND = 6041;
inline constexpr int MENU_LAST_COMMAND = 11041;
// Every item needs a command id of its own.
inline constexpr int MENU_MAX_ITEMS = MENU_LAST_COMMAND - MENU_FIRST_COMMAND + 1;
inline constexpr int MENU_MAX_LEVEL = 9;
// Elements of the arrays are used up to this many characters.
inline constexpr std::size_t MENU_TEXT_LIMIT = 299;
inline constexpr int MENU_NO_SELECTION = -1;
inline constexpr int MENU_LAST_CHOSEN = -2;

// Which array a read or change names.
inline constexpr char MENU_KIND_TEXT = '"';
inline constexpr char MENU_KIND_DATA = '#';
inline constexpr char MENU_KIND_STATUS = '$';

// The status of a menu item or tool-bar entry, from letters: C check item,
// G radio item, P disabled, R retained, E sends a key, X checked, K and a
// key name (the key sent; its presence also means E).
struct MenuStatusBase {
    virtual ~MenuStatusBase() = default;

    int checkable = 0;
    std::uint8_t radio = 0;
    bool disabled = false;
    bool retained = false;
    bool sendsKey = false;
    bool checked = false;
    int keyCode = 0;

    void parseStatus(std::string_view text);
    // The letters back, X only when checkable and checkedNow.
    std::string formatStatus(bool checkedNow) const;
};

struct MenuMaintainer : MenuStatusBase {
    std::string text;  // without its indentation
    bool separator = false;
    char hotKey = 0;   // the character after the first '&', as written
    std::string data;
    int level = 0;
    bool invalid = false;
    bool hasSubmenu = false;  // level 0, or an item with children
    int parentIndex = -1;
    int commandId = 0;

    void setText(std::string_view newText);
};

class MenuTree {
public:
    // Builds the items; 0, or 840 (lengths differ, an indentation that is
    // not a multiple of the first, a level jumping by more than one or
    // beyond 9, more items than command ids) with nothing kept. An empty
    // text ends the menu.
    int build(const std::vector<std::string>& texts, const std::vector<std::string>& data,
              const std::vector<std::string>& status);
    // Drops every item and the item array.
    void clear();

    // Whether an item array exists (a program menu was built, maybe empty).
    bool loaded() const { return m_loaded; }
    int slotCount() const { return int(m_items.size()); }
    // Null for a removed item or an index out of range.
    MenuMaintainer* item(int index);
    const MenuMaintainer* item(int index) const;
    bool anyValid() const;

    // Marks non-retained items without a valid child invalid; true when a
    // valid item remains.
    bool markNonRetained();
    // Marks every item invalid.
    void markAllInvalid();
    // Which invalid items leave the toolkit's menus themselves (level 0, or
    // a parent still present and valid), last to first; the others go with
    // their parent's submenu.
    std::vector<int> invalidItemsToTakeOff() const;
    // Deletes every invalid item, leaving its slot empty.
    void dropInvalid();

    // One string per slot: text, data or status text (level-0 items read
    // unchecked); a removed item and an unknown kind give the empty text.
    std::vector<std::string> array(char kind) const;
    // Takes element i for item i; 841 without an item array. The indexes
    // of the items changed are returned for the view.
    int change(char kind, const std::vector<std::string>& values, std::vector<int>& changed);

    // The item whose command id this is, else -1.
    int indexOfCommand(int commandId) const;
    std::optional<std::string> dataOf(int index) const;
    // Upper-case comparison with every present item's hot key.
    bool hasHotKey(int character) const;

private:
    std::vector<std::optional<MenuMaintainer>> m_items;
    bool m_loaded = false;
};

// The strings of a serialised string value (scalar or array), each cut to
// MENU_TEXT_LIMIT; false when the bytes are not exactly one string value.
bool decodeMenuStrings(const std::uint8_t* bytes, std::uint32_t length, std::vector<std::string>& out);
// The SerializeArray form of texts, as MENUINPUTINFO_RET carries them.
std::vector<std::uint8_t> encodeMenuStrings(const std::vector<std::string>& texts);

} // namespace zq::client
