/*
 * Cuts a keystroke text into pieces, runs of plain characters or tokens between bars, and hands
 * them one at a time to the caller's sink. The cutter walks the text once from the front, looks
 * each token up in a constant table and moves on by the length of the piece it made. A piece has
 * been typed before the next is examined, so an error further on does not undo what went before.
 * The pieces are views into the caller's text, which must stay alive and unchanged during the
 * walk.
 */
#include "zqs/termmodel/keystrokes.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <array>
#include <strings.h>

namespace zq::client {
namespace {

using enum KeyMotion;

// The array has SPECIAL_KEY_COUNT elements, so adding or removing a row means changing that
// constant too: with too few rows the last entries would have null tokens, which findSpecialKey
// cannot turn into views. The short modifier names press the left-hand key, so "|CTRL+|" and
// "|CTRLL+|" are the same key.
constexpr std::array<SpecialKey, SPECIAL_KEY_COUNT> SPECIAL_KEYS = {{
    {"|TAB|", "Tab", PRESS_AND_RELEASE},
    {"|RET|", "Return", PRESS_AND_RELEASE},
    {"|CLR|", "Clear", PRESS_AND_RELEASE},
    {"|ESC|", "Escape", PRESS_AND_RELEASE},
    {"|BACK|", "BackSpace", PRESS_AND_RELEASE},
    {"|DEL|", "Delete", PRESS_AND_RELEASE},
    {"|INS|", "Insert", PRESS_AND_RELEASE},
    {"|HELP|", "Help", PRESS_AND_RELEASE},
    {"|LEFT|", "Left", PRESS_AND_RELEASE},
    {"|RIGHT|", "Right", PRESS_AND_RELEASE},
    {"|UP|", "Up", PRESS_AND_RELEASE},
    {"|DOWN|", "Down", PRESS_AND_RELEASE},
    {"|PGUP|", "Prior", PRESS_AND_RELEASE},
    {"|PGDN|", "Next", PRESS_AND_RELEASE},
    {"|HOME|", "Home", PRESS_AND_RELEASE},
    {"|END|", "End", PRESS_AND_RELEASE},
    {"|SPACE|", "space", PRESS_AND_RELEASE},
    {"|SEL|", "Select", PRESS_AND_RELEASE},
    // X has one print key for both the print and the print-screen key.
    {"|PRINT|", "Print", PRESS_AND_RELEASE},
    {"|EXEC|", "Execute", PRESS_AND_RELEASE},
    {"|SNAP|", "Print", PRESS_AND_RELEASE},
    {"|F1|", "F1", PRESS_AND_RELEASE},
    {"|F2|", "F2", PRESS_AND_RELEASE},
    {"|F3|", "F3", PRESS_AND_RELEASE},
    {"|F4|", "F4", PRESS_AND_RELEASE},
    {"|F5|", "F5", PRESS_AND_RELEASE},
    {"|F6|", "F6", PRESS_AND_RELEASE},
    {"|F7|", "F7", PRESS_AND_RELEASE},
    {"|F8|", "F8", PRESS_AND_RELEASE},
    {"|F9|", "F9", PRESS_AND_RELEASE},
    {"|F10|", "F10", PRESS_AND_RELEASE},
    {"|F11|", "F11", PRESS_AND_RELEASE},
    {"|F12|", "F12", PRESS_AND_RELEASE},
    {"|LWIN|", "Super_L", PRESS_AND_RELEASE},
    {"|RWIN|", "Super_R", PRESS_AND_RELEASE},
    {"|APPS|", "Menu", PRESS_AND_RELEASE},
    {"|NUM0|", "KP_0", PRESS_AND_RELEASE},
    {"|NUM1|", "KP_1", PRESS_AND_RELEASE},
    {"|NUM2|", "KP_2", PRESS_AND_RELEASE},
    {"|NUM3|", "KP_3", PRESS_AND_RELEASE},
    {"|NUM4|", "KP_4", PRESS_AND_RELEASE},
    {"|NUM5|", "KP_5", PRESS_AND_RELEASE},
    {"|NUM6|", "KP_6", PRESS_AND_RELEASE},
    {"|NUM7|", "KP_7", PRESS_AND_RELEASE},
    {"|NUM8|", "KP_8", PRESS_AND_RELEASE},
    {"|NUM9|", "KP_9", PRESS_AND_RELEASE},
    {"|NUM*|", "KP_Multiply", PRESS_AND_RELEASE},
    {"|NUM+|", "KP_Add", PRESS_AND_RELEASE},
    {"|NUM,|", "KP_Separator", PRESS_AND_RELEASE},
    {"|NUM-|", "KP_Subtract", PRESS_AND_RELEASE},
    {"|NUM#|", "KP_Decimal", PRESS_AND_RELEASE},
    {"|NUM/|", "KP_Divide", PRESS_AND_RELEASE},
    {"|ALT+|", "Alt_L", PRESS},
    {"|ALTL+|", "Alt_L", PRESS},
    {"|ALT-|", "Alt_L", RELEASE},
    {"|ALTL-|", "Alt_L", RELEASE},
    {"|ALTR+|", "Alt_R", PRESS},
    {"|ALTR-|", "Alt_R", RELEASE},
    {"|CTRL+|", "Control_L", PRESS},
    {"|CTRLL+|", "Control_L", PRESS},
    {"|CTRL-|", "Control_L", RELEASE},
    {"|CTRLL-|", "Control_L", RELEASE},
    {"|CTRLR+|", "Control_R", PRESS},
    {"|CTRLR-|", "Control_R", RELEASE},
    {"|SHIFT+|", "Shift_L", PRESS},
    {"|SHIFTL+|", "Shift_L", PRESS},
    {"|SHIFT-|", "Shift_L", RELEASE},
    {"|SHIFTL-|", "Shift_L", RELEASE},
    {"|SHIFTR+|", "Shift_R", PRESS},
    {"|SHIFTR-|", "Shift_R", RELEASE},
}};

constexpr int KEY_TOKEN_TOO_LONG = -1;

} // namespace

std::span<const SpecialKey> specialKeys() { return SPECIAL_KEYS; }

// A linear search that ignores case, so "|tab|" finds "|TAB|".
const SpecialKey* findSpecialKey(std::string_view token)
{
    for (const SpecialKey& key : SPECIAL_KEYS) {
        const std::string_view name(key.token);
        // The lengths must match first: the token is a view without a terminating zero, and
        // comparing by length alone would otherwise read past it or accept a mere prefix.
        if (name.size() == token.size() && ::strncasecmp(name.data(), token.data(), name.size()) == 0)
            return &key;
    }
    return nullptr;
}

int cutKeystrokes(std::string_view text, KeystrokeSink& sink)
{
    std::size_t at = 0;
    while (at < text.size()) {
        KeystrokePiece piece;
        if (text[at] == '|') {
            // Tested before the search for a closing bar, which would otherwise take the first two
            // bars as an empty token. With "ab|||cd" only "ab" is typed and the result is 0.
            if (text.substr(at + 1, 2) == "||")
                return 0;
            const std::size_t close = text.find('|', at + 1);
            if (close == std::string_view::npos)
                return ERR_MSG_SPECIAL_KEY;
            piece.text = text.substr(at, close + 1 - at);
            if (piece.text.size() > MAX_KEY_TOKEN_LENGTH)
                return KEY_TOKEN_TOO_LONG;
            // Null for an unknown token, whose text is then still handed on with its bars.
            piece.key = findSpecialKey(piece.text);
        } else {
            std::size_t end = text.find('|', at);
            if (end == std::string_view::npos)
                end = text.size();
            // A run of 2000 characters becomes pieces of 1023 and 977.
            piece.text = text.substr(at, std::min(end - at, MAX_TEXT_PIECE_LENGTH));
        }
        // A piece has at least one character, so the loop always advances. "ab|TAB|c" gives pieces
        // starting at 0, 2 and 7.
        at += piece.text.size();
        if (int e = sink.type(piece))
            return e;
    }
    return 0;
}

} // namespace zq::client
