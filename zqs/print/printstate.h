// The printer state of one print job: margins, page geometry, the font
// attributes with their typeface table, fill pattern, cursor, flags of the
// escape language and the box modes. Every position and size is a float in
// inches; x runs right from the left edge of the logical page, y down from
// its top, and the current y is the baseline of the current line.
#pragma once

#include "zqs/print/printcontext.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq::client {

// The toolkit's font families as the typeface table names them.
enum PrintFamily : int {
    PRINT_FAMILY_DEFAULT = 70,
    PRINT_FAMILY_DECORATIVE = 71,
    PRINT_FAMILY_ROMAN = 72,
    PRINT_FAMILY_SCRIPT = 73,
    PRINT_FAMILY_SWISS = 74,
    PRINT_FAMILY_MODERN = 75,
};

// Justification codes.
enum : std::int32_t {
    JUSTIFY_LEFT = 0,
    JUSTIFY_RIGHT = 512,
    JUSTIFY_CENTRE = 2304,
};

inline constexpr float DEFAULT_PITCH = 0.1f;         // 10 characters per inch
inline constexpr float DEFAULT_LINE_SPACING = 1.0f / 6;
inline constexpr std::int32_t DEFAULT_TYPEFACE = 3;
inline constexpr float DEFAULT_UNITS = 300;
inline constexpr int CURSOR_STACK_SIZE = 20;
// The typeface number of the face named by the font='face' escape.
inline constexpr std::int32_t NAMED_TYPEFACE = -1;

struct TypefaceEntry {
    std::int32_t number = 0;
    std::int32_t family = PRINT_FAMILY_DEFAULT;
    std::string face;  // empty: none
};

// The 21 entries every job starts with.
std::vector<TypefaceEntry> defaultTypefaces();

// The font part of the state. Setters store only a change, marking the font
// to be resolved again (and the effective width to be taken again where the
// width may change).
class FontAttributes {
public:
    FontAttributes();
    FontAttributes(const FontAttributes& other);
    FontAttributes& operator=(const FontAttributes& other);

    // Back to the defaults; the typeface table stays.
    void reset();

    void setBold(bool on);
    void setItalic(bool on);
    void setUnderline(bool on) { m_underline = on; }
    void setOverline(bool on) { m_overline = on; }
    void setStrokeWeight(std::int32_t weight);
    void setPitch(float pitch);
    // An explicit height: the height-set flag goes on.
    void setFontHeight(float height);
    void setLineSpacing(float spacing);
    void setTypeface(std::int32_t number);
    // Sets the effective width directly (not stale).
    void setEffectiveWidth(float width);
    // Adds or replaces an entry.
    void addTypeface(std::int32_t number, std::int32_t family, const std::string& face);

    bool bold() const { return m_bold || m_strokeWeight > 0; }
    bool italic() const { return m_italic; }
    bool underline() const { return m_underline; }
    bool overline() const { return m_overline; }
    float pitch() const { return m_pitch; }
    bool heightSet() const { return m_heightSet; }
    float fontHeight() const { return m_fontHeight; }
    float lineSpacing() const { return m_lineSpacing; }
    std::int32_t typeface() const { return m_typeface; }
    bool changed() const { return m_changed; }
    bool widthStale() const { return m_widthStale; }
    float effectiveWidth() const { return m_effectiveWidth; }
    const std::vector<TypefaceEntry>& typefaces() const { return m_typefaces; }
    const FontContext* resolved() const { return m_resolved.get(); }

    // Drops the resolved font: the next use resolves it on its device.
    void forgetResolved();
    // Resolves the font on ctx when it changed; the effective width is
    // taken again when stale.
    void resolve(PrinterContext& ctx);
    // The effective character width: taken from the font resolved on ctx
    // when stale, or the pitch without a context.
    float characterWidth(PrinterContext* ctx);

private:
    void markChanged(bool widthMayChange);

    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    bool m_overline = false;
    std::int32_t m_strokeWeight = 0;
    float m_pitch = DEFAULT_PITCH;
    bool m_heightSet = false;
    float m_fontHeight = DEFAULT_LINE_SPACING;
    bool m_widthStale = true;
    float m_effectiveWidth = DEFAULT_PITCH;
    float m_lineSpacing = DEFAULT_LINE_SPACING;
    std::int32_t m_typeface = DEFAULT_TYPEFACE;
    bool m_changed = true;
    std::vector<TypefaceEntry> m_typefaces;
    std::unique_ptr<FontContext> m_resolved;
};

struct PrintPattern {
    std::int32_t colour = 0;  // 0xRRGGBB
    std::int32_t number = 0;  // shading percentage or hatch style
    std::int32_t type = 0;
};

struct BoxFlags {
    bool topLine = false;
    bool bottomLine = false;
    bool verticals = false;
    bool spacing = false;
    bool shading = false;
};

struct PrinterState {
    float leftMargin = 0;
    float topMargin = 0.5f;
    float bottomMargin = 0.5f;
    float leftRegistration = 0;
    float topRegistration = 0;
    float pageWidth = 8.5f;
    float pageHeight = 11;
    float insetX = 0.25f;
    float insetTop = 0;
    float insetBottom = 0;
    FontAttributes font;
    PrintPattern pattern;
    float x = 0;
    float y = 0;
    float unitsX = DEFAULT_UNITS;
    float unitsY = DEFAULT_UNITS;
    std::int32_t page = 1;
    bool pageHasOutput = false;
    bool formFeedAbsorb = true;
    bool newPageStarted = true;
    std::int32_t lineTermination = 0;
    bool pageLengthControl = true;
    std::int32_t justification = JUSTIFY_LEFT;
    bool moveCursor = true;
    float pendingCellSpace = 0;
    float cellOverflow = 0;
    bool skipJobHeader = false;
    std::int64_t skipFontHeader = 0;
    std::int64_t skipCharacterData = 0;
    float rectWidth = 0;
    float rectHeight = 0;
    std::int32_t patternTransparency = 0;
    int cursorDepth = 0;
    std::array<float, CURSOR_STACK_SIZE> savedX{};
    std::array<float, CURSOR_STACK_SIZE> savedY{};
    std::int32_t textColour = 0;
    BoxFlags box;

    // The baseline of a page's first line.
    float firstBaseline() const { return topMargin + 0.75f * font.lineSpacing(); }
    // What a reset by the printer's own command touches (ESC @): flags,
    // font, pattern, cursor stack, colours, boxes and cursor modes; not the
    // position, the page or the units.
    void resetModes();
    void clearPendingCell() { pendingCellSpace = 0, cellOverflow = 0; }
};

// The state a job works with: also where reading stands.
struct PositionPrinterState : PrinterState {
    std::int32_t findIndex = 0;    // next find match to place
    std::uint32_t readPosition = 0;
    std::uint32_t charCount = 0;   // text characters laid out on this pass
};

// Paper sizes the escapes can choose.
enum class PrintPaper : std::int32_t {
    NONE = 0,  // the job's own (counts as Letter)
    LETTER,
    LEGAL,
    A4,
    EXECUTIVE,
    TABLOID,
    A3,
    ENV_MONARCH,
    ENV_10,
    ENV_DL,
    ENV_C5,
    ENV_B5,
};

// Settings a job takes from its escapes, each only the first time.
struct JobSettings {
    struct Setting {
        bool taken = false;
        std::int32_t value = 0;
    };
    Setting quality;      // -1 high, -4 draft
    Setting orientation;  // 1 portrait, 2 landscape
    Setting paper;        // a PrintPaper
    Setting bin;
    Setting media;
    Setting duplex;       // 1 vertical, 2 horizontal, other simplex
};

} // namespace zq::client
