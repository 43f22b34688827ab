// Keystroke texts of the MSG statement: plain characters and special-key
// tokens between bars ("|TAB|", "|ALT+|"), cut into the pieces that are
// typed one after the other.
//
//   "|||"           the rest of the text is not typed
//   "|...|"         a token: a special key when the table knows it (case
//                   ignored), else its characters, bars included; a bar
//                   without a closing bar is 419, a token longer than 18
//                   characters -1
//   anything else   characters up to the next bar, at most 1023 a piece
//
// Each special key names the X key symbol it types and whether it is
// pressed and released, only pressed (a modifier held for what follows) or
// only released.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zq::client {

enum class KeyMotion : std::uint8_t { PRESS_AND_RELEASE, PRESS, RELEASE };

struct SpecialKey {
    const char* token;   // with its bars, upper case
    const char* keysym;  // the X key symbol's name
    KeyMotion motion;
};

inline constexpr int SPECIAL_KEY_COUNT = 70;
inline constexpr std::size_t MAX_KEY_TOKEN_LENGTH = 18;
inline constexpr std::size_t MAX_TEXT_PIECE_LENGTH = 1023;

std::span<const SpecialKey> specialKeys();
// The table's entry for a token (bars included, case ignored); null when
// the token is not a special key.
const SpecialKey* findSpecialKey(std::string_view token);

struct KeystrokePiece {
    std::string_view text;           // the characters to type (a token's own when unknown)
    const SpecialKey* key = nullptr;  // set for a special key
};

// What types one piece: 0 to go on, anything else ends the text with it.
class KeystrokeSink {
public:
    virtual ~KeystrokeSink() = default;
    virtual int type(const KeystrokePiece& piece) = 0;
};

// Cuts the text and hands each piece to the sink before the next is cut:
// 0, 419 (a bar without its closing bar), -1 (a token above 18 characters)
// or the sink's own result; what follows a failure is not typed.
int cutKeystrokes(std::string_view text, KeystrokeSink& sink);

} // namespace zq::client
