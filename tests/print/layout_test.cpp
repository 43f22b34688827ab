// Page layout and the printer escape language, run against a recording
// context: positions, fonts, boxes, page breaks and errors.
#include "tests/print/recordingcontext.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

using namespace zq;
using namespace zq::testing;

namespace {

// Spool data written with '~' for ESC.
std::string spool(std::string text)
{
    // The parameter is taken by value and changed in place through the reference, so the caller's
    // string is untouched. Since each '~' becomes ESC (27), spool data that goes through here
    // cannot hold a literal tilde. A plain string literal also ends at its first NUL; data with an
    // embedded NUL has to come in as a std::string of explicit length.
    for (char& c : text)
        if (c == '~')
            c = 27;
    return text;
}

// Gives n lines, the last one ended by CR LF as well. lines(60) therefore leaves the cursor on a
// 61st line that holds no text, which the page tests rely on. With n of zero or less the result is
// empty.
std::string lines(int n, const std::string& text = "L")
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text + "\r\n";
    return out;
}

// True when `wanted` appears in `calls` in order, not necessarily adjacent.
::testing::AssertionResult inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted)
{
    // The position carries over from one wanted entry to the next and is never moved back, and
    // this is what checks the order. With calls a, b, c the list a, c passes, while c, a fails
    // because a is only looked for after c.
    std::size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < calls.size() && calls[at] != w)
            ++at;
        // The scan ran off the end, so this entry is absent or stands only before an earlier
        // match. The whole call list goes into the message, because the position alone would not
        // tell which.
        if (at == calls.size()) {
            std::string all;
            for (const std::string& c : calls)
                all += "\n  " + c;
            return ::testing::AssertionFailure() << "missing '" << w << "' in order; calls:" << all;
        }
        // Steps past the call just matched, so that an entry listed twice needs two separate
        // calls. Without this, one call could satisfy both.
        ++at;
    }
    // Reached when every entry was matched; an empty wanted list succeeds too.
    return ::testing::AssertionSuccess();
}

} // namespace


// Where text, fonts and fills land: each case lists calls that must appear
// on its page in this order. Letter paper, portrait: the logical page is
// inset 0.25 inch, the first baseline is 0.625 inch, lines are 1/6 inch.
TEST(SpoolLayout, PlacesTextFontsAndFills)
{
    struct Case {
        const char* name;
        std::string data;
        // Calls are compared as whole strings, so positions must agree to the three decimals
        // shown. Other calls in between are allowed, and a case needs to list only the ones it is
        // about.
        std::vector<std::string> wanted;
        // Counts from 1. The default serves the cases whose output is on the first page; the page
        // number case sets 2 because its form feed moves the text there.
        int page = 1;
    };
    // Most positions follow from the 0.1 inch pitch and the 0.25 inch inset: 'world' comes after
    // six characters, at 0.25 + 0.6 = 0.85, and a tab to column eight lands at 0.25 + 0.8 = 1.05.
    // The &a and *p escapes count from the logical page, so 720 decipoints, or 300 dots, give 0.25
    // + 1 = 1.25, while position= counts from the paper's edge. A centred picture splits the spare
    // room: 2 x 1 inches in a 4 x 2 field starts at 0.25 + 1 = 1.25 and 0.625 + 0.5 = 1.125.
    const Case cases[] = {
        {"words", "Hello world", {"font 'Courier New' 75 0.100 0.167", "text 'Hello' 0.250 0.625", "text 'world' 0.850 0.625"}},
        {"CR LF", "A\r\nB", {"text 'A' 0.250 0.625", "text 'B' 0.250 0.792"}},
        {"LF keeps x", "AB\nC", {"text 'C' 0.450 0.792"}},
        {"LF with &k2G returns", spool("~&k2GAB\nC"), {"text 'C' 0.250 0.792"}},
        {"CR with &k1G advances", spool("~&k1GAB\rC"), {"text 'C' 0.250 0.792"}},
        {"tab to eighth column", "A\tB", {"text 'B' 1.050 0.625"}},
        {"tab past a column", "ABCDEFGHI\tB", {"text 'B' 1.850 0.625"}},
        {"two SO SI DC2 DC4 change nothing", "A\x0e\x0f\x12\x14" "B", {"text 'A' 0.250 0.625", "text 'B' 0.350 0.625"}},
        {"absolute position from the paper's edge", spool("~position='1.5,2'X"), {"text 'X' 1.500 2.000"}},
        {"relative position", spool("AB~position='+1,-0.5'C"), {"text 'C' 1.450 0.125"}},
        {"position x only", spool("~position='2'X"), {"text 'X' 2.000 0.625"}},
        {"&a#C columns", spool("~&a10CX"), {"text 'X' 1.250 0.625"}},
        {"&a#C relative", spool("AB~&a+3CX"), {"text 'X' 0.750 0.625"}},
        {"&a#H decipoints", spool("~&a720HX"), {"text 'X' 1.250 0.625"}},
        {"&a#R rows", spool("~&a2RX"), {"text 'X' 0.250 0.958"}},
        {"&a#V decipoints", spool("~&a360VX"), {"text 'X' 0.250 1.000"}},
        {"combined parameters", spool("~&a10c2RX"), {"text 'X' 1.250 0.958"}},
        {"*p#X *p#Y dots", spool("~*p300x150YX"), {"text 'X' 1.250 1.000"}},
        {"&u#D units", spool("~&u600D~*p600XX"), {"text 'X' 1.250 0.625"}},
        {"&a#L left margin", spool("~&a5L\rA"), {"text 'A' 0.750 0.625"}},
        {"cursor push and pop", spool("AB~&f0S\r\nCD~&f1SE"), {"text 'E' 0.450 0.625"}},
        {"registration offsets", spool("~&l72u144ZA"), {"text 'A' 0.350 0.825"}},
        {"&k#H width", spool("~&k6HA\tB"), {"text 'B' 0.650 0.625"}},
        {"ESC 0 eighth-inch lines", spool("A\r\n~0B\r\nC"), {"text 'C' 0.250 0.917"}},
        {"&l#D lines per inch", spool("A\r\n~&l8DB\r\nC"), {"text 'C' 0.250 0.917"}},
        {"&l#C spacing in 48ths", spool("A\r\n~&l6CB\r\nC"), {"text 'C' 0.250 0.917"}},
        {"bold by stroke weight", spool("~(s3BA"), {"font 'Courier New' 75 0.100 0.167 bold"}},
        {"ESC/P bold italic", spool("~E~4A~F~5B"), {"font 'Courier New' 75 0.100 0.167 italic bold", "text 'A' 0.250 0.625", "font 'Courier New' 75 0.100 0.167", "text 'B' 0.350 0.625"}},
        {"(s#S italic", spool("~(s1SA"), {"font 'Courier New' 75 0.100 0.167 italic"}},
        {"ESC/P pitch", spool("~MAB~gC"), {"font 'Courier New' 75 0.083 0.167", "text 'AB' 0.250 0.625", "font 'Courier New' 75 0.067 0.167", "text 'C' 0.417 0.625"}},
        {"&k#S pitch", spool("~&k2SA"), {"font 'Courier New' 75 0.060 0.167"}},
        {"(s#H pitch", spool("~(s12HA"), {"font 'Courier New' 75 0.083 0.167"}},
        {"(s#V height", spool("~(s24VA"), {"font 'Courier New' 75 0.100 0.333"}},
        {"fixed face follows the line spacing", spool("~&l8DA"), {"font 'Courier New' 75 0.100 0.167", "font 'Courier New' 75 0.100 0.125"}},
        {"typeface by PCL number", spool("~(s16901TMi x"), {"font 'Times New Roman' 72 0.100 0.167", "text 'Mi' 0.250 0.625", "text 'x' 0.483 0.625"}},
        {"typeface by ESC/P byte", spool("~k\x01" "A"), {"font '' 72 0.100 0.167"}},
        {"named face", spool("~font='Arial Narrow'A"), {"font 'Arial Narrow' 70 0.100 0.167"}},
        {"ESC @ resets the font", spool("~(s3B~@A"), {"font 'Courier New' 75 0.100 0.167", "text 'A' 0.250 0.625"}},
        {"text colour", spool("~color='#FF8000'A"), {"colour #FF8000", "text 'A' 0.250 0.625"}},
        {"underline", spool("~-1AB~-0C"), {"text 'AB' 0.250 0.625", "fill 2 0 #000000", "box 0.250 0.650 0.200 0.008", "text 'C' 0.450 0.625"}},
        {"overline", spool("~_1AB"), {"box 0.250 0.475 0.200 0.008"}},
        {"solid rectangle", spool("~*c720h360v0P"), {"mode 2", "fill 2 0 #000000", "box 0.250 0.625 1.000 0.500"}},
        {"opaque rectangle", spool("~*v1O~*c720h360v0P"), {"mode 1", "fill 2 0 #000000"}},
        {"white rectangle", spool("~*c720h360v1P"), {"fill 3 0 #FFFFFF"}},
        {"shaded rectangle", spool("~*c25g720h360v2P"), {"fill 2 0 #C0C0C0"}},
        {"shaded in the pattern colour", spool("~shade_color='#FF0000'~*c50g720h360v2P"), {"fill 2 0 #FF8080"}},
        {"hatched rectangle", spool("~*c3g720h360v3P"), {"fill 4 3 #000000"}},
        {"pattern type", spool("~*v2T~*c100g720h360v5P"), {"fill 2 0 #000000"}},
        {"picture at the cursor", spool("AB~picture='2,1,logo.png'C"), {"picture logo.png 0.450 0.625 2.000 1.000", "text 'C' 0.450 0.625"}},
        // logo.png is 200 x 100 pixels: 2 x 1 inches at its own size here.
        {"tiled picture", spool("AB~picture='3,2,logo.png:TILE'C"), {"tiles logo.png 0.450 0.625 3.000 2.000", "text 'C' 0.450 0.625"}},
        {"picture at its own size, centred", spool("~picture='4,2,logo.png:NORESIZE'"), {"picture logo.png 1.250 1.125 2.000 1.000"}},
        {"picture in proportion, centred", spool("~picture='2,2,logo.png: isotropic '"), {"picture logo.png 0.250 1.125 2.000 1.000"}},
        {"ISOTROPIC then TILE tiles", spool("~picture='2,2,logo.png:ISOTROPIC:TILE'"), {"tiles logo.png 0.250 0.625 2.000 2.000"}},
        {"TILE then ISOTROPIC keeps the proportions", spool("~picture='2,2,logo.png:TILE:ISOTROPIC'"), {"picture logo.png 0.250 1.125 2.000 1.000"}},
        {"caching words change nothing drawn", spool("~picture='2,1,logo.png:NOCACHE'"), {"picture logo.png 0.250 0.625 2.000 1.000"}},
        {"imported PDF page", spool("~pdf='2,form.pdf'"), {"pdf 4 bytes page 2"}},
        {"page number", spool("A\f~page_numberB"), {"text '2' 0.250 0.625", "text 'B' 0.350 0.625"}, 2},
        {"job header skipped", spool("~%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=PCL\r\n~EHello"), {"text 'Hello' 0.250 0.625"}},
        {"font header and character data skipped", spool("~)s3WabcX~(s2WdeY"), {"text 'X' 0.250 0.625", "text 'Y' 0.350 0.625"}},
    };
    // Each case gets its own host, so settings and log lines of one case cannot reach the next.
    for (const Case& c : cases) {
        FakeLayoutHost host;
        host.pictures.emplace("logo.png", NamedPicture("logo.png", 200, 100));
        // Four bytes, the size that the imported PDF case expects to see in its recorded call "pdf
        // 4 bytes page 2".
        const std::uint8_t pdfBytes[] = {'%', 'P', 'D', 'F'};
        host.pdfs["form.pdf"] = std::make_unique<client::PrintPdf>(pdfBytes, sizeof pdfBytes);
        const LayoutRun run = runLayout(c.data, host);
        // A failed ASSERT leaves the whole test function, so the cases after it do not run; the
        // name in the message tells which one stopped it.
        ASSERT_EQ(run.error, 0) << c.name;
        // Guards the index below: with fewer pages than the case names, reading the page would run
        // past the end of the vector.
        ASSERT_GE(int(run.pages.size()), c.page) << c.name;
        EXPECT_TRUE(inOrder(run.pages[std::size_t(c.page - 1)], c.wanted)) << c.name;
    }
}

// Pages: how many lines fit, form feeds, the end of the data.
TEST(SpoolLayout, BreaksPages)
{
    struct Case {
        const char* name;
        std::string data;
        // The expected number of pages. A form feed before any output adds no page, but a second
        // one after output does: "A\f\fB" gives the page with A, a blank one and the page with B.
        // Line ends alone do not open a page either, so lines(60) stays at one although its last
        // CR LF moves below the last line.
        int pages;
    } const cases[] = {
        {"nothing printable", "", 0},
        {"only line ends", "\r\n\r\n", 0},
        {"text without form feed", "A", 1},
        {"text and form feed", "A\f", 1},
        {"form feed first", "\fA", 1},
        {"two form feeds make a blank page", "A\f\fB", 3},
        {"form feeds at the end", "A\f\f", 2},
        {"60 lines fit Letter", lines(60), 1},
        {"the 61st starts a page", lines(61), 2},
        {"a form feed after a full page adds none", lines(60) + "L\f", 2},
        {"A4 holds 64 lines", spool("~&l26A") + lines(64), 1},
        {"and not 65", spool("~&l26A") + lines(65), 2},
        {"Legal holds 78", spool("~&l3A") + lines(78), 1},
        {"landscape holds 43", spool("~&l1O") + lines(43), 1},
        {"landscape A4 in one escape", spool("~&l1o26A") + lines(44), 2},
        {"no page length control", spool("~&l0F") + lines(80), 1},
        {"page length of 30 lines", spool("~&l30F") + lines(31), 2},
        {"page number alone is no output", spool("~page_number"), 0},
        {"a rectangle is output", spool("~*c72h72v0P"), 1},
    };
    for (const auto& c : cases) {
        FakeLayoutHost host;
        const LayoutRun run = runLayout(c.data, host);
        EXPECT_EQ(run.error, 0) << c.name;
        // The count that the run reports and the number of pages recorded are checked separately,
        // so that a page counted but not drawn, or drawn but not counted, shows up.
        EXPECT_EQ(run.pageCount, c.pages) << c.name;
        EXPECT_EQ(int(run.pages.size()), c.pages) << c.name;
    }

    FakeLayoutHost host;
    const LayoutRun run = runLayout(lines(61, "Line"), host);
    // Must stop the test on failure, since both pages are indexed below.
    ASSERT_EQ(run.pages.size(), 2u);
    // The 60th baseline is 59 line steps below the first: 0.625 + 59/6 = 10.458. Finding it here
    // shows that the last line that fits stays on page one.
    EXPECT_TRUE(inOrder(run.pages[0], {"text 'Line' 0.250 0.625", "text 'Line' 0.250 10.458"}));
    EXPECT_TRUE(inOrder(run.pages[1], {"text 'Line' 0.250 0.625"}));
    EXPECT_EQ(run.pages[1].size(), 5u);  // font, select, colour, mode, text: the 61st line only
}

// Settings taken from escapes: once per job, and the layout runs again
// when the page changes.
TEST(SpoolLayout, TakesJobSettingsOnce)
{
    FakeLayoutHost host;
    // Orientation, paper and bin are each asked for more than once, with differing values. The
    // checks below expect the first orientation and paper to hold: &l0O does not undo the
    // landscape of &l1o, and &l2A does not replace the A4 of 26A.
    const LayoutRun run = runLayout(spool("~&l1o26A~&l0O~&l2A~H~G~&l4h7H~&l2S~tray='9'~media='3'A"), host);
    ASSERT_EQ(run.error, 0);
    EXPECT_TRUE(host.applied.orientation.taken);
    // The value applied is not the number in the escape: &l1o, landscape, arrives here as 2.
    EXPECT_EQ(host.applied.orientation.value, 2);
    EXPECT_EQ(host.applied.paper.value, int(client::PrintPaper::A4));
    EXPECT_EQ(host.applied.quality.value, -4);
    // The later tray='9' must not show up here as a 9.
    EXPECT_EQ(host.applied.bin.value, 1);
    EXPECT_EQ(host.applied.duplex.value, 2);
    EXPECT_EQ(host.applied.media.value, 3);
    // Landscape: 0.2 inch inset.
    EXPECT_TRUE(inOrder(run.pages[0], {"text 'A' 0.200 0.625"}));
    // One call for each of the six settings. Applying a repeated escape, or applying the settings
    // again when the layout is run anew, would raise the count.
    EXPECT_EQ(host.applyCount, 6);  // orientation, paper, quality, bin, duplex, media
}

// Justified text: right or centred on the cursor, in a field of its own
// length with move-cursor, and cells closed by character 6.
TEST(SpoolLayout, JustifiesText)
{
    // Three characters are 0.3 inch wide. With stop_cursor, right-justified text ends at x = 3 and
    // so starts at 2.7; centred text starts at 3 - 0.15 = 2.85. With move-cursor, the field runs
    // from 3 to 3.3, which ABC fills exactly. The proportional "ii" is narrower than its two-pitch
    // field, so it starts at 3.117 to end at 3.2. In the line end case C ends where AB began, at
    // 2.8, and so starts at 2.7. In the closed cell, AB ends 0.03 before the cell's end at 0.55:
    // 0.55 - 0.03 - 0.2 = 0.32.
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> wanted;
    } const cases[] = {
        {"right, stop-cursor: ends at the cursor, cursor at its left end",
         spool("~position='3,1'~stop_cursor~right_justifyABC~left_justifyD"),
         {"text 'ABC' 2.700 1.000", "text 'D' 2.700 1.000"}},
        {"right, move-cursor: ends at x + n pitches",
         spool("~position='3,1'~right_justifyABC~left_justifyD"), {"text 'ABC' 3.000 1.000", "text 'D' 3.300 1.000"}},
        {"centred on the cursor", spool("~position='3,1'~stop_cursor~centerABC~left_justifyD"),
         {"text 'ABC' 2.850 1.000", "text 'D' 2.850 1.000"}},
        {"proportional text right-aligned in its field",
         spool("~(s16901T~position='3,1'~right_justifyii~left_justifyD"),
         {"text 'ii' 3.117 1.000", "text 'D' 3.200 1.000"}},
        {"a line end flushes; without move-cursor CR keeps x", spool("~stop_cursor~right_justify~position='3,1'AB\r\nC"),
         {"text 'AB' 2.800 1.000", "text 'C' 2.700 1.167"}},
        {"cell closed by 6 is right-aligned, justification comes back",
         spool("~box_spacing\x05" "AB\x06X"), {"text 'AB' 0.320 0.625", "text 'X' 0.590 0.625"}},
    };
    for (const auto& c : cases) {
        FakeLayoutHost host;
        const LayoutRun run = runLayout(c.data, host);
        ASSERT_EQ(run.error, 0) << c.name;
        // Keeps pages[0] below from being read when the run produced no page.
        ASSERT_FALSE(run.pages.empty()) << c.name;
        EXPECT_TRUE(inOrder(run.pages[0], c.wanted)) << c.name;
    }
}

// Boxes: lines above and below each cell, verticals at '|', shading under
// the text.
TEST(SpoolLayout, DrawsBoxes)
{
    FakeLayoutHost host;
    // In numbers: the first bar stands at 0.250 and is 0.010 thick, so the cell starts at 0.260.
    // It runs for 0.200 of text plus the remaining 0.090 of the bar's pitch, which puts the
    // closing bar at 0.550. Its top is 0.625 - 0.133 - 0.005 = 0.487.
    LayoutRun run = runLayout(spool("~begin_box|AB|~end_box|"), host);
    ASSERT_EQ(run.error, 0);
    // t = 0.01; top = 0.625 - (1/6 - 1/30) - t/2; the cell is 2 pitches
    // plus the rest of the box character's pitch.
    EXPECT_TRUE(inOrder(run.pages[0], {
                                          "box 0.250 0.487 0.010 0.010",  // top line of the first '|'
                                          "box 0.250 0.653 0.010 0.010",  // its bottom line
                                          "box 0.250 0.487 0.010 0.167",  // its vertical
                                          "text 'AB' 0.290 0.625",        // after the gap
                                          "box 0.260 0.487 0.290 0.010",  // the cell's top line
                                          "box 0.260 0.653 0.290 0.010",
                                          "box 0.550 0.487 0.010 0.167",  // the closing vertical
                                          "text '|' 0.560 0.625",         // after end_box '|' is text
                                      }));

    // The literal is split after \x05 because A and B are hexadecimal digits, and the compiler
    // would otherwise read them as part of the escape. A pattern of 20 per cent leaves 0.8 of
    // white, 204 or CC in each channel.
    run = runLayout(spool("~*c20G~box_spacing~begin_shade\x05" "AB\x05~end_shade"), host);
    ASSERT_EQ(run.error, 0);
    // The order matters here: the fill and its box have to come before the text, or the shading
    // would cover it.
    EXPECT_TRUE(inOrder(run.pages[0], {"fill 2 0 #CCCCCC", "box 0.260 0.487 0.290 0.167", "text 'AB' 0.290 0.625"}));
}

// Malformed or unsupported escapes must end the layout with their own error code, some with a log
// line as well. Escapes that are merely ignored must succeed and leave a log line, and placing a
// PDF page must fail where the context cannot take one.
TEST(SpoolLayout, RefusesBadEscapes)
{
    struct Case {
        const char* name;
        std::string data;
        int error;
        // Compared with entire log lines, so the number in front of the message has to match too.
        const char* log;  // a line the log must hold, or null
    } const cases[] = {
        {"lower-case colour", spool("~color='#ff0000'A"), ERR_PRINT_COLOUR, nullptr},
        {"short colour", spool("~color='#FF00'A"), ERR_PRINT_COLOUR, nullptr},
        {"colour without #", spool("~shade_color='FF0000'A"), ERR_PRINT_COLOUR, nullptr},
        {"missing end quote", spool("~position='1,2"), ERR_MISSING_QUOTE, nullptr},
        {"unsupported parameter", spool("~&dD"), ERR_PRINT_ESCAPE, "3: Escape sequence not supported: \\E&dD"},
        {"unknown group", spool("~&q5X"), ERR_PRINT_ESCAPE, "3: Escape sequence not supported: \\E&q5X"},
        {"symbol set other than U", spool("~(8Q"), ERR_PRINT_ESCAPE, nullptr},
        {"no terminator", spool("AB~&l26"), ERR_PRINT_ESCAPE, "8: Escape sequence failed parsing: &l26"},
        {"no group", spool("~#5X"), ERR_PRINT_ESCAPE, "8: Escape sequence failed parsing: #5X"},
        {"escape at the end", spool("A~"), ERR_PRINT_ESCAPE, nullptr},
        {"group letter missing at the end", spool("A~&"), ERR_PRINT_ESCAPE, nullptr},
        {"universal exit with another value", spool("~%-1X"), ERR_PJL_INITIALIZER, nullptr},
        {"picture with one comma", spool("~picture='1,logo.png'"), ERR_PRINT_PICTURE, nullptr},
        {"picture not found", spool("~picture='1,1,nosuch.png'"), ERR_PRINT_PICTURE,
         "2: Error 6248 processing printing image nosuch.png"},
        {"pdf without page", spool("~pdf='form.pdf'"), ERR_PDF_IMPORT_SPEC, nullptr},
        {"pdf the interpreter cannot give", spool("~pdf='1,missing.pdf'"), ERR_FILE_NOT_FOUND,
         "2: Failed getting PDF file missing.pdf"},
    };
    for (const auto& c : cases) {
        FakeLayoutHost host;
        // With logo.png present, the case with one comma cannot fail merely because the picture
        // was not found; that failure has the same error code. No PDF is registered, yet the case
        // without a page expects the specification error and not ERR_FILE_NOT_FOUND, so the
        // specification has to be checked before the file is asked for.
        host.pictures.emplace("logo.png", NamedPicture("logo.png", 10, 10));
        const LayoutRun run = runLayout(c.data, host);
        // EXPECT lets the remaining cases run after a mismatch, so one run lists all the wrong
        // codes.
        EXPECT_EQ(run.error, c.error) << c.name;
        if (c.log) {
            EXPECT_NE(std::find(host.logLines.begin(), host.logLines.end(), c.log), host.logLines.end())
                << c.name << ": " << ::testing::PrintToString(host.logLines);
        }
    }
    // Ignored escapes are logged once and succeed; only the first pass logs.
    FakeLayoutHost host;
    // Near twins of refused escapes: &d@ is ignored where &dD is an error, and (8U where (8Q is.
    // The closing A gives the job something to print.
    const LayoutRun run = runLayout(spool("~&d@~(8U~*c5T~&l1LA"), host);
    EXPECT_EQ(run.error, 0);
    // The whole log is compared, so an extra line, a changed order or a second set of lines from a
    // later pass fails the test.
    EXPECT_EQ(host.logLines, (std::vector<std::string>{"8: Escape sequence ignored: \\E&d@",
                                                       "8: Escape sequence ignored: \\E(8U",
                                                       "8: Escape sequence ignored: \\E*c5T",
                                                       "8: Escape sequence ignored: \\E&l1L"}));
    // Placing a PDF page needs a PDF context.
    FakeLayoutHost pdfHost;
    const std::uint8_t bytes[] = {1, 2, 3};
    pdfHost.pdfs["form.pdf"] = std::make_unique<client::PrintPdf>(bytes, sizeof bytes);
    // The document is registered, so the expected error comes from the false argument, which
    // stands for a context that is not a PDF one, and not from a missing file.
    EXPECT_EQ(runLayout(spool("~pdf='1,form.pdf'"), pdfHost, false).error, ERR_PDF_IMPORT_SPEC);
}

// Values no printer defines are ignored rather than divided by or drawn.
TEST(SpoolLayout, IgnoresMeaninglessValues)
{
    FakeLayoutHost host;
    // Zero pitch, lines per inch, units, height and column width, a negative height, and a number
    // too long for a 64-bit integer. The order counts: *p5X comes after &u0D, so a zero unit taken
    // as it stands would be the divisor for those five dots.
    const LayoutRun run =
        runLayout(spool("~(s0H~&l0D~&u0D~(s0V~(s-5V~&k0H\tA~*p5X~(s99999999999999999999999999HB"), host);
    ASSERT_EQ(run.error, 0);
    // The default pitch and height survive, and A is expected at the left margin even though a tab
    // precedes it, because &k0H has set the column width to zero.
    EXPECT_TRUE(inOrder(run.pages[0], {"font 'Courier New' 75 0.100 0.167", "text 'A' 0.250 0.625"}));
}

// Pictures with nothing to draw leave the page as it is and the layout
// goes on: a rectangle of no size, a picture kept in proportion whose
// height truncates to nothing, a rectangle of absurd size.
TEST(SpoolLayout, PicturesWithNothingToDraw)
{
    FakeLayoutHost host;
    // At 1000 x 1 pixels, fitted in proportion to one inch of width, the height would be a
    // thousandth of an inch.
    host.pictures.emplace("thin.png", NamedPicture("thin.png", 1000, 1));
    host.pictures.emplace("logo.png", NamedPicture("logo.png", 200, 100));
    // The adjacent literals are joined before any + is applied, so the first + already has a
    // std::string on its right. The third picture asks for a field of thirty nines each way but is
    // drawn at its own size, so it is the only one to appear.
    const LayoutRun run = runLayout(spool("~picture='1,1,thin.png:ISOTROPIC'~picture='0,-2,logo.png:TILE'"
                                          "~picture='" + std::string(30, '9') + "," + std::string(30, '9') +
                                          ",logo.png:NORESIZE'A"),
                                    host);
    ASSERT_EQ(run.error, 0);
    ASSERT_EQ(run.pages.size(), 1u);
    int drawn = 0;
    for (const std::string& call : run.pages[0]) {
        // Calling rfind with position 0 tries only the start of the string, so it equals 0 exactly
        // when the call begins with that prefix.
        EXPECT_TRUE(call.rfind("picture thin", 0) != 0 && call.rfind("tiles", 0) != 0) << call;
        // The comparison is evaluated before +=, so it adds 1 for a matching call and 0 for
        // others.
        drawn += call.rfind("picture logo.png", 0) == 0;
    }
    EXPECT_EQ(drawn, 1) << "the one of its own size";
    // A still lands at the starting position, so none of the three pictures moved the cursor.
    EXPECT_TRUE(inOrder(run.pages[0], {"text 'A' 0.250 0.625"}));
}

// The text of the job in layout order, for the preview's search; matches
// learn their page and place from the layout.
TEST(SpoolLayout, CollectsFindTextAndPlacesMatches)
{
    FakeLayoutHost host;
    // The layout is driven directly here, because the matches have to be set between paginating
    // and drawing.
    client::SpoolLayout layout(host);
    // The explicit length of 20 keeps the text behind the NUL, which a plain literal would lose.
    // The first line and 59 of the L lines fill page one; the last L opens page two and "four"
    // follows on its second line.
    const std::string data = spool(std::string("one\0two~(s3B three\r\n", 20)) + lines(60) + "four";
    ASSERT_EQ(layout.setData(std::vector<std::uint8_t>(data.begin(), data.end())), 0);
    ASSERT_EQ(layout.paginate(), 0);
    // The NUL counts as a space, while the escape and the line ends leave nothing behind. "one two
    // three" is 13 characters, so 15 take in the first two L lines as well.
    EXPECT_EQ(layout.findText().substr(0, 15), "one two threeLL");  // runs follow each other
    const std::size_t four = layout.findText().find("four");
    ASSERT_NE(four, std::string::npos);
    // Only the offset and length in the find text are given: {4, 3} is "two" in "one two three".
    // The pages and places checked below are filled in by the layout.
    layout.findMatches() = {{4, 3}, {std::uint32_t(four), 4}};
    // The index counts from 0, so this picks "four". The current match is expected in #00FFFF, the
    // other one in #FFFF00.
    layout.setCurrentMatch(1);
    RecordingContext page1, page2;
    ASSERT_EQ(layout.drawPage(1, page1), 0);
    ASSERT_EQ(layout.drawPage(2, page2), 0);
    EXPECT_EQ(layout.findMatches()[0].page, 1);
    // Measured from the logical page: four characters of 0.1 inch. The box drawn for the same
    // match is at 0.650, with the 0.25 inch inset added.
    EXPECT_NEAR(layout.findMatches()[0].x, 0.4, 1e-5);
    EXPECT_EQ(layout.findMatches()[1].page, 2);
    EXPECT_TRUE(inOrder(page1.calls, {"fill 2 0 #FFFF00", "box 0.650 0.492 0.300 0.167"}));
    // The highlight comes before the text, so that it lies under it. It is four pitches wide, and
    // its top is 0.792 - 0.133 = 0.658.
    EXPECT_TRUE(inOrder(page2.calls, {"fill 2 0 #00FFFF", "box 0.250 0.658 0.400 0.167", "text 'four' 0.250 0.792"}));
    // Has to stop the test when empty, because the next line dereferences the optional.
    ASSERT_TRUE(layout.currentMatchPosition().has_value());
    EXPECT_NEAR(layout.currentMatchPosition()->first, 0.25, 1e-5);
}
