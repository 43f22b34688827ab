/*
 * Splits a picture text at its colons, then sorts the parts in two passes: parts that are option
 * words change the flags of the result, and the others are kept in order as pieces of the name.
 * The pieces are views into the caller's text until the name is built from them.
 */
#include "zqs/shared/imagespectext.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zq {

namespace {

constexpr std::size_t MAX_PARTS = 9;
constexpr std::size_t DRIVE_PART = 3;
// Options are compared on at most this many characters.
constexpr std::size_t MAX_OPTION_TEXT = 999;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmedOption(std::string_view part)
{
    // The front loses spaces and tabs only, the end any white space, so "TILE" before a line break
    // still counts as an option.
    while (!part.empty() && isBlank(part.front()))
        part.remove_prefix(1);
    while (!part.empty() && isSpace(part.back()))
        part.remove_suffix(1);
    return part.substr(0, MAX_OPTION_TEXT);
}

bool sameWord(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Applies the part as an option; false when it is none.
bool takeOption(std::string_view part, ImageSpecText& out)
{
    const std::string_view word = trimmedOption(part);
    if (sameWord(word, "CACHE"))
        out.caching = true;
    else if (sameWord(word, "NOCACHE"))
        out.caching = false;
    else if (sameWord(word, "TILE"))
        out.tile = out.noResize = true;
    else if (sameWord(word, "NORESIZE"))
        out.noResize = true;
    else if (sameWord(word, "ISOTROPIC")) {
        // Order matters: TILE:ISOTROPIC ends with tile and noResize off, ISOTROPIC:TILE with all
        // three flags on.
        out.isotropic = true;
        out.tile = out.noResize = false;
    } else
        return false;
    return true;
}

} // namespace

int parseImageSpecText(std::string_view text, bool cachingDefault, ImageSpecText& out)
{
    out = ImageSpecText{};
    out.caching = cachingDefault;
    std::vector<std::string_view> parts;
    // The last part has no colon after it, so the text's end stands in for one; at then passes the
    // size and the loop ends.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t colon = std::min(text.find(':', at), text.size());
        if (colon > at) {
            if (parts.size() == MAX_PARTS)
                return ERR_IMAGE_SPEC_SYNTAX;
            parts.push_back(text.substr(at, colon - at));
        }
        at = colon + 1;
    }
    std::vector<std::string_view> names;
    for (std::string_view part : parts)
        if (!takeOption(part, out))
            names.push_back(part);
    if (names.empty())
        return 0;
    // A leading colon belongs to the name when the name was the first part.
    const bool leadingColon = !text.empty() && text.front() == ':' && names.front().data() == parts.front().data();
    out.name = std::string(leadingColon ? ":" : "") + std::string(names.front());
    std::size_t used = 1;
    // "C:\pics\tile.bmp:TILE" leaves the names "C" and "\pics\tile.bmp", joined again with the
    // colon the split removed.
    if (names.front().size() <= DRIVE_PART && names.size() > 1) {
        out.name.append(":").append(names[1]);
        used = 2;
    }
    // The name is already filled in when this error returns.
    if (names.size() > used)
        return ERR_IMAGE_SPEC_SYNTAX;
    return 0;
}

} // namespace zq
