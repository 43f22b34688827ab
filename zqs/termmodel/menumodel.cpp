/*
 * Turns three parallel string arrays into a flat list of menu items, and turns such items back
 * into strings. An item sits behind its parent and is addressed by its slot index, which
 * parentIndex and the arrays read back share, so a removed item leaves an empty slot and the
 * others do not move. A refresh goes in steps: items are flagged invalid, the list of items to
 * take off is read from those flags, and only then may dropInvalid empty the slots. The wire
 * functions at the end do not touch the tree.
 */
#include "zqs/termmodel/menumodel.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/fkeytext.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/keycodes.h"

#include <algorithm>
#include <cctype>

namespace zq::client {
namespace {

// Room for the key names formatKeyCodeName writes.
constexpr int KEY_NAME_SIZE = 8;

std::string cut(const std::string& s)
{
    return s.size() > MENU_TEXT_LIMIT ? s.substr(0, MENU_TEXT_LIMIT) : s;
}

} // namespace

// ---- status letters ---------------------------------------------------------

void MenuStatusBase::parseStatus(std::string_view text)
{
    // Starts from nothing, because change parses a new status into an item that already holds one:
    // a letter missing from the new text has to switch its flag off.
    checkable = 0;
    radio = 0;
    disabled = retained = sendsKey = checked = false;
    keyCode = 0;
    // The first K ends the letters. What follows is the key name, so a C or P inside that name is
    // not read as a status letter. If the name does not parse, keyCode stays 0 and the letters
    // before the K still count.
    const std::size_t k = text.find('K');
    if (k != std::string_view::npos) {
        const std::string_view name = text.substr(k + 1);
        int code = 0, used = 0;
        if (parseFkeyValue(name.data(), int(name.size()), code, used) == 0) {
            keyCode = code;
            sendsKey = true;
        }
        text = text.substr(0, k);
    }
    for (char c : text) {
        switch (c) {
        case 'C': checkable = 1; break;
        case 'G': checkable = 1; radio = 1; break;
        case 'P': disabled = true; break;
        case 'R': retained = true; break;
        case 'E': sendsKey = true; break;
        case 'X': checked = true; break;
        default: break;
        }
    }
}

std::string MenuStatusBase::formatStatus(bool checkedNow) const
{
    std::string out;
    if (checkedNow && checkable)
        out += 'X';
    // Radio is tested first because parsing G sets checkable as well; the other way round a radio
    // item would read back as C.
    if (radio)
        out += 'G';
    else if (checkable)
        out += 'C';
    if (disabled)
        out += 'P';
    if (sendsKey)
        out += 'E';
    if (retained)
        out += 'R';
    // K goes last, since parseStatus takes what follows it as the key name. A status parsed from a
    // K alone reads back with an E too, because a valid key sets sendsKey.
    if (keyCode != 0) {
        char name[KEY_NAME_SIZE];
        formatKeyCodeName(name, sizeof name, keyCode);
        out += 'K';
        out += name;
    }
    return out;
}

void MenuMaintainer::setText(std::string_view newText)
{
    text.assign(newText);
    separator = text == "-";
    hotKey = 0;
    // "&Open" gives 'O'. A lone '&' at the end has no character after it and leaves hotKey 0.
    const std::size_t amp = text.find('&');
    if (amp != std::string::npos && amp + 1 < text.size())
        hotKey = text[amp + 1];
}

// ---- the tree ---------------------------------------------------------------

int MenuTree::build(const std::vector<std::string>& texts, const std::vector<std::string>& data,
                    const std::vector<std::string>& status)
{
    // The old tree goes before the arguments are checked and the new one grows in a local vector,
    // so an error return leaves the tree empty and not loaded.
    clear();
    if (texts.size() != data.size() || texts.size() != status.size())
        return ERR_MENU_INDENTATION;
    std::vector<std::optional<MenuMaintainer>> items;
    int lastAtLevel[MENU_MAX_LEVEL + 1];
    std::fill(std::begin(lastAtLevel), std::end(lastAtLevel), -1);
    std::size_t unit = 0;
    int previous = -1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string text = cut(texts[i]);
        // Tested before the blanks are counted: a text of blanks only does not end the menu but
        // becomes an item with an empty text.
        if (text.empty())
            break;
        if (items.size() >= std::size_t(MENU_MAX_ITEMS))
            return ERR_MENU_INDENTATION;
        std::size_t blanks = 0;
        while (blanks < text.size() && text[blanks] == ' ')
            ++blanks;
        std::size_t level = 0;
        // The first indented text sets the unit. With 3 blanks there, 6 blanks mean level 2 and 4
        // blanks are an error.
        if (blanks > 0) {
            if (unit == 0)
                unit = blanks;
            if (blanks % unit != 0)
                return ERR_MENU_INDENTATION;
            level = blanks / unit;
        }
        // previous starts at -1, so the first item must be at level 0. Going back by several
        // levels at once is allowed.
        if (level > std::size_t(previous + 1) || level > std::size_t(MENU_MAX_LEVEL))
            return ERR_MENU_INDENTATION;
        MenuMaintainer item;
        item.setText(std::string_view(text).substr(blanks));
        item.data = cut(data[i]);
        item.parseStatus(cut(status[i]));
        item.level = int(level);
        item.commandId = MENU_FIRST_COMMAND + int(items.size());
        item.hasSubmenu = level == 0;
        // The entry for level - 1 belongs to the current branch, because a level is at most one
        // deeper than the item before it. Entries for deeper levels may be stale, but they are
        // overwritten before a child can read them.
        if (level > 0) {
            item.parentIndex = lastAtLevel[level - 1];
            items[std::size_t(item.parentIndex)]->hasSubmenu = true;
        }
        lastAtLevel[level] = int(items.size());
        previous = int(level);
        items.emplace_back(std::move(item));
    }
    m_items = std::move(items);
    m_loaded = true;
    return 0;
}

void MenuTree::clear()
{
    m_items.clear();
    m_loaded = false;
}

MenuMaintainer* MenuTree::item(int index)
{
    if (index < 0 || index >= slotCount() || !m_items[std::size_t(index)])
        return nullptr;
    return &*m_items[std::size_t(index)];
}

const MenuMaintainer* MenuTree::item(int index) const
{
    return const_cast<MenuTree*>(this)->item(index);
}

bool MenuTree::anyValid() const
{
    for (const auto& it : m_items)
        if (it && !it->invalid)
            return true;
    return false;
}

bool MenuTree::markNonRetained()
{
    // Children come after their parent: walking backwards, an item's valid
    // children are counted before the item itself is looked at.
    std::vector<int> validChildren(m_items.size(), 0);
    for (int i = slotCount() - 1; i >= 0; --i) {
        MenuMaintainer* it = item(i);
        if (!it)
            continue;
        // A valid child keeps its parent: a "File" that is not retained stays as long as a
        // retained "Exit" below it is valid.
        if (!it->invalid && !it->retained && validChildren[std::size_t(i)] == 0)
            it->invalid = true;
        if (!it->invalid && it->parentIndex >= 0)
            ++validChildren[std::size_t(it->parentIndex)];
    }
    return anyValid();
}

void MenuTree::markAllInvalid()
{
    for (auto& it : m_items)
        if (it)
            it->invalid = true;
}

// Reads the invalid flags, so it has to run after the marking and before dropInvalid, which
// removes the flagged items.
std::vector<int> MenuTree::invalidItemsToTakeOff() const
{
    std::vector<int> out;
    for (int i = slotCount() - 1; i >= 0; --i) {
        const MenuMaintainer* it = item(i);
        if (!it || !it->invalid)
            continue;
        const MenuMaintainer* parent = it->level > 0 ? item(it->parentIndex) : nullptr;
        if (it->level == 0 || (parent && !parent->invalid))
            out.push_back(i);
    }
    return out;
}

void MenuTree::dropInvalid()
{
    // Resets the slot instead of erasing it; erasing would shift the indexes that parentIndex and
    // the callers' arrays rely on.
    for (auto& it : m_items)
        if (it && it->invalid)
            it.reset();
}

std::vector<std::string> MenuTree::array(char kind) const
{
    std::vector<std::string> out;
    out.reserve(m_items.size());
    for (const auto& it : m_items) {
        if (!it) {
            out.emplace_back();
            continue;
        }
        switch (kind) {
        case MENU_KIND_TEXT: out.push_back(it->text); break;
        case MENU_KIND_DATA: out.push_back(it->data); break;
        case MENU_KIND_STATUS: out.push_back(it->formatStatus(it->level > 0 && it->checked)); break;
        default: out.emplace_back(); break;
        }
    }
    return out;
}

int MenuTree::change(char kind, const std::vector<std::string>& values, std::vector<int>& changed)
{
    changed.clear();
    if (!m_loaded)
        return ERR_MENU_MISSING;
    // The shorter of the two lengths wins: surplus values are ignored and items without a value
    // keep theirs. Level, parent and command id never change here.
    for (std::size_t i = 0; i < m_items.size() && i < values.size(); ++i) {
        MenuMaintainer* it = item(int(i));
        if (!it)
            continue;
        const std::string value = cut(values[i]);
        switch (kind) {
        case MENU_KIND_TEXT: it->setText(value); break;
        case MENU_KIND_DATA: it->data = value; break;
        case MENU_KIND_STATUS: it->parseStatus(value); break;
        // Leaves the switch and the rest of the loop body, so an unknown kind reports no item as
        // changed and still returns 0.
        default: continue;
        }
        changed.push_back(int(i));
    }
    return 0;
}

int MenuTree::indexOfCommand(int commandId) const
{
    for (int i = 0; i < slotCount(); ++i)
        if (const MenuMaintainer* it = item(i); it && it->commandId == commandId)
            return i;
    return -1;
}

std::optional<std::string> MenuTree::dataOf(int index) const
{
    const MenuMaintainer* it = item(index);
    if (!it || it->invalid)
        return std::nullopt;
    return it->data;
}

bool MenuTree::hasHotKey(int character) const
{
    // The mask keeps the argument in the range toupper is defined for; a negative character code
    // would be outside it.
    const int upper = std::toupper(character & 0xFF);
    for (const auto& it : m_items)
        if (it && it->hotKey && std::toupper(static_cast<unsigned char>(it->hotKey)) == upper)
            return true;
    return false;
}

// ---- wire forms -------------------------------------------------------------

bool decodeMenuStrings(const std::uint8_t* bytes, std::uint32_t length, std::vector<std::string>& out)
{
    out.clear();
    WireValue value;
    if (!bytes || !readWireValue(bytes, length, value) || !value.isString())
        return false;
    out.reserve(value.strings.size());
    for (const std::string& s : value.strings)
        out.push_back(cut(s));
    return true;
}

std::vector<std::uint8_t> encodeMenuStrings(const std::vector<std::string>& texts)
{
    SerializeArray array(std::uint32_t(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        array.setElementView(std::uint32_t(i), reinterpret_cast<const std::uint8_t*>(texts[i].data()),
                             std::uint32_t(texts[i].size()));
    std::unique_ptr<SerializeBuffer> buffer = array.toBuffer();
    if (!buffer)
        return {};
    return std::vector<std::uint8_t>(buffer->data(), buffer->data() + buffer->length());
}

} // namespace zq::client
