/*
 * Turns one attribute text, such as "10N/R:B", into a start position, a merged attribute entry and
 * sets of flags. parseAttributeText walks the text character by character and hands what follows
 * "[", "^" and "/" to readBracketName, parseAttributeKeyword and parseColorPart. They share the
 * caller's cursor, and the keyword and colour readers write into the same ParsedAttributes. The
 * default entry, invisibility and the start position are settled after the loop, once the whole
 * text is known. An error ends the parse at once and leaves the result partly filled.
 */
#include "zqs/shared/attrtext.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hexdigits.h"

#include <algorithm>
#include <array>

namespace zq {

namespace {

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text alone is upper-cased, so word must be given in capitals. The length test comes first
// and keeps cursor[i] inside the text.
bool startsWithNoCase(const char* cursor, const char* end, std::string_view word)
{
    if (end - cursor < static_cast<std::ptrdiff_t>(word.size()))
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (upper(cursor[i]) != word[i])
            return false;
    return true;
}

bool isEndOfItem(const char* cursor, const char* end)
{
    return cursor >= end || *cursor == ',' || *cursor == ';';
}

// The keywords after "^". None is a prefix of another, so the first match is
// the only one whatever the order.
enum class KeywordEffect : std::uint8_t { FIELD, CONTROL, CURSOR, FIELD_AND_ENTRY };
// One keyword and what it changes. effect decides which members count: flags go to the field or
// the control, entryBits to the attribute word, and CURSOR uses neither.
struct AttributeKeyword {
    std::string_view word;
    KeywordEffect effect;
    std::uint32_t flags;
    std::uint32_t entryBits;
};
// Keep the 22 equal to the number of rows. Too small does not compile; too large adds rows with an
// empty word, which matches any text, so an unknown keyword would no longer be reported.
constexpr std::array<AttributeKeyword, 22> ATTRIBUTE_KEYWORDS{{
    {"LABEL", KeywordEffect::FIELD, fieldflag::LABEL, 0},
    {"ADVANCE", KeywordEffect::FIELD, fieldflag::ADVANCE, 0},
    {"CURSOR", KeywordEffect::CURSOR, 0, 0},
    {"CHGEXIT", KeywordEffect::FIELD, fieldflag::CHGEXIT, 0},
    {"NOWAIT", KeywordEffect::FIELD, fieldflag::NOWAIT, 0},
    {"LEAVE", KeywordEffect::FIELD, fieldflag::LEAVE, 0},
    {"NOTHEME", KeywordEffect::FIELD_AND_ENTRY, fieldflag::OWN_ATTRIBUTE, attr::NO_THEME},
    {"PROTECT", KeywordEffect::FIELD_AND_ENTRY, fieldflag::OWN_ATTRIBUTE | fieldflag::PROTECTED, attr::PROTECTED},
    {"COMBO", KeywordEffect::CONTROL, controlflag::DROP_DOWN, 0},
    {"SUNKEN", KeywordEffect::FIELD_AND_ENTRY, 0, attr::SELECT_MARK},
    {"TAB", KeywordEffect::FIELD, fieldflag::TAB, 0},
    {"EXIT", KeywordEffect::FIELD, fieldflag::EXIT, 0},
    {"SELECT", KeywordEffect::FIELD, fieldflag::SELECT, 0},
    {"DESELECT", KeywordEffect::FIELD, fieldflag::DESELECT, 0},
    {"USER_ENTRY", KeywordEffect::FIELD, fieldflag::USER_ENTRY, 0},
    {"NOSORT", KeywordEffect::FIELD, fieldflag::NOSORT, 0},
    {"DATACHG", KeywordEffect::FIELD, fieldflag::DATACHG, 0},
    {"KEYSTROKE", KeywordEffect::FIELD, fieldflag::KEYSTROKE, 0},
    {"ENTER_CRLF", KeywordEffect::FIELD, fieldflag::ENTER_CRLF, 0},
    {"ENTER_LF", KeywordEffect::FIELD, fieldflag::ENTER_LF, 0},
    {"NOWRAP", KeywordEffect::FIELD, fieldflag::NOWRAP, 0},
    {"DATE_PICKER", KeywordEffect::FIELD, fieldflag::DATE_PICKER, 0},
}};

// The bit and the value belong together: mergeAttributeEntry copies a colour value only when its
// bit is set.
void setExplicitColor(AttributeEntry& e, bool background, std::uint32_t rgb)
{
    if (background) {
        e.attribute |= attr::RGB_BACKGROUND;
        e.background = static_cast<std::int32_t>(rgb);
    } else {
        e.attribute |= attr::RGB_FOREGROUND;
        e.foreground = static_cast<std::int32_t>(rgb);
    }
}

// Reads the colour letters after "/" up to "," or ";". Blanks between the
// letters are allowed.
int parseColorPart(const char*& cursor, const char* end, const AttributeSettings& settings,
                   const AttributeNames* names, ParsedAttributes& out)
{
    AttributeEntry& e = out.entry;
    // The colour part starts from no colour, so colours merged earlier by letters or a named entry
    // do not mix in. COLOR_BITS leaves out 0x88, so intensity survives unless clearIntensity is
    // set.
    e.attribute &= ~(attr::COLOR_BITS | (settings.clearIntensity ? attr::INTENSITY_BITS : 0u));
    bool background = false;
    while (!isEndOfItem(cursor, end)) {
        const char c = upper(*cursor);
        // Background bits are the foreground bits four places up: "BG:R" gives 0x1 | 0x2 | 0x40 =
        // 0x43.
        const int shift = background ? 4 : 0;
        switch (c) {
        case ':':
            background = true;
            break;
        case 'B':
            e.attribute |= 0x1u << shift;
            break;
        case 'G':
            e.attribute |= 0x2u << shift;
            break;
        case 'R':
            e.attribute |= 0x4u << shift;
            break;
        case 'H':
            e.attribute |= 0x8u << shift;
            break;
        case 'W':
            e.attribute |= background ? attr::SYSTEM_BACKGROUND : attr::SYSTEM_FOREGROUND;
            break;
        case ' ':
            break;
        case '#': {
            std::uint32_t rgb = 0;
            // The cursor stays on "#" while six digits are read ahead. A missing or bad digit
            // moves it to that spot for the error; after a good colour it moves to the last digit,
            // and the step below the switch passes it.
            for (int i = 1; i <= 6; ++i) {
                const int d = cursor + i < end ? hexDigitValue(cursor[i]) : -1;
                if (d < 0) {
                    cursor += i;
                    return ERR_BAD_COLOR;
                }
                rgb = rgb * 16 + static_cast<std::uint32_t>(d);
            }
            cursor += 6;
            setExplicitColor(e, background, rgb);
            break;
        }
        case '[': {
            ++cursor;
            std::string name;
            if (int error = readBracketName(cursor, end, name))
                return error;
            std::uint32_t rgb = 0;
            if (names == nullptr || !names->findColor(name, rgb))
                return ERR_BAD_COLOR;
            setExplicitColor(e, background, rgb);
            continue;  // the cursor is already past "]"
        }
        default:
            // T has a meaning after ":" alone; on the foreground side it is an unknown letter like
            // the rest.
            if (c == 'T' && background) {
                e.attribute |= attr::TRANSPARENT;
                break;
            }
            if (!settings.tolerateColorLetters)
                return ERR_UNRECOGNIZED_FIELD_DATA;
            break;
        }
        ++cursor;
    }
    return 0;
}

} // namespace

AttributeSettings attributeSettingsFrom(const FieldsConfig& config)
{
    AttributeSettings s;
    s.high = config.letterAttributes[0];
    s.blink = config.letterAttributes[1];
    s.underline = config.letterAttributes[2];
    s.invisible = config.letterAttributes[3];
    // Index 4 is not read here, so the indexes do not simply run on.
    s.reverse = config.letterAttributes[5];
    s.textMode = config.displayMode == 'N';
    s.underlineOverride = config.underlinedFields != 0;
    s.clearIntensity = config.colorIntensity != 0;
    s.tolerateColorLetters = config.option38 != 0;
    s.invisibleFromConfig = config.intensityReference != 0;
    s.unknownNameMergesDefault = true;
    return s;
}

void mergeAttributeEntry(AttributeEntry& destination, const AttributeEntry& source)
{
    // Or-ing mixes palette colours instead of replacing them: blue 0x1 merged with red 0x4 gives
    // 0x5. RGB values cannot mix that way, so the last source that carries one wins.
    destination.attribute |= source.attribute;
    if (source.attribute & attr::RGB_FOREGROUND)
        destination.foreground = source.foreground;
    if (source.attribute & attr::RGB_BACKGROUND)
        destination.background = source.background;
    if (source.attribute & attr::HAS_FONT) {
        destination.fontFace = source.fontFace;
        destination.fontFlags = source.fontFlags;
    }
}

int validateAttributeName(std::string_view name)
{
    if (name.empty() || name.size() > MAX_ATTRIBUTE_NAME)
        return ERR_BAD_ATTRIBUTE_NAME;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok)
            return ERR_BAD_ATTRIBUTE_NAME;
    }
    return 0;
}

int readBracketName(const char*& cursor, const char* end, std::string& name)
{
    const char* start = cursor;
    const char* p = start;
    // The scan may go one character past the limit. A 12-character name stops on its "]"; a
    // 13-character one also stops on "]" and is refused by the length check in
    // validateAttributeName; a longer one stops on a letter and is refused right below.
    while (p < end && *p != ']' && p - start <= MAX_ATTRIBUTE_NAME)
        ++p;
    if (p >= end || *p != ']') {
        cursor = p;
        return ERR_BAD_ATTRIBUTE_NAME;
    }
    name.assign(start, p);
    if (int error = validateAttributeName(name)) {
        cursor = p;
        return error;
    }
    cursor = p + 1;
    return 0;
}

int parseAttributeKeyword(const char*& cursor, const char* end, ParsedAttributes& out)
{
    // A keyword need not end at a word boundary. "^TABLE" matches TAB, and the caller goes on to
    // read L and E as ordinary letters. Without a match the cursor stays on the first letter of
    // the word.
    for (const AttributeKeyword& k : ATTRIBUTE_KEYWORDS) {
        if (!startsWithNoCase(cursor, end, k.word))
            continue;
        cursor += k.word.size();
        switch (k.effect) {
        case KeywordEffect::FIELD:
            out.fieldFlags |= k.flags;
            if (k.flags == fieldflag::TAB)
                out.tabStops = true;
            break;
        case KeywordEffect::CONTROL:
            out.controlFlags |= k.flags;
            break;
        case KeywordEffect::CURSOR:
            out.cursor = true;
            break;
        case KeywordEffect::FIELD_AND_ENTRY:
            out.fieldFlags |= k.flags;
            out.entry.attribute |= k.entryBits;
            break;
        }
        return 0;
    }
    return ERR_BAD_ATTRIBUTE_KEYWORD;
}

int parseAttributeText(const char*& cursor, const char* end, const AttributeEntry& defaultEntry,
                       const AttributeSettings& settings, const AttributeNames* names, ParsedAttributes& out)
{
    out = ParsedAttributes{};
    AttributeEntry& e = out.entry;
    // The entry as it stood right after the latest R or S, for U to return to under
    // underlineOverride.
    AttributeEntry saved{};
    bool haveSaved = false;
    bool underlineSeen = false;
    bool invisibleSeen = false;
    bool colorPart = false;
    bool digits = false;
    std::int64_t number = 0;

    while (!isEndOfItem(cursor, end)) {
        const char c = upper(*cursor);
        if (c >= '0' && c <= '9') {
            digits = true;
            // Digits gather into one number even with letters between them: "5N3" gives 53. The
            // cap keeps the value within an int, and the 64-bit type keeps the multiplication from
            // overflowing before the cap applies.
            number = std::min<std::int64_t>(number * 10 + (c - '0'), 0x7fffffff);
            ++cursor;
            continue;
        }
        switch (c) {
        case 'A':
            out.fieldFlags |= fieldflag::ADVANCE;
            break;
        case 'E':
            out.fieldFlags |= fieldflag::CHGEXIT;
            break;
        case 'G':
            out.fieldFlags |= fieldflag::NOWAIT;
            break;
        case 'L':
            out.fieldFlags |= fieldflag::LEAVE;
            break;
        case 'X':
            out.fieldFlags |= fieldflag::EXIT;
            break;
        case '@':
            out.fieldFlags |= fieldflag::AT_SIGN;
            break;
        case 'Q':
            out.controlFlags |= controlflag::DROP_DOWN;
            break;
        case 'C':
            out.cursor = true;
            break;
        case 'T':
            out.fieldFlags |= fieldflag::TAB;
            out.tabStops = true;
            break;
        case 'N':
            out.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
            break;
        case 'P':
            out.fieldFlags |= fieldflag::PROTECTED;
            // Of these bits, 0x2 lies inside COLOR_BITS. A text with just P therefore counts as
            // coloured in the test after the loop, and the default entry is not merged. Unlike
            // ^PROTECT, P leaves OWN_ATTRIBUTE alone.
            e.attribute |= attr::OWN_PROTECT;
            break;
        case 'H':
        case 'B':
            if (!(underlineSeen && settings.underlineOverride))
                mergeAttributeEntry(e, c == 'H' ? settings.high : settings.blink);
            out.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
            break;
        case 'U':
            underlineSeen = true;
            // Going back drops the entry bits added since R or S, so under the override "RHU"
            // gives the same entry as "RU". Field flags are not rolled back.
            if (settings.underlineOverride && haveSaved)
                e = saved;
            mergeAttributeEntry(e, settings.underline);
            out.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
            break;
        case 'R':
            mergeAttributeEntry(e, settings.reverse);
            saved = e;
            haveSaved = true;
            out.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
            break;
        case 'S':
            // Without this test "SELECT" would be read as the letters S, E, L, E, C and T, each
            // with its own effect.
            if (startsWithNoCase(cursor + 1, end, "ELECT"))
                return ERR_SELECT_NEEDS_CARET;
            out.fieldFlags |= fieldflag::SELECT_MARK | fieldflag::OWN_ATTRIBUTE;
            e.attribute |= attr::SELECT_MARK;
            saved = e;
            haveSaved = true;
            break;
        case 'I':
            invisibleSeen = true;
            out.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
            break;
        case '[': {
            ++cursor;
            std::string name;
            if (int error = readBracketName(cursor, end, name))
                return error;
            AttributeEntry named{};
            // A known name replaces the whole entry, so order matters: "H[NAME]" loses what H
            // merged, while "[NAME]H" keeps both. With names null, each name is treated as
            // unknown.
            if (names != nullptr && names->findAttribute(name, settings.textMode, named))
                e = named;
            else if (settings.unknownNameMergesDefault)
                mergeAttributeEntry(e, defaultEntry);
            else
                e = defaultEntry;
            out.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
            continue;
        }
        case '^': {
            ++cursor;
            if (int error = parseAttributeKeyword(cursor, end, out))
                return error;
            continue;
        }
        case '/':
            ++cursor;
            if (settings.textMode) {
                while (cursor < end && *cursor != ';')
                    ++cursor;
                continue;
            }
            // A "/" with nothing after it is no colour part: the default entry still applies and
            // OWN_ATTRIBUTE is not set.
            if (isEndOfItem(cursor, end))
                continue;
            colorPart = true;
            if (int error = parseColorPart(cursor, end, settings, names, out))
                return error;
            out.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
            continue;
        default:
            break;
        }
        ++cursor;
    }

    // colorPart is tested as well because a colour part may leave no colour bit behind: "/H" sets
    // intensity alone, and the default colours must still stay out.
    if ((e.attribute & attr::COLOR_BITS) == 0 && !colorPart)
        mergeAttributeEntry(e, defaultEntry);
    if (invisibleSeen) {
        // The configured entry replaces everything gathered so far, the default included. In GUI
        // mode an empty configured entry is passed over unless invisibleFromConfig is set, and
        // then the INVISIBLE bit is added to the entry as it is.
        if (settings.textMode || settings.invisible.attribute != 0 || settings.invisibleFromConfig)
            e = settings.invisible;
        e.attribute |= attr::INVISIBLE;
    }
    // In text mode, blue (0x1) on a background with all three colours (0x70) becomes 0x70, that is
    // black on the same background. The mask ignores intensity, so 0x79 becomes 0x78.
    if (settings.textMode && (e.attribute & 0x77) == 0x71)
        e.attribute &= ~attr::FOREGROUND_BITS;
    // "10" gives 9. "0" gives -1, which is the same as no number at all.
    out.startPosition = digits ? static_cast<int>(number) - 1 : -1;
    return 0;
}

} // namespace zq
