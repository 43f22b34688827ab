#include "zqs/link/attrlist.h"

#include "zqs/link/stubs.h"
#include "zqs/shared/errnums.h"

#include <algorithm>
#include <array>

namespace zq::server {

namespace {

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

bool startsWithNoCase(const char* cursor, const char* end, std::string_view word)
{
    if (end - cursor < static_cast<std::ptrdiff_t>(word.size()))
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (upper(cursor[i]) != word[i])
            return false;
    return true;
}

int hexValue(char c)
{
    c = upper(c);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isEndOfItem(const char* cursor, const char* end)
{
    return cursor >= end || *cursor == ',' || *cursor == ';';
}

// The keywords after "^". None is a prefix of another, so the first match
// is the only one.
enum class KeywordEffect : std::uint8_t { OPTION, OPTION2, CURSOR, ENTRY_AND_OPTION };
struct AttributeKeyword {
    std::string_view word;
    KeywordEffect effect;
    std::uint32_t options;
    std::uint32_t entryBits;
};
constexpr std::array<AttributeKeyword, 22> ATTRIBUTE_KEYWORDS{{
    {"ADVANCE", KeywordEffect::OPTION, OPT_ADVANCE, 0},
    {"CHGEXIT", KeywordEffect::OPTION, OPT_CHGEXIT, 0},
    {"COMBO", KeywordEffect::OPTION2, OPT2_COMBO, 0},
    {"CURSOR", KeywordEffect::CURSOR, 0, 0},
    {"DATACHG", KeywordEffect::OPTION, OPT_DATACHG, 0},
    {"DATE_PICKER", KeywordEffect::OPTION, OPT_DATE_PICKER, 0},
    {"DESELECT", KeywordEffect::OPTION, OPT_DESELECT, 0},
    {"ENTER_CRLF", KeywordEffect::OPTION, OPT_ENTER_CRLF, 0},
    {"ENTER_LF", KeywordEffect::OPTION, OPT_ENTER_LF, 0},
    {"EXIT", KeywordEffect::OPTION, OPT_EXIT, 0},
    {"KEYSTROKE", KeywordEffect::OPTION, OPT_KEYSTROKE, 0},
    {"LABEL", KeywordEffect::OPTION, OPT_LABEL, 0},
    {"LEAVE", KeywordEffect::OPTION, OPT_LEAVE, 0},
    {"NOSORT", KeywordEffect::OPTION, OPT_NOSORT, 0},
    {"NOTHEME", KeywordEffect::ENTRY_AND_OPTION, OPT_OWN_ATTRIBUTE, ATTR_NO_THEME},
    {"NOWAIT", KeywordEffect::OPTION, OPT_NOWAIT, 0},
    {"NOWRAP", KeywordEffect::OPTION, OPT_NOWRAP, 0},
    {"PROTECT", KeywordEffect::ENTRY_AND_OPTION, OPT_OWN_ATTRIBUTE | OPT_PROTECT, ATTR_PROTECTED},
    {"SELECT", KeywordEffect::OPTION, OPT_SELECT, 0},
    {"SUNKEN", KeywordEffect::ENTRY_AND_OPTION, 0, ATTR_SELECT},
    {"TAB", KeywordEffect::OPTION, OPT_TAB, 0},
    {"USER_ENTRY", KeywordEffect::OPTION, OPT_USER_ENTRY, 0},
}};

// Reads the colour part after "/" up to "," or ";".
int parseColorPart(const char*& cursor, const char* end, const AttributeSettings& settings, ParsedAttributes& out)
{
    AttributeEntry& e = out.entry;
    std::uint32_t clear = ATTR_COLOR_BITS | (settings.intensitySwitch ? 0x88u : 0u);
    e.attribute &= ~clear;
    bool background = false;
    while (!isEndOfItem(cursor, end)) {
        const char c = upper(*cursor);
        if (c == ':') {
            background = true;
            ++cursor;
            continue;
        }
        const int shift = background ? 4 : 0;
        switch (c) {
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
            e.attribute |= background ? 0x2000u : 0x1000u;
            break;
        case ' ':
            break;
        case '#': {
            std::uint32_t rgb = 0;
            for (int i = 1; i <= 6; ++i) {
                const int d = cursor + i < end ? hexValue(cursor[i]) : -1;
                if (d < 0) {
                    cursor += i;
                    return ERR_BAD_COLOR;
                }
                rgb = rgb * 16 + static_cast<std::uint32_t>(d);
            }
            cursor += 6;
            if (background) {
                e.attribute |= ATTR_RGB_BACKGROUND;
                e.background = static_cast<std::int32_t>(rgb);
            } else {
                e.attribute |= ATTR_RGB_FOREGROUND;
                e.foreground = static_cast<std::int32_t>(rgb);
            }
            break;
        }
        case '[': {
            ++cursor;
            std::string name;
            if (int error = readBracketName(cursor, end, name))
                return error;
            std::uint32_t rgb = 0;
            if (!lookupNamedColor(name, rgb))
                return ERR_BAD_COLOR;
            if (background) {
                e.attribute |= ATTR_RGB_BACKGROUND;
                e.background = static_cast<std::int32_t>(rgb);
            } else {
                e.attribute |= ATTR_RGB_FOREGROUND;
                e.foreground = static_cast<std::int32_t>(rgb);
            }
            continue;  // readBracketName left the cursor after "]"
        }
        default:
            if (c == 'T' && background) {
                e.attribute |= ATTR_TRANSPARENT;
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

// Newest first; names compared without case.
template <class Node>
class NamedList {
public:
    static NamedList& instance()
    {
        static NamedList list;
        return list;
    }
    ~NamedList() { clear(); }

    Node* find(std::string_view name) const
    {
        for (Node* n = m_head.get(); n != nullptr; n = n->m_next.get())
            if (equalNoCase(n->m_name, name))
                return n;
        return nullptr;
    }
    Node& findOrAdd(std::string_view name)
    {
        if (Node* n = find(name))
            return *n;
        auto node = std::make_unique<Node>(std::string(name));
        node->m_next = std::move(m_head);
        m_head = std::move(node);
        return *m_head;
    }
    const Node* first() const { return m_head.get(); }
    // Unlinks one node at a time so a long list cannot exhaust the stack.
    void clear()
    {
        while (m_head)
            m_head = std::move(m_head->m_next);
    }

private:
    std::unique_ptr<Node> m_head;
};

namespace {

NamedList<AttributeList>& attributes()
{
    return NamedList<AttributeList>::instance();
}

NamedList<ColorList>& colors()
{
    return NamedList<ColorList>::instance();
}

} // namespace

AttributeSettings attributeSettingsFrom(const FieldsConfig& config)
{
    AttributeSettings s;
    s.high = config.letterAttributes[0];
    s.blink = config.letterAttributes[1];
    s.underline = config.letterAttributes[2];
    s.invisible = config.letterAttributes[3];
    s.reverse = config.letterAttributes[5];
    s.textMode = config.displayMode == 'N';
    s.underlineOverride = config.underlinedFields != 0;
    s.intensitySwitch = config.colorIntensity != 0;
    s.tolerateColorLetters = config.option38 != 0;
    s.invisibleReference = config.intensityReference;
    return s;
}

AttributeSettings currentAttributeSettings()
{
    return attributeSettingsFrom(fieldsConfig());
}

void mergeAttributeEntry(AttributeEntry& destination, const AttributeEntry& source)
{
    destination.attribute |= source.attribute;
    if (source.attribute & ATTR_RGB_FOREGROUND)
        destination.foreground = source.foreground;
    if (source.attribute & ATTR_RGB_BACKGROUND)
        destination.background = source.background;
    if (source.attribute & ATTR_HAS_FONT) {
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
    for (const AttributeKeyword& k : ATTRIBUTE_KEYWORDS) {
        if (!startsWithNoCase(cursor, end, k.word))
            continue;
        cursor += k.word.size();
        switch (k.effect) {
        case KeywordEffect::OPTION:
            out.options |= k.options;
            if (k.options == OPT_TAB)
                out.tabStops = true;
            break;
        case KeywordEffect::OPTION2:
            out.options2 |= k.options;
            break;
        case KeywordEffect::CURSOR:
            out.cursor = true;
            break;
        case KeywordEffect::ENTRY_AND_OPTION:
            out.options |= k.options;
            out.entry.attribute |= k.entryBits;
            break;
        }
        return 0;
    }
    return ERR_BAD_ATTRIBUTE_KEYWORD;
}

int parseFieldAttributes(const char*& cursor, const char* end, const AttributeEntry& defaultEntry,
                         const AttributeSettings& settings, ParsedAttributes& out)
{
    out = ParsedAttributes{};
    AttributeEntry& e = out.entry;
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
            number = std::min<std::int64_t>(number * 10 + (c - '0'), 0x7fffffff);
            ++cursor;
            continue;
        }
        switch (c) {
        case 'A':
            out.options |= OPT_ADVANCE;
            break;
        case 'E':
            out.options |= OPT_CHGEXIT;
            break;
        case 'G':
            out.options |= OPT_NOWAIT;
            break;
        case 'L':
            out.options |= OPT_LEAVE;
            break;
        case 'X':
            out.options |= OPT_EXIT;
            break;
        case '@':
            out.options |= OPT_AT_SIGN;
            break;
        case 'Q':
            out.options2 |= OPT2_COMBO;
            break;
        case 'C':
            out.cursor = true;
            break;
        case 'T':
            out.options |= OPT_TAB;
            out.tabStops = true;
            break;
        case 'N':
            out.options |= OPT_OWN_ATTRIBUTE;
            break;
        case 'P':
            out.options |= OPT_PROTECT;
            e.attribute |= 0x40002;
            break;
        case 'H':
        case 'B':
            if (!(underlineSeen && settings.underlineOverride))
                mergeAttributeEntry(e, c == 'H' ? settings.high : settings.blink);
            out.options |= OPT_OWN_ATTRIBUTE;
            break;
        case 'U':
            underlineSeen = true;
            if (settings.underlineOverride && haveSaved)
                e = saved;
            mergeAttributeEntry(e, settings.underline);
            out.options |= OPT_OWN_ATTRIBUTE;
            break;
        case 'R':
            mergeAttributeEntry(e, settings.reverse);
            saved = e;
            haveSaved = true;
            out.options |= OPT_OWN_ATTRIBUTE;
            break;
        case 'S':
            if (startsWithNoCase(cursor + 1, end, "ELECT"))
                return ERR_SELECT_NEEDS_CARET;
            out.options |= OPT_SELECT_MARK | OPT_OWN_ATTRIBUTE;
            e.attribute |= ATTR_SELECT;
            saved = e;
            haveSaved = true;
            break;
        case 'I':
            invisibleSeen = true;
            out.options |= OPT_OWN_ATTRIBUTE;
            break;
        case '[': {
            ++cursor;
            std::string name;
            if (int error = readBracketName(cursor, end, name))
                return error;
            if (lookupNamedAttribute(name, settings.textMode, e) != 0)
                mergeAttributeEntry(e, defaultEntry);
            out.options |= OPT_OWN_ATTRIBUTE;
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
            if (isEndOfItem(cursor, end))
                continue;
            colorPart = true;
            if (int error = parseColorPart(cursor, end, settings, out))
                return error;
            out.options |= OPT_OWN_ATTRIBUTE;
            continue;
        default:
            break;
        }
        ++cursor;
    }

    if ((e.attribute & ATTR_COLOR_BITS) == 0 && !colorPart)
        mergeAttributeEntry(e, defaultEntry);
    if (invisibleSeen) {
        if (settings.textMode || settings.invisible.attribute != 0 || settings.invisibleReference != 0)
            e = settings.invisible;
        e.attribute |= ATTR_INVISIBLE;
    }
    if (settings.textMode && (e.attribute & 0x77) == 0x71)
        e.attribute &= ~0x07u;
    out.startPosition = digits ? static_cast<int>(number) - 1 : -1;
    return 0;
}

int parseAttributeString(std::string_view text, const AttributeEntry& defaultEntry,
                         const AttributeSettings& settings, ParsedAttributes& out)
{
    const char* cursor = text.data();
    return parseFieldAttributes(cursor, text.data() + text.size(), defaultEntry, settings, out);
}

int parseDisplayAttributeString(std::string_view text, const AttributeEntry& defaultEntry,
                                const AttributeSettings& settings, ParsedAttributes& out)
{
    if (int error = parseAttributeString(text, defaultEntry, settings, out))
        return error;
    if (out.entry.attribute & ATTR_ANY_COLOR)
        out.entry.attribute |= ATTR_NO_THEME;
    if (out.options & ~0x7Fu)
        out.entry.attribute &= ~ATTR_SELECT;
    return 0;
}

AttributeList& findAttributeList(std::string_view name)
{
    return attributes().findOrAdd(name);
}

const AttributeList* firstAttributeList()
{
    return attributes().first();
}

void clearAttributeList()
{
    attributes().clear();
}

int lookupNamedAttribute(std::string_view name, bool textMode, AttributeEntry& out)
{
    const AttributeList* a = attributes().find(name);
    if (a == nullptr)
        return ERR_ATTRIBUTE_NOT_DEFINED;
    out = textMode ? a->textEntry : a->guiEntry;
    return 0;
}

int lookupNamedAttribute(std::string_view name, AttributeEntry& out)
{
    return lookupNamedAttribute(name, fieldsConfig().displayMode == 'N', out);
}

ColorList& findColorList(std::string_view name)
{
    return colors().findOrAdd(name);
}

const ColorList* firstColorList()
{
    return colors().first();
}

void clearColorList()
{
    colors().clear();
}

bool lookupNamedColor(std::string_view name, std::uint32_t& rgb)
{
    const ColorList* c = colors().find(name);
    if (c == nullptr)
        return false;
    rgb = c->rgb;
    return true;
}

} // namespace zq::server
