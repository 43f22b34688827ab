/*
 * Keeps named display attributes and named colours in two lists searched without regard to ASCII
 * case. Changes of an attribute's font faces go through swapFontReference, so that an installed
 * hook can keep font references in step with the entries. The hooks are shared by all lists and
 * may be unset; the lists then work without them.
 */
#include "zqs/termmodel/namedattrs.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

namespace zq::term {

namespace {

NamedAttributeHooks g_hooks;
ZQ_HOOK_TABLE(NamedAttributeHooks, g_hooks, ZQ_HOOK(moveFontReference), ZQ_HOOK(setInactiveColours));

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

bool beginsWithInactive(std::string_view name)
{
    constexpr std::string_view PREFIX = "INACTIVE";
    return name.size() >= PREFIX.size() && sameName(name.substr(0, PREFIX.size()), PREFIX);
}

template <class List>
auto findIn(List& list, std::string_view name) -> decltype(&*list.begin())
{
    for (auto& entry : list)
        if (sameName(entry.name, name))
            return &entry;
    return nullptr;
}

// New entries go to the front: the lists read newest first.
template <class List>
auto& findOrAdd(List& list, std::string_view name)
{
    // A known name is redefined in place and keeps its position.
    if (auto* entry = findIn(list, name))
        return *entry;
    typename List::value_type fresh;
    fresh.name.assign(name);
    list.insert(list.begin(), std::move(fresh));
    return list.front();
}

} // namespace

void setNamedAttributeHooks(const NamedAttributeHooks& hooks)
{
    g_hooks = hooks;
}

void swapFontReference(std::uint16_t oldFace, std::uint16_t newFace)
{
    if (oldFace != newFace && g_hooks.moveFontReference)
        g_hooks.moveFontReference(oldFace, newFace);
}

void NamedAttributes::defineAttribute(std::string_view name, const AttributeEntry& guiOff,
                                      const AttributeEntry& guiOn)
{
    Attribute& a = findOrAdd(m_attributes, name);
    // Must come before the entries are overwritten, since the old faces are read from them:
    // redefining face 3 as 5 calls the hook with 3 and 5.
    swapFontReference(a.guiOff.fontFace, guiOff.fontFace);
    swapFontReference(a.guiOn.fontFace, guiOn.fontFace);
    a.guiOff = guiOff;
    a.guiOn = guiOn;
    // Any name that starts with INACTIVE in either case reports its guiOn entry, at each
    // redefinition too.
    if (beginsWithInactive(name) && g_hooks.setInactiveColours)
        g_hooks.setInactiveColours(guiOn);
}

void NamedAttributes::defineColor(std::string_view name, std::uint32_t rgb)
{
    findOrAdd(m_colors, name).rgb = rgb;
}

void NamedAttributes::freeAttributes()
{
    for (const Attribute& a : m_attributes) {
        // Moves the references to face 0 while the entries still hold the old faces; clearing
        // first would lose them.
        swapFontReference(a.guiOff.fontFace, 0);
        swapFontReference(a.guiOn.fontFace, 0);
    }
    m_attributes.clear();
}

int NamedAttributes::lookupAttribute(std::string_view name, bool guiOn, AttributeEntry& out) const
{
    const Attribute* a = findIn(m_attributes, name);
    if (a == nullptr)
        return ERR_ATTRIBUTE_NOT_DEFINED;
    // Written on success alone; a failed lookup leaves the caller's value as it was.
    out = guiOn ? a->guiOn : a->guiOff;
    return 0;
}

int NamedAttributes::lookupColor(std::string_view name, std::uint32_t& rgb) const
{
    const Color* c = findIn(m_colors, name);
    if (c == nullptr)
        return ERR_BAD_COLOR;
    rgb = c->rgb;
    return 0;
}

bool NamedAttributes::findAttribute(std::string_view name, bool textMode, AttributeEntry& out) const
{
    // Text mode is the opposite of guiOn, so it reads the guiOff entry.
    return lookupAttribute(name, !textMode, out) == 0;
}

bool NamedAttributes::findColor(std::string_view name, std::uint32_t& rgb) const
{
    return lookupColor(name, rgb) == 0;
}

NamedAttributes& terminalNamedAttributes()
{
    static NamedAttributes lists;
    return lists;
}

} // namespace zq::term
