// The font registry: face texts and their ids, reference counts, font
// groups, the 40-slot cache, fitting into a cell, and the shipped faces seen
// through fontconfig and the GUI toolkit.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/fontregistry.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/fontenum.h>

namespace zq::testing {
namespace {

using namespace zq::client;

class FontRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        clearFontCache();
        clearFontFaceTable();
    }
    void TearDown() override
    {
        clearFontCache();
        clearFontFaceTable();
    }
};

FontFlags parsed(const std::string& text)
{
    FontFlags f;
    parseFontSpec(f, text);
    return f;
}

TEST_F(FontRegistryTest, FontTextsParseToFacesAndFlags)
{
    const struct {
        const char* text;
        const char* face;  // formatFontFaceSpec of the id; null: no face
        std::uint16_t flags;
    } cases[] = {
        {"courier new:bold:small", "COURIER NEW", 0x0408},
        {"BOLD", nullptr, 0x0400},
        {"ital:slant", nullptr, 0x0200},              // last word of a group wins
        {"light:Bold:max:small", nullptr, 0x0408},
        {" \tArial :width-::under\x01", "ARIAL", 0x2040},
        {"Arial:Helvetica", "HELVETICA", 0},          // the last name wins
        {"modern", "MODERN", 0},                      // a family alone registers a face
        {"lucida console:swiss:nowidth", "LUCIDA CONSOLE:SWISS", 0x0080},
        {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        const FontFlags f = parsed(c.text);
        EXPECT_EQ(f.flags(), c.flags) << c.text;
        if (c.face) {
            ASSERT_NE(f.faceId(), 0) << c.text;
            EXPECT_EQ(formatFontFaceSpec(f.faceId()), c.face) << c.text;
        } else {
            EXPECT_EQ(f.faceId(), 0) << c.text;
        }
    }
    const FontFaceSpec* spec = getMappedFont(parsed("courier new:bold:small").faceId());
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->name, "COURIER NEW");
    EXPECT_EQ(spec->family, FAMILY_DEFAULT);
    EXPECT_EQ(spec->refCount, 0);

    const FontFlags f(parsed("courier new").faceId(), 0x0402);
    EXPECT_EQ(formatFontText(f), "COURIER NEW:LARGE:BOLD");
    EXPECT_EQ(formatFontText(FontFlags(0, 0x3000)), "UNDER:SIZEGLYPH");
    EXPECT_EQ(formatFontText(FontFlags()), "");
    EXPECT_EQ(formatFontFaceSpec(999), "");
}

TEST_F(FontRegistryTest, IdenticalFaceTextsShareTheirId)
{
    const int a = parsed("Courier New:BOLD").faceId();
    EXPECT_EQ(parsed("courier new:small").faceId(), a);
    EXPECT_NE(parsed("courier new:modern").faceId(), a);
    EXPECT_EQ(addMappedFont("COURIER NEW", FAMILY_DEFAULT), a);
    EXPECT_EQ(fontFaceCount(), 2);
}

TEST_F(FontRegistryTest, ReferenceCountsRemoveUnpinnedFacesAtZero)
{
    const std::int16_t face = addMappedFont("ONE", FAMILY_DEFAULT);
    {
        ReferencedFontID a(face, FONT_BOLD);
        ReferencedFontID b = a;
        ReferencedFontID c;
        c = b;
        EXPECT_EQ(getMappedFont(face)->refCount, 3);
        c.setFaceId(0);
        EXPECT_EQ(getMappedFont(face)->refCount, 2);
    }
    EXPECT_EQ(getMappedFont(face), nullptr);

    // A face the interpreter was told about stays.
    const std::int16_t pinned = addMappedFont("TWO", FAMILY_DEFAULT);
    pinFontFace(pinned);
    { ReferencedFontID held(pinned, 0); }
    ASSERT_NE(getMappedFont(pinned), nullptr);
    EXPECT_EQ(getMappedFont(pinned)->refCount, 0);

    // An id nobody registered is held without a count and given back
    // without touching a face registered under it later.
    {
        ReferencedFontID stranger(4000, 0);
        EXPECT_EQ(stranger.faceId(), 4000);
    }
    changeFontFaceReference(4000, -1);
    changeFontFaceReference(0, 1);
}

TEST_F(FontRegistryTest, FieldsConfigurationHoldsItsAttributeFonts)
{
    const std::int16_t a = addMappedFont("A", FAMILY_DEFAULT);
    const std::int16_t b = addMappedFont("B", FAMILY_DEFAULT);
    FieldsConfig config;
    config.letterAttributes[0].fontFace = std::uint16_t(a);
    config.letterAttributes[1].fontFace = std::uint16_t(a);
    config.fieldHelp[2].fontFace = std::uint16_t(b);
    config.fieldHelp[1].fontFace = 12345;  // unknown: ignored
    holdFieldsConfigFonts(config);
    EXPECT_EQ(getMappedFont(a)->refCount, 2);
    EXPECT_EQ(getMappedFont(b)->refCount, 1);
    // The next configuration keeps a and drops b.
    config.letterAttributes[1].fontFace = 0;
    config.fieldHelp[2].fontFace = 0;
    holdFieldsConfigFonts(config);
    EXPECT_EQ(getMappedFont(a)->refCount, 1);
    EXPECT_EQ(getMappedFont(b), nullptr);
    holdFieldsConfigFonts(FieldsConfig());
    EXPECT_EQ(getMappedFont(a), nullptr);
}

TEST_F(FontRegistryTest, IdsWrapAfter32767AndSkipThoseInUse)
{
    std::vector<std::int16_t> ids;
    for (int i = 0; i < MAX_FACE_ID; ++i)
        ids.push_back(addMappedFont(("F" + std::to_string(i)).c_str(), FAMILY_DEFAULT));
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), MAX_FACE_ID);
    // Every id taken: no face, no fatal error.
    EXPECT_EQ(addMappedFont("ONE MORE", FAMILY_DEFAULT), 0);
    // Free id 5 (count up and down): the next face takes it after the wrap.
    changeFontFaceReference(5, +1);
    changeFontFaceReference(5, -1);
    EXPECT_EQ(getMappedFont(5), nullptr);
    EXPECT_EQ(addMappedFont("ONE MORE", FAMILY_DEFAULT), 5);
}

TEST_F(FontRegistryTest, FontGroupChangesMergeOverEachEntry)
{
    const std::int16_t face = addMappedFont("GROUP", FAMILY_MODERN);
    {
        FontGroup group(FontFlags(face, FONT_LIGHT | FONT_MAX));
        EXPECT_EQ(getMappedFont(face)->refCount, FONT_GROUP_SIZE);
        group.setFont(FONT_GROUP_ALL, FontFlags(0, FONT_BOLD));
        for (int n = 0; n < FONT_GROUP_SIZE; ++n) {
            EXPECT_EQ(group.entry(n).faceId(), face);
            EXPECT_EQ(group.entry(n).flags(), FONT_BOLD | FONT_MAX) << n;
        }
        const std::int16_t other = addMappedFont("OTHER", FAMILY_DEFAULT);
        group.setFont(6, FontFlags(other, FONT_ITALIC));
        EXPECT_EQ(group.entry(6).faceId(), other);
        EXPECT_EQ(group.entry(6).flags(), FONT_ITALIC | FONT_MAX);
        EXPECT_EQ(getMappedFont(face)->refCount, FONT_GROUP_SIZE - 1);
        group.setFont(21, FontFlags(other, 0));  // outside the group: nothing
        FontGroup copy(group);
        EXPECT_EQ(getMappedFont(other)->refCount, 2);
    }
    EXPECT_EQ(getMappedFont(face), nullptr);

    // Merging with no explicit face: style groups from the explicit side
    // when set, SIZEGLYPH and UNDER joined, PRINT_SIZING not carried.
    const FontFlags merged = mergeFontFlags(FontFlags(0, FONT_UNDER | FONT_PRINT_SIZING | FONT_WIDTH),
                                            FontFlags(7, FONT_SIZEGLYPH | FONT_ITALIC | FONT_NOWIDTH | FONT_SMALL));
    EXPECT_EQ(merged.faceId(), 7);
    EXPECT_EQ(merged.flags(), FONT_UNDER | FONT_SIZEGLYPH | FONT_ITALIC | FONT_WIDTH | FONT_SMALL);
}

TEST_F(FontRegistryTest, ControlFontHeightsBySizePolicy)
{
    const struct {
        int type;
        std::uint16_t flags;
        int height;
    } cases[] = {
        {3, FONT_SMALL, 12}, {4, FONT_LARGE, 16}, {4, FONT_MEDIUM, 16}, {4, FONT_MAX, 16},
        {3, FONT_LARGE, 18}, {3, FONT_MAX, 20},   {14, FONT_SMALL, 12}, {17, FONT_MAX, -1},
        {2, FONT_MAX, -1},   {21, FONT_MAX, -1},  {3, 0, -1},           {3, FONT_MAX | FONT_SMALL, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controlFontHeight(c.type, c.flags, 20), c.height) << c.type << " " << c.flags;
    // Without a sizing rule the font is still made (as MAX), never fatal.
    EXPECT_NE(getSizedControlFont(3, FontFlags(0, 0), 8, 20), nullptr);
    EXPECT_NE(getSizedControlFont(17, FontFlags(0, FONT_MAX), 8, 20), nullptr);
}

TEST_F(FontRegistryTest, CacheKeepsFortyFontsMostRecentFirst)
{
    const FontFlags key(0, FONT_MAX | FONT_NOWIDTH);
    std::vector<const wxFont*> fonts;
    for (int h = 10; h < 10 + FONT_CACHE_SLOTS; ++h)
        fonts.push_back(findCachedFont(key, FontCellSize{8, h, FONT_MAX | FONT_NOWIDTH}));
    EXPECT_EQ(fontCacheBuilds(), FONT_CACHE_SLOTS);
    FontFlags slotKey;
    FontCellSize slotRequest;
    ASSERT_TRUE(fontCacheSlot(0, slotKey, slotRequest));
    EXPECT_EQ(slotRequest.height, 10 + FONT_CACHE_SLOTS - 1);

    // A hit moves its entry to the front and builds nothing.
    EXPECT_EQ(findCachedFont(key, FontCellSize{8, 10, FONT_MAX | FONT_NOWIDTH}), fonts[0]);
    EXPECT_EQ(fontCacheBuilds(), FONT_CACHE_SLOTS);
    ASSERT_TRUE(fontCacheSlot(0, slotKey, slotRequest));
    EXPECT_EQ(slotRequest.height, 10);

    // The 41st request evicts the least recently used (height 11).
    findCachedFont(key, FontCellSize{8, 60, FONT_MAX | FONT_NOWIDTH});
    EXPECT_EQ(fontCacheBuilds(), FONT_CACHE_SLOTS + 1);
    for (int n = 0; n < FONT_CACHE_SLOTS; ++n) {
        ASSERT_TRUE(fontCacheSlot(n, slotKey, slotRequest));
        EXPECT_NE(slotRequest.height, 11);
    }
    findCachedFont(key, FontCellSize{8, 11, FONT_MAX | FONT_NOWIDTH});
    EXPECT_EQ(fontCacheBuilds(), FONT_CACHE_SLOTS + 2);

    // Another style is another font.
    const wxFont* bold = findCachedFont(FontFlags(0, FONT_MAX | FONT_NOWIDTH | FONT_BOLD),
                                        FontCellSize{8, 10, FONT_MAX | FONT_NOWIDTH});
    EXPECT_NE(bold, fonts[0]);
    EXPECT_EQ(bold->GetWeight(), wxFONTWEIGHT_BOLD);
}

class FittingTest : public FontRegistryTest {
protected:
    void SetUp() override
    {
        FontRegistryTest::SetUp();
        dc_.SelectObject(bitmap_);
    }
    wxBitmap bitmap_{16, 16};
    wxMemoryDC dc_;
};

TEST_F(FittingTest, HeightSearchFollowsTheWidthPolicy)
{
    // A proportional face with NOWIDTH keeps the requested height.
    auto wide = createFont(dc_, FontCellSize{8, 20, FONT_MAX | FONT_NOWIDTH}, FAMILY_SWISS, FONT_CODE_NORMAL, FONT_CODE_NORMAL, false,
                           EMBEDDED_SANS_FACE, -1);
    dc_.SetFont(*wide);
    EXPECT_FALSE(isFixedPitchFont(dc_));
    EXPECT_LE(dc_.GetCharHeight(), 20);
    EXPECT_GE(dc_.GetCharHeight(), 17);

    // WIDTH- in a cell 8 pixels wide: the height shrinks until ten W fit
    // in 80 pixels, and not further than one more step would allow.
    auto narrow = createFont(dc_, FontCellSize{8, 40, FONT_MAX | FONT_WIDTH_MINUS}, FAMILY_SWISS, FONT_CODE_NORMAL, FONT_CODE_NORMAL, false,
                             EMBEDDED_SANS_FACE, -1);
    dc_.SetFont(*narrow);
    EXPECT_LE(dc_.GetTextExtent("WWWWWWWWWW").GetWidth(), 80);
    const int fitted = dc_.GetCharHeight();
    EXPECT_LT(fitted, 30);
    wxFont bigger = *narrow;
    bigger.SetPixelSize(wxSize(0, narrow->GetPixelSize().GetHeight() + 3));
    dc_.SetFont(bigger);
    EXPECT_GT(dc_.GetTextExtent("WWWWWWWWWW").GetWidth(), 80);

    // A fixed-pitch face is fitted by its average width.
    auto mono = createFont(dc_, FontCellSize{8, 30, FONT_MAX | FONT_NOWIDTH}, FAMILY_MODERN, FONT_CODE_NORMAL, FONT_CODE_NORMAL, false,
                           EMBEDDED_MONO_FACE, -1);
    dc_.SetFont(*mono);
    EXPECT_TRUE(isFixedPitchFont(dc_));
    EXPECT_LE(dc_.GetCharWidth(), 8);
}

TEST_F(FittingTest, OutsideSizesAreBounded)
{
    const struct {
        int width, height;
        std::uint16_t flags;
    } cases[] = {
        {8, 0, FONT_MAX},
        {8, -50, FONT_MAX | FONT_WIDTH},
        {8, 1 << 30, FONT_MAX | FONT_NOWIDTH},
        {1 << 30, 20, FONT_MAX | FONT_SIZEGLYPH | FONT_PRINT_SIZING},  // the growth stops at the cap
        {0, 20, FONT_MAX | FONT_WIDTH_PLUS},
    };
    for (const auto& c : cases) {
        auto font = createFont(dc_, FontCellSize{c.width, c.height, c.flags}, FAMILY_MODERN, FONT_CODE_NORMAL, FONT_CODE_NORMAL, false,
                               EMBEDDED_MONO_FACE, -1);
        ASSERT_TRUE(font->IsOk());
        EXPECT_LE(font->GetPixelSize().GetHeight(), MAX_FONT_PIXELS + 1) << c.height;
    }
}

TEST_F(FontRegistryTest, ShippedFacesAreSeenByFontconfigAndTheToolkit)
{
    EXPECT_TRUE(registerEmbeddedFonts());
    for (const char* face : {EMBEDDED_MONO_FACE, EMBEDDED_LETTER_FACE, EMBEDDED_SANS_FACE}) {
        EXPECT_TRUE(fontFaceAvailable(face)) << face;
        EXPECT_EQ(actualFontFace(face), face);
    }
    EXPECT_FALSE(fontFaceAvailable("No Such Face Anywhere"));
    EXPECT_NE(actualFontFace("No Such Face Anywhere"), "No Such Face Anywhere");

    // The terminal set-up finds its default face among the fixed-width
    // faces the toolkit lists.
    EXPECT_TRUE(wxFontEnumerator::IsValidFacename(EMBEDDED_MONO_FACE));
    const wxArrayString fixed = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, true);
    EXPECT_NE(fixed.Index(EMBEDDED_MONO_FACE, false), wxNOT_FOUND);

    // The face draws as a fixed-pitch font, in both weights.
    wxBitmap bitmap(16, 16);
    wxMemoryDC dc(bitmap);
    for (auto weight : {wxFONTWEIGHT_NORMAL, wxFONTWEIGHT_BOLD}) {
        dc.SetFont(wxFont(wxFontInfo(14).FaceName(EMBEDDED_MONO_FACE).Weight(weight)));
        EXPECT_TRUE(isFixedPitchFont(dc));
    }

    // "Letter Gothic" without the system's substitute uses the shipped face.
    auto letter = createFont(dc, FontCellSize{10, 20, FONT_MAX | FONT_NOWIDTH}, FAMILY_MODERN, FONT_CODE_NORMAL, FONT_CODE_BOLD, false,
                             "letter gothic", -1);
    EXPECT_EQ(letter->GetFaceName(), EMBEDDED_LETTER_FACE);
}

TEST_F(FontRegistryTest, TerminalSetUpFindsTheShippedDefaultFace)
{
    resetDispatcherState();
    installTerminalDispatcher();
    std::vector<std::string> boxes;
    static std::vector<std::string>* seen = nullptr;
    seen = &boxes;
    setStartupMessageBox([](const std::string& text) { seen->push_back(text); });
    terminalSession().mainFontName = EMBEDDED_MONO_FACE;
    WindowBlock window;
    auto block = encodeRecord(window);
    hostSends(MAINWINDOW_CALL, {remoteInt(0), remoteInt(0), remoteInt(25), remoteInt(80), remoteText("fonts"),
                                remoteInt(0), remoteInt(16), remoteInt(8), remoteInt(0),
                                remoteBytes(block->data(), 63), remoteInt(0), remoteText("fonts")});
    EXPECT_EQ(screenFaceName(), EMBEDDED_MONO_FACE);
    EXPECT_EQ(terminalSession().mainFontName, EMBEDDED_MONO_FACE);
    EXPECT_TRUE(boxes.empty());

    // The terminal font as a font text: the frame's face, MAX and NOWIDTH.
    const std::string expected = formatFontText(terminalFont());
    EXPECT_NE(terminalFont().faceId(), 0);
    EXPECT_NE(expected.find("MAX:NOWIDTH"), std::string::npos) << expected;
    for (int kind : {13, 14}) {
        recordingHost().sent.clear();
        hostSends(GET_ENV_VALUE_CALL, {remoteInt(kind), remoteInt(200)});
        ASSERT_EQ(recordingHost().sent.size(), 1u);
        const SentPacket& p = recordingHost().sent.back();
        EXPECT_EQ(p.args.intAt(0), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.args.bytesAt(1)), p.args.bytesLength(1)), expected);
    }
    recordingHost().sent.clear();
    hostSends(GET_ENV_VALUE_CALL, {remoteInt(13), remoteInt(int(expected.size()) - 1)});
    EXPECT_EQ(recordingHost().sent.back().args.intAt(0), 10006);
    destroyTerminalFrames();
    setStartupMessageBox(nullptr);
}

TEST_F(FontRegistryTest, InterpreterLearnsFaceIdsAndTheirTexts)
{
    resetDispatcherState();
    installTerminalDispatcher();
    AttributeEntry a;
    auto attribute = encodeRecord(a);
    recordingHost().sent.clear();
    hostSends(CONFIG_ATTRIBUTE_CALL, {remoteText("T"), remoteBytes(attribute->data(), 16),
                                      remoteBytes(attribute->data(), 16), remoteText("Courier New:roman:BOLD")});
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    const std::uint16_t face = readBigEndian16(recordingHost().sent.back().args.bytesAt(0));
    EXPECT_NE(face, 0);
    // Pinned: a window dropping its references does not make the id dangle.
    { ReferencedFontID window(std::int16_t(face), 0); }
    recordingHost().sent.clear();
    hostSends(GET_FONT_NAME_CALL, {remoteInt(face)});
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent.back().text(0), "COURIER NEW:ROMAN");
    // An id the terminal never gave out answers an empty text.
    recordingHost().sent.clear();
    hostSends(GET_FONT_NAME_CALL, {remoteInt(31000)});
    EXPECT_EQ(recordingHost().sent.back().text(0), "");
}

} // namespace
} // namespace zq::testing
