// The terminal's named attributes and named colours, defined by the
// interpreter's configuration (CONFIG_ATTRIBUTE_CALL, CONFIG_COLOR_ASYNC) and
// used by "[name]" in attribute texts. Names are found without regard to
// case; defining an existing name replaces its contents. Both lists live for
// the session; freeing the attributes keeps the colours.
#pragma once

#include "zqs/shared/attrtext.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq::term {

// What the lists need from the layers above: font reference counting and the
// colour table's inactive colours. Installed at start-up; unset hooks do
// nothing.
struct NamedAttributeHooks {
    // The face oldFace loses one reference, newFace gains one (called only
    // when they differ; face 0 is no face).
    void (*moveFontReference)(std::uint16_t oldFace, std::uint16_t newFace) = nullptr;
    // A name beginning with "INACTIVE" sets the inactive colours from its GUI entry.
    void (*setInactiveColours)(const AttributeEntry& guiEntry) = nullptr;
};
void setNamedAttributeHooks(const NamedAttributeHooks& hooks);

// Moves one font reference from the old face to the new one when they differ.
void swapFontReference(std::uint16_t oldFace, std::uint16_t newFace);

class NamedAttributes : public AttributeNames {
public:
    struct Attribute {
        std::string name;
        AttributeEntry guiOff{};  // used while GUI mode is off
        AttributeEntry guiOn{};
    };
    struct Color {
        std::string name;
        std::uint32_t rgb = 0;  // 0xRRGGBB
    };

    void defineAttribute(std::string_view name, const AttributeEntry& guiOff, const AttributeEntry& guiOn);
    void defineColor(std::string_view name, std::uint32_t rgb);
    // Deletes every named attribute (their font references go); colours stay.
    void freeAttributes();

    // 0, or 10007 when the name is not defined.
    int lookupAttribute(std::string_view name, bool guiOn, AttributeEntry& out) const;
    // 0, or 812 when the colour is not defined.
    int lookupColor(std::string_view name, std::uint32_t& rgb) const;

    // Newest first.
    const std::vector<Attribute>& attributes() const { return m_attributes; }
    const std::vector<Color>& colors() const { return m_colors; }

    bool findAttribute(std::string_view name, bool textMode, AttributeEntry& out) const override;
    bool findColor(std::string_view name, std::uint32_t& rgb) const override;

private:
    std::vector<Attribute> m_attributes;
    std::vector<Color> m_colors;
};

// The terminal session's lists.
NamedAttributes& terminalNamedAttributes();

} // namespace zq::term
