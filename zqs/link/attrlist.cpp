// The named attribute and colour lists of the interpreter, and its reading
// of attribute texts: the shared grammar (attrtext.h) with these lists as
// the names it consults.
#include "zqs/link/attrlist.h"

#include "zqs/link/stubs.h"
#include "zqs/shared/attrtext.h"
#include "zqs/shared/errnums.h"

namespace zq::server {

namespace {

// Folds ASCII letters only and ignores the locale; every other byte is returned unchanged.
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

} // namespace

// Newest first; names compared without case.
template <class Node>
class NamedList {
public:
    // Each node type gets its own list, built on first use and shared by all callers.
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
    // New nodes go in at the head. Nodes stay at their heap address while only the owning pointers
    // move, so a returned reference holds through later additions, until clear().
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
        // The move empties the old head's m_next before that head is deleted, so its destructor
        // finds no chain to follow.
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
    // Index 4 is passed over: reverse comes from index 5.
    s.reverse = config.letterAttributes[5];
    s.textMode = config.displayMode == 'N';
    s.underlineOverride = config.underlinedFields != 0;
    s.intensitySwitch = config.colorIntensity != 0;
    s.tolerateColorLetters = config.option38 != 0;
    s.invisibleReference = config.intensityReference;
    return s;
}

// Reads the configuration afresh at each call, so a changed setting counts from the next call on.
AttributeSettings currentAttributeSettings()
{
    return server::attributeSettingsFrom(fieldsConfig());
}

namespace {

// The lists above as the shared parser's names.
class ListedNames : public zq::AttributeNames {
public:
    bool findAttribute(std::string_view name, bool textMode, AttributeEntry& out) const override
    {
        // The lookup returns 0 for success while the parser expects true, hence the comparison;
        // the error number itself is dropped here.
        return lookupNamedAttribute(name, textMode, out) == 0;
    }
    bool findColor(std::string_view name, std::uint32_t& rgb) const override { return lookupNamedColor(name, rgb); }
};

// Converts this namespace's settings to the shared parser's type of the same name. Two fields
// change name on the way, intensitySwitch to clearIntensity and invisibleReference to
// invisibleFromConfig.
zq::AttributeSettings sharedSettings(const AttributeSettings& s)
{
    zq::AttributeSettings out;
    out.high = s.high;
    out.blink = s.blink;
    out.underline = s.underline;
    out.invisible = s.invisible;
    out.reverse = s.reverse;
    out.textMode = s.textMode;
    out.underlineOverride = s.underlineOverride;
    out.clearIntensity = s.intensitySwitch;
    out.tolerateColorLetters = s.tolerateColorLetters;
    // Only whether the reference is nonzero reaches the parser, not its value.
    out.invisibleFromConfig = s.invisibleReference != 0;
    // Fixed for every parse made through this file, not taken from s.
    out.unknownNameMergesDefault = true;
    return out;
}

// Overwrites the fields it sets, unlike parseAttributeKeyword, which adds to them. Of controlFlags
// only the drop-down bit is carried over, as OPT2_COMBO.
void takeParsed(const zq::ParsedAttributes& p, ParsedAttributes& out)
{
    out.entry = p.entry;
    out.startPosition = p.startPosition;
    out.options = p.fieldFlags;
    out.options2 = (p.controlFlags & zq::controlflag::DROP_DOWN) != 0 ? OPT2_COMBO : 0;
    out.cursor = p.cursor;
    out.tabStops = p.tabStops;
}

} // namespace

// Names are handed to the shared functions as they are, so both length limits must agree; a
// difference stops the build.
static_assert(MAX_ATTRIBUTE_NAME == zq::MAX_ATTRIBUTE_NAME);

void mergeAttributeEntry(AttributeEntry& destination, const AttributeEntry& source)
{
    zq::mergeAttributeEntry(destination, source);
}

int validateAttributeName(std::string_view name)
{
    return zq::validateAttributeName(name);
}

int readBracketName(const char*& cursor, const char* end, std::string& name)
{
    return zq::readBracketName(cursor, end, name);
}

// Accumulates over successive calls: the entry starts from what out already holds, and flags,
// cursor and tab stops are ORed in, so bits from earlier keywords survive. out is updated even
// when an error is returned.
int parseAttributeKeyword(const char*& cursor, const char* end, ParsedAttributes& out)
{
    zq::ParsedAttributes p;
    p.entry = out.entry;
    const int error = zq::parseAttributeKeyword(cursor, end, p);
    out.entry = p.entry;
    out.options |= p.fieldFlags;
    if (p.controlFlags & zq::controlflag::DROP_DOWN)
        out.options2 |= OPT2_COMBO;
    out.cursor |= p.cursor;
    out.tabStops |= p.tabStops;
    return error;
}

int parseFieldAttributes(const char*& cursor, const char* end, const AttributeEntry& defaultEntry,
                         const AttributeSettings& settings, ParsedAttributes& out)
{
    // One instance serves all calls because it has no data of its own; it looks names up in the
    // lists above.
    static const ListedNames names;
    zq::ParsedAttributes p;
    const int error = zq::parseAttributeText(cursor, end, defaultEntry, sharedSettings(settings), &names, p);
    // Cleared only after the parse, so defaultEntry may refer to out.entry. What was parsed is
    // stored on failure too, and nothing that out held before remains.
    out = ParsedAttributes{};
    takeParsed(p, out);
    return error;
}

int parseAttributeString(std::string_view text, const AttributeEntry& defaultEntry,
                         const AttributeSettings& settings, ParsedAttributes& out)
{
    // The advanced cursor stays local, so the caller does not learn where parsing stopped.
    const char* cursor = text.data();
    return parseFieldAttributes(cursor, text.data() + text.size(), defaultEntry, settings, out);
}

int parseDisplayAttributeString(std::string_view text, const AttributeEntry& defaultEntry,
                                const AttributeSettings& settings, ParsedAttributes& out)
{
    // On an error out keeps the plain parse result, without the two adjustments below.
    if (int error = parseAttributeString(text, defaultEntry, settings, out))
        return error;
    if (out.entry.attribute & ATTR_ANY_COLOR)
        out.entry.attribute |= ATTR_NO_THEME;
    // Tests for any option above the low seven bits: 0x80 clears ATTR_SELECT, while 0x41 leaves it
    // alone.
    if (out.options & ~0x7Fu)
        out.entry.attribute &= ~ATTR_SELECT;
    return 0;
}

// Adds an entry when the name is unknown, so it cannot serve as a test for existence;
// lookupNamedAttribute searches without adding.
AttributeList& findAttributeList(std::string_view name)
{
    return attributes().findOrAdd(name);
}

const AttributeList* firstAttributeList()
{
    return attributes().first();
}

// Destroys the nodes, so references from findAttributeList and pointers from firstAttributeList
// must not be used afterwards.
void clearAttributeList()
{
    attributes().clear();
}

int lookupNamedAttribute(std::string_view name, bool textMode, AttributeEntry& out)
{
    const AttributeList* a = attributes().find(name);
    if (a == nullptr)
        return ERR_ATTRIBUTE_NOT_DEFINED;
    // Each name holds two entries, one per display mode. When the name is missing, out is left
    // untouched.
    out = textMode ? a->textEntry : a->guiEntry;
    return 0;
}

int lookupNamedAttribute(std::string_view name, AttributeEntry& out)
{
    // Applies the same display mode test as attributeSettingsFrom, so direct lookups and parsed
    // texts pick the same entry.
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

// Reports a missing name as false, not as an error number, and then leaves rgb unchanged.
bool lookupNamedColor(std::string_view name, std::uint32_t& rgb)
{
    const ColorList* c = colors().find(name);
    if (c == nullptr)
        return false;
    rgb = c->rgb;
    return true;
}

} // namespace zq::server
