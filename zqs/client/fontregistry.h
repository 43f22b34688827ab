// The terminal's font registry: face ids and what they name, the font text
// form ("face:WORD:WORD"), reference-counted holders, the per-window font
// groups, the 40-slot cache of created fonts and the fitting of a font into
// a character cell; and the faces shipped with the terminal, registered with
// fontconfig under the names programs use ("SystemPC"), so every machine
// shows the same faces.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/fontflags.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class wxDC;
class wxFont;

namespace zq::client {

// The toolkit's family codes as they travel in face texts.
enum FontFamilyCode : int {
    FAMILY_DEFAULT = 70,
    FAMILY_DECORATIVE = 71,
    FAMILY_ROMAN = 72,
    FAMILY_SCRIPT = 73,
    FAMILY_SWISS = 74,
    FAMILY_MODERN = 75,
};

// Style and weight codes of createFont, as the toolkit numbers them.
enum FontStyleCode : int {
    FONT_CODE_NORMAL = 90,
    FONT_CODE_LIGHT = 91,
    FONT_CODE_BOLD = 92,
    FONT_CODE_ITALIC = 93,
    FONT_CODE_SLANT = 94,
};

inline constexpr int MAX_FACE_ID = 32767;
inline constexpr int FONT_CACHE_SLOTS = 40;
inline constexpr int FONT_GROUP_SIZE = 21;
inline constexpr int FONT_GROUP_ALL = 2;  // setFont index that addresses every entry

// The faces shipped with the terminal.
inline constexpr const char* EMBEDDED_MONO_FACE = "SystemPC";
inline constexpr const char* EMBEDDED_LETTER_FACE = "LettrGoth12 BT";
inline constexpr const char* EMBEDDED_SANS_FACE = "Veltrane Sans";

struct FontFaceSpec {
    std::int32_t refCount = 0;
    bool hasName = false;
    std::string name;
    int family = FAMILY_DEFAULT;
    // The id went to the interpreter, which keeps it: the face stays.
    bool pinned = false;
};

// Face table. An identical face text (name and family) gets the id it
// already has; a new one the next free id (1-32767), or 0 when all are
// taken. Ids are never given out twice while their face is registered.
std::int16_t addMappedFont(const char* name, int family);
const FontFaceSpec* getMappedFont(int faceId);
// delta +1 or -1; id 0 and unknown ids are ignored. A face whose count
// returns to 0 is removed unless it is pinned.
void changeFontFaceReference(int faceId, int delta);
void pinFontFace(int faceId);
int fontFaceCount();
void clearFontFaceTable();

// Font text: pieces split at ":", family and flag words (any case), the last
// word of a group wins, any other piece is the face name (upper case).
void parseFontSpec(FontFlags& out, const std::string& text);
// The face part: name, then ":" and the family word when not default.
// Empty for id 0 or an unknown id.
std::string formatFontFaceSpec(int faceId);
// The face part, then the set flag words joined by ":".
std::string formatFontText(const FontFlags& value);
// Registers the face of an existing GUI font: MAX | NOWIDTH and its style.
FontFlags fontFlagsFromFont(const wxFont& font);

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

// The terminal's copy of the fields configuration holds references on the
// faces of its attribute entries: the new ones are taken before the
// previous configuration's drop.
void holdFieldsConfigFonts(const FieldsConfig& config);

// The terminal's default font: face and style of the main frame's font,
// taken when first asked for after the frame exists (face 0 before).
const FontFlags& terminalFont();
void setTerminalFont(const wxFont& font);
// Environment kinds 13 and 14: the terminal font as a font text, without a
// terminator; 10006 when longer than the buffer. Nothing for other kinds.
std::optional<EnvValue> terminalFontEnvValue(int kind, int bufferSize);

// What a font is built for: pixel cell and the flags that affect the size.
struct FontCellSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t flags = 0;
    bool operator==(const FontCellSize&) const = default;
};

// Font height of a control type in a cell; -1 for a type or size policy
// without a sizing rule.
int controlFontHeight(int controlType, std::uint16_t flags, int cellHeight);

// The cached font for a control in a cell of that size; the cache owns it.
// Null for a control type or size policy without a sizing rule.
const wxFont* getSizedControlFont(int controlType, const FontFlags& font, int cellWidth, int cellHeight);
const wxFont* findCachedFont(const FontFlags& key, const FontCellSize& request);
void clearFontCache();
// Cache state for tests: how many fonts were built, and slot n's key.
int fontCacheBuilds();
bool fontCacheSlot(int n, FontFlags& key, FontCellSize& request);

// A new font, owned by the caller, fitted to the request on dc. An empty
// face takes the shipped face of the family.
std::unique_ptr<wxFont> createFont(wxDC& dc, const FontCellSize& request, int family, int style, int weight,
                                   bool underline, const std::string& faceName, int encoding);
bool isFixedPitchFont(wxDC& dc);
// Largest height (at most the request's) whose sample text fits; bounded.
void fitFontToCell(wxDC& dc, wxFont& font, const FontCellSize& request);
inline constexpr int MAX_FIT_STEPS = 40;
inline constexpr int MAX_FONT_PIXELS = 2048;

// Registers the shipped faces with fontconfig (once per process; also done
// when the library loads). True when every face is available.
bool registerEmbeddedFonts();
// The face is installed or registered (any of a font's family names).
bool fontFaceAvailable(const std::string& name);
// The face fontconfig gives for the name (the name itself when present).
std::string actualFontFace(const std::string& name);

} // namespace zq::client
