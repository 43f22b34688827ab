// Font references that hold their face, the merge of an explicit font over
// defaults, and the per-window font groups indexed by control type. The face
// table itself lives with the font registry, which counts the references
// through the hook installed here.
#pragma once

#include "zqs/termmodel/fontflags.h"

#include <array>
#include <cstdint>

namespace zq::client {

inline constexpr int FONT_GROUP_SIZE = 21;
inline constexpr int FONT_GROUP_ALL = 2;  // setFont index that addresses every entry

// Counts one reference up (+1) or down (-1) on a face; true when the face
// is known and the change was counted. Unset: nothing is counted.
using FaceReferenceCounter = bool (*)(int faceId, int delta);
void setFaceReferenceCounter(FaceReferenceCounter counter);

// A FontFlags that holds one counted reference on its face.
class ReferencedFontID : public FontFlags {
public:
    ReferencedFontID() = default;
    ReferencedFontID(std::int16_t faceId, std::uint16_t flags);
    explicit ReferencedFontID(const FontFlags& value);
    ReferencedFontID(const ReferencedFontID& other);
    ReferencedFontID& operator=(const ReferencedFontID& other);
    ReferencedFontID& operator=(const FontFlags& value);
    ~ReferencedFontID() override;
    void setFaceId(std::int16_t faceId) override;

private:
    bool m_counted = false;  // the face was registered when it was taken
};

// Explicit side over defaults (font group changes).
FontFlags mergeFontFlags(const FontFlags& explicitSide, const FontFlags& defaults);

// The fonts of one window by control type 0-20.
class FontGroup {
public:
    explicit FontGroup(const FontFlags& all = FontFlags());
    FontGroup(const FontGroup&) = default;
    FontGroup& operator=(const FontGroup&) = default;
    // Out-of-range n gives entry 0.
    const ReferencedFontID& entry(int n) const;
    // n = FONT_GROUP_ALL changes every entry; n outside 0-20 does nothing.
    void setFont(int n, const FontFlags& value);

private:
    std::array<ReferencedFontID, FONT_GROUP_SIZE> m_entries;
};

} // namespace zq::client
