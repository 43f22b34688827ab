/*
 * Converts a font reference between its three forms: four bytes on the wire, a colon-separated
 * text, and the pair of face id and flag bits in FontFlags. Names live in one process-wide vector,
 * and an id is a position in it plus one; parsing enters a name there and formatting reads it
 * back. Ids therefore hold only until clearFaceTable, after which the same numbers go to whatever
 * names come next. The flag word table serves both directions, so its order decides the written
 * text.
 */
#include "zqs/client/fontflags.h"

#include "zqs/shared/zqassert.h"

#include <cstdio>
#include <strings.h>
#include <vector>

namespace zq::client {
namespace {

struct FlagWord {
    std::uint16_t bit;
    const char* word;
};

constexpr FlagWord FLAG_WORDS[] = {
    {FONT_MAX, "MAX"},           {FONT_LARGE, "LARGE"},       {FONT_MEDIUM, "MEDIUM"},
    {FONT_SMALL, "SMALL"},       {FONT_WIDTH_PLUS, "WIDTH+"}, {FONT_WIDTH, "WIDTH"},
    {FONT_WIDTH_MINUS, "WIDTH-"}, {FONT_NOWIDTH, "NOWIDTH"},  {FONT_ITALIC, "ITAL"},
    {FONT_SLANT, "SLANT"},       {FONT_BOLD, "BOLD"},         {FONT_LIGHT, "LIGHT"},
    {FONT_SIZEGLYPH, "SIZEGLYPH"}, {FONT_UNDER, "UNDER"},     {FONT_PRINT_SIZING, "PRINT_SIZING"},
};

struct FamilyWord {
    FontFamily family;
    const char* word;
};
constexpr FamilyWord FAMILY_WORDS[] = {
    {FontFamily::ROMAN, "ROMAN"}, {FontFamily::SWISS, "SWISS"},   {FontFamily::DECOR, "DECOR"},
    {FontFamily::SCRIPT, "SCRIPT"}, {FontFamily::MODERN, "MODERN"},
};

std::vector<std::string> g_faces;  // id n is g_faces[n - 1]
constexpr std::size_t MAX_FACES = 32767;

std::string trim(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

} // namespace

void serializeFontFlags(FontFlags& value, SerializeCursor& c)
{
    const std::uint32_t before = c.position();
    std::int16_t face = value.faceId();
    std::uint16_t flags = value.flags();
    serializeInt16(c, face);
    serializeInt16(c, flags);
    // A failed cursor counts as zero bytes, so it takes the mismatch path below and the value
    // keeps its old contents.
    const std::uint32_t measured = c.failed() ? 0 : c.position() - before;
    if (measured != SERIALIZE_FONT_FLAGS_LENGTH) {
        char text[96];
        std::snprintf(text, sizeof text, "lengths don't match spec is %i, measured is %i",
                      SERIALIZE_FONT_FLAGS_LENGTH, int(measured));
        assertionFailed(text, __FILE__, __LINE__);
        return;
    }
    // Only a reading cursor changes the value; setFaceId is virtual, so a derived class gets to
    // act on the new id.
    if (c.reading()) {
        value.setFaceId(face);
        value.setFlags(flags);
    }
}

int writeFontFlagsReply(const FontFlags* value, std::uint8_t out[SERIALIZE_FONT_FLAGS_LENGTH])
{
    if (!value)
        return 0;
    // The serializer takes a changeable reference because it can also read, so a const value goes
    // through a copy.
    FontFlags copy = *value;
    SerializeCursor c = SerializeCursor::writer(out, SERIALIZE_FONT_FLAGS_LENGTH);
    serializeFontFlags(copy, c);
    return int(c.position());
}

std::string formatFontFlags(const FontFlags& value)
{
    std::string text = faceNameForId(value.faceId());
    for (const FlagWord& w : FLAG_WORDS) {
        if (!(value.flags() & w.bit))
            continue;
        if (!text.empty())
            text += ':';
        text += w.word;
    }
    return text;
}

bool parseFontSpec(const char* text, FontFlags& value, FontFamily* family)
{
    if (!text)
        return false;
    std::uint16_t flags = 0;
    FontFamily chosen = FontFamily::NONE;
    std::string face;
    const std::string spec(text);
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t colon = spec.find(':', start);
        const std::string element = trim(spec.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        // Blank elements are skipped: ":BOLD" has no face and "Arial::BOLD" reads like
        // "Arial:BOLD".
        bool known = element.empty();
        for (const FlagWord& w : FLAG_WORDS)
            if (!known && strcasecmp(element.c_str(), w.word) == 0) {
                flags |= w.bit;
                known = true;
            }
        for (const FamilyWord& f : FAMILY_WORDS)
            if (!known && strcasecmp(element.c_str(), f.word) == 0) {
                chosen = f.family;
                known = true;
            }
        if (!known) {
            // Only the first element may be a face name, so "Arial:BOLD" parses and "BOLD:Arial"
            // fails.
            if (!first)
                return false;
            face = element;
        }
        first = false;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // The name is entered only after the whole text has parsed, so a text with an unknown word
    // leaves no entry behind; a full table also fails here, before value is written.
    std::int16_t id = 0;
    if (!face.empty()) {
        id = faceIdForName(face);
        if (id == 0)
            return false;
    }
    value.setFaceId(id);
    value.setFlags(flags);
    if (family)
        *family = chosen;
    return true;
}

std::int16_t faceIdForName(const std::string& name)
{
    if (name.empty())
        return 0;
    // Names match in any case and the first spelling stays: "Arial" and then "ARIAL" give the same
    // id and print as "Arial".
    for (std::size_t i = 0; i < g_faces.size(); ++i)
        if (strcasecmp(g_faces[i].c_str(), name.c_str()) == 0)
            return std::int16_t(i + 1);
    if (g_faces.size() >= MAX_FACES)
        return 0;
    g_faces.push_back(name);
    return std::int16_t(g_faces.size());
}

std::string faceNameForId(std::int16_t faceId)
{
    if (faceId <= 0 || std::size_t(faceId) > g_faces.size())
        return {};
    return g_faces[std::size_t(faceId) - 1];
}

void clearFaceTable() { g_faces.clear(); }

} // namespace zq::client
