/*
 * Turns the text of a window border specification into eight border characters and holds the
 * session's current set. A letter copies a ready set, a pair of characters is looked up and
 * combined from two table rows, and other text must supply all eight characters itself. Parsing
 * writes only to the caller's array; the session's set changes only through the pointer handed
 * out.
 */
#include "zqs/files/channels_border.h"

#include "zqs/runtime/config.h"
#include "zqs/shared/errnums.h"

#include <cctype>
#include <cstring>

namespace zq {

namespace {

constexpr int OPTION_LINE_DRAW_BORDERS = 62;
constexpr int STYLES = 4;
constexpr int STYLE_BYTES = 12;

// Each row is one style. findStyle searches columns 0 and 1, so the values within each of those
// columns must stay distinct; columns 4 to 11 are four pairs, indexed by the second style.
constexpr std::uint8_t STYLE_TABLE[STYLES][STYLE_BYTES] = {
    {0xDA, 0xD9, 0xC4, 0xB3, 0xBF, 0xC0, 0xB7, 0xC0, 0xBF, 0xD4, 0xB7, 0xD4},
    {0xD6, 0xBD, 0xC4, 0xBA, 0xBF, 0xD3, 0xB7, 0xD3, 0xBF, 0xC8, 0xB7, 0xC8},
    {0xD5, 0xBE, 0xCD, 0xB3, 0xB8, 0xC0, 0xBB, 0xC0, 0xB8, 0xD4, 0xBB, 0xD4},
    {0xC9, 0xBC, 0xCD, 0xBA, 0xB8, 0xD3, 0xBB, 0xD3, 0xB8, 0xC8, 0xBB, 0xC8},
};
constexpr std::uint8_t HALF_BLOCKS[BORDER_CHARACTERS] = {0xDA, 0xC4, 0xBF, 0xDE, 0xDB, 0xDC, 0xC0, 0xB3};

std::uint8_t g_session[BORDER_CHARACTERS] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Outputs 0, 1 and 7 come from row b and 3 to 5 from row a. Outputs 2 and 6 depend on both: with a
// = 3 they are columns 10 and 11 of row b.
void styleCharacters(int b, int a, std::uint8_t out[BORDER_CHARACTERS])
{
    const auto& hb = STYLE_TABLE[b];
    const auto& va = STYLE_TABLE[a];
    const std::uint8_t chars[BORDER_CHARACTERS] = {hb[0], hb[2], hb[4 + 2 * a], va[3],
                                                   va[1], va[2], hb[5 + 2 * a], hb[3]};
    std::memcpy(out, chars, BORDER_CHARACTERS);
}

bool lineDrawAllowed() { return configSettings().options[OPTION_LINE_DRAW_BORDERS] != 0; }

int findStyle(std::uint8_t c, int column)
{
    for (int s = 0; s < STYLES; ++s)
        if (STYLE_TABLE[s][column] == c)
            return s;
    return -1;
}

} // namespace

// On an error, out is untouched and consumed stays 0. "S:" consumes 2 bytes, the letter and its
// colon.
int parseBorderSpec(std::string_view text, std::uint8_t out[BORDER_CHARACTERS], int& consumed)
{
    consumed = 0;
    // A letter stands alone: "DX" is not the double set but characters.
    const bool alone = text.size() == 1 || (text.size() > 1 && (text[1] == ':' || text[1] == ' ' || text[1] == ','));
    const int first = text.empty() || !alone ? 0 : std::toupper(static_cast<unsigned char>(text[0]));
    int used = 1;
    if (first == 'B') {
        std::memset(out, ' ', BORDER_CHARACTERS);
    } else if (first == 'S') {
        styleCharacters(0, 0, out);
    } else if (first == 'D') {
        styleCharacters(3, 3, out);
    } else {
        // Empty text and "DX" arrive here with first 0. With the option on, "DX" matches no style
        // pair and is too short for eight characters, so it gives ERR_BAD_BORDER.
        if (!lineDrawAllowed())
            return ERR_BORDER_CHARACTERS_OBSOLETE;
        const int b = text.size() >= 2 ? findStyle(static_cast<std::uint8_t>(text[0]), 0) : -1;
        const int a = text.size() >= 2 ? findStyle(static_cast<std::uint8_t>(text[1]), 1) : -1;
        if (first == 'H') {
            std::memcpy(out, HALF_BLOCKS, BORDER_CHARACTERS);
        } else if (b >= 0 && a >= 0) {
            styleCharacters(b, a, out);
            used = 2;
        } else {
            if (text.size() < BORDER_CHARACTERS)
                return ERR_BAD_BORDER;
            std::memcpy(out, text.data(), BORDER_CHARACTERS);
            used = BORDER_CHARACTERS;
        }
    }
    if (static_cast<int>(text.size()) > used && text[static_cast<std::size_t>(used)] == ':')
        ++used;
    consumed = used;
    return 0;
}

std::uint8_t* sessionBorderCharacters() { return g_session; }

} // namespace zq
