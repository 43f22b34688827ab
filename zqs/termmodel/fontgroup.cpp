/*
 * Keeps counted references to font faces and merges font settings into the entries of a group.
 * Every face change of a ReferencedFontID goes through setFaceId, which reports to the installed
 * counter; construction, assignment and destruction all rely on it. Merged values are plain
 * FontFlags, so references move only when the result is assigned to an entry.
 */
#include "zqs/termmodel/fontgroup.h"
#include "zqs/shared/hookregistry.h"

namespace zq::client {

namespace {

FaceReferenceCounter g_counter = nullptr;
ZQ_HOOK_SLOT(FaceReferenceCounter, g_counter);

constexpr std::uint16_t GROUP_STYLE = FONT_ITALIC | FONT_SLANT;
constexpr std::uint16_t GROUP_WEIGHT = FONT_BOLD | FONT_LIGHT;

bool changeReference(int faceId, int delta)
{
    // Face 0 means no face and is not counted. False also covers a missing counter, and tells the
    // caller that no reference is held.
    return faceId != 0 && g_counter && g_counter(faceId, delta);
}

} // namespace

void setFaceReferenceCounter(FaceReferenceCounter counter) { g_counter = counter; }

// The base starts with face 0 so that setFaceId sees a change; given faceId directly, it would
// return early and count nothing.
ReferencedFontID::ReferencedFontID(std::int16_t faceId, std::uint16_t flags) : FontFlags(0, flags)
{
    setFaceId(faceId);
}

ReferencedFontID::ReferencedFontID(const FontFlags& value) : ReferencedFontID(value.faceId(), value.flags()) {}

ReferencedFontID::ReferencedFontID(const ReferencedFontID& other) : ReferencedFontID(other.faceId(), other.flags()) {}

ReferencedFontID& ReferencedFontID::operator=(const ReferencedFontID& other)
{
    // The cast selects the FontFlags overload; without it this operator would call itself.
    return *this = static_cast<const FontFlags&>(other);
}

ReferencedFontID& ReferencedFontID::operator=(const FontFlags& value)
{
    setFaceId(value.faceId());
    setFlags(value.flags());
    return *this;
}

ReferencedFontID::~ReferencedFontID() { setFaceId(0); }

void ReferencedFontID::setFaceId(std::int16_t faceId)
{
    if (faceId == this->faceId())
        return;
    // The new face is counted first, so a change between two holders of
    // one face never lets it drop to 0 on the way. Only a reference that was
    // taken is given back.
    const bool counted = changeReference(faceId, +1);
    if (m_counted)
        changeReference(this->faceId(), -1);
    m_counted = counted;
    FontFlags::setFaceId(faceId);
}

FontFlags mergeFontFlags(const FontFlags& explicitSide, const FontFlags& defaults)
{
    const std::uint16_t e = explicitSide.flags();
    const std::uint16_t d = defaults.flags();
    FontFlags out;
    std::uint16_t flags;
    if (explicitSide.faceId() != 0) {
        out.setFaceId(explicitSide.faceId());
        flags = e;
    } else {
        out.setFaceId(defaults.faceId());
        // Without an explicit face, weight and style are each taken whole from one side: bold over
        // light italic gives bold italic, 0x0400 over 0x0900 giving 0x0500.
        flags = std::uint16_t(((e & GROUP_WEIGHT) ? e : d) & GROUP_WEIGHT);
        flags |= ((e & GROUP_STYLE) ? e : d) & GROUP_STYLE;
        flags |= (e | d) & (FONT_SIZEGLYPH | FONT_UNDER);
    }
    flags |= ((e & FONT_WIDTH_POLICY_MASK) ? e : d) & FONT_WIDTH_POLICY_MASK;
    flags |= ((e & FONT_SIZE_POLICY_MASK) ? e : d) & FONT_SIZE_POLICY_MASK;
    out.setFlags(flags);
    return out;
}

FontGroup::FontGroup(const FontFlags& all)
{
    for (ReferencedFontID& e : m_entries)
        e = all;
}

const ReferencedFontID& FontGroup::entry(int n) const
{
    // An index out of range, negative included, reads entry 0, whereas setFont ignores it.
    return m_entries[std::size_t(n >= 0 && n < FONT_GROUP_SIZE ? n : 0)];
}

void FontGroup::setFont(int n, const FontFlags& value)
{
    if (n == FONT_GROUP_ALL) {
        for (ReferencedFontID& e : m_entries)
            e = mergeFontFlags(value, e);
    } else if (n >= 0 && n < FONT_GROUP_SIZE) {
        m_entries[std::size_t(n)] = mergeFontFlags(value, m_entries[std::size_t(n)]);
    }
}

} // namespace zq::client
