// The terminal's clipboard on the virtual display: text in and out in the
// code page, capacity and truncation, the length-prefixed record, and dates
// from SYLK cells.
#include "terminal_fixture.h"

#include "zqs/shared/errnums.h"
#include "zqs/windows/clipboard.h"

#include <wx/clipbrd.h>

#include <cstring>
#include <string>

namespace zq::testing {
namespace {

using namespace client;

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { resetTerminal(); }

    // Puts plain Unicode text on the clipboard as another program would.
    static void offer(const wxString& text)
    {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
};

TEST_F(ClipboardTest, ReadsTextWithItsTerminatorWhenItFits)
{
    ASSERT_TRUE(writeClipboardText("abc", 3));
    char buffer[10];
    std::memset(buffer, 'x', sizeof buffer);
    std::int32_t length = 10;
    EXPECT_EQ(readClipboardText(buffer, length, false), ERR_NONE);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\0x", 5));
}

TEST_F(ClipboardTest, LongTextIsCutOrRefused)
{
    ASSERT_TRUE(writeClipboardText("0123456789", 10));
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    std::int32_t length = 5;
    EXPECT_EQ(readClipboardText(buffer, length, true), ERR_NONE);
    EXPECT_EQ(length, 5);  // a cut read reports the capacity, no terminator
    EXPECT_EQ(std::string(buffer, 6), "01234x");

    std::memset(buffer, 'x', sizeof buffer);
    length = 5;
    EXPECT_EQ(readClipboardText(buffer, length, false), ERR_ENV_VALUE_TOO_LONG);
    EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");  // untouched
    // Ten characters need eleven bytes with the terminator.
    char exact[11];
    length = 10;
    EXPECT_EQ(readClipboardText(exact, length, false), ERR_ENV_VALUE_TOO_LONG);
    length = 11;
    EXPECT_EQ(readClipboardText(exact, length, false), ERR_NONE);
    EXPECT_EQ(length, 10);
}

TEST_F(ClipboardTest, EmptyTextGivesOneTerminator)
{
    offer("");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    std::int32_t length = 4;
    EXPECT_EQ(readClipboardText(buffer, length, false), ERR_NONE);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
}

TEST_F(ClipboardTest, ClipboardWithoutTextIsNotFound)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
    char buffer[4];
    std::int32_t length = 4;
    EXPECT_EQ(readClipboardText(buffer, length, false), ERR_TERMINAL_NOT_AVAILABLE);
}

TEST_F(ClipboardTest, TextTravelsInTheCodePage)
{
    // u with diaeresis and a box corner are single bytes of the code page.
    offer(wxString::FromUTF8("gr\xC3\xBC\xC3\x9F \xE2\x94\x8C \xE2\x82\xAC"));
    char buffer[32];
    std::int32_t length = sizeof buffer;
    ASSERT_EQ(readClipboardText(buffer, length, false), ERR_NONE);
    // The euro sign is not in the code page.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "gr\x81\xE1 \xDA ?");

    ASSERT_TRUE(writeClipboardText("\x81\xDA", 2));
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(std::string(data.GetText().utf8_str()), "\xC3\xBC\xE2\x94\x8C");
}

TEST_F(ClipboardTest, LengthPrefixedRecords)
{
    ASSERT_TRUE(writeClipboardFromBuffer(6, "pasted"));
    char bytes[4] = {};
    std::int32_t recordLength = 4;  // the capacity
    EXPECT_EQ(readClipboardIntoBuffer(recordLength, bytes), 4);
    EXPECT_EQ(recordLength, 4);
    EXPECT_EQ(std::string(bytes, 4), "past");

    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
    recordLength = 4;
    EXPECT_EQ(readClipboardIntoBuffer(recordLength, bytes), 4);  // left as it was
}

// Two cell records between the header and end records of a SYLK text.
constexpr char SYLK[] = "ID;PSCALC3\r\n"
                        "C;X1;Y1;K43831\r\n"
                        "F;P0;FG0G\r\n"
                        "C;X1;Y2;K43831.25\r\n"
                        "E\r\n";

TEST(SylkDates, CellsThatShowOtherTextThanTheirNumberAreDates)
{
    struct Case {
        const char* sylk;
        const char* reference;
        int index;
        bool found;
        double value;
    };
    const Case cases[] = {
        {SYLK, "01/01/2020", 0, true, 43830.0},   // shown as a date: day 43831 counted from 1
        {SYLK, "43831.25", 1, false, 0},          // shows its own number
        {SYLK, "02/01/2020 06:00", 1, true, 43830.25},
        {SYLK, "01/01/2020", 2, false, 0},         // only two cell records
        {"C;K12\nC;Kabc;K4x\n", "01/01/1900", 1, true, 3.0},  // an unreadable K is passed over
        {"C;K1", "01/01/1900", 0, true, 0.0},
        {"C", "01/01/1900", 0, false, 0},
        {"C;Kinf;Knan;K-infinity\r\n", "01/01/1900", 0, false, 0},  // no day numbers
        {"C;K8.64e26\r\n", "01/01/1900", 0, true, 8.64e26},         // far past any date: read as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " cell " + std::to_string(c.index));
        double value = -1;
        EXPECT_EQ(findSylkDate(c.sylk, c.reference, c.index, value), c.found);
        if (c.found) {
            EXPECT_NEAR(value, c.value, 1e-6);
        }
    }
}

// SYLK as a spreadsheet offers it, read through the clipboard.
class SylkOffer : public wxDataObjectSimple {
public:
    SylkOffer() : wxDataObjectSimple(sylkDataFormat()) {}
    size_t GetDataSize() const override { return sizeof SYLK - 1; }
    bool GetDataHere(void* buffer) const override
    {
        std::memcpy(buffer, SYLK, sizeof SYLK - 1);
        return true;
    }
    bool SetData(size_t, const void*) override { return false; }
};

TEST_F(ClipboardTest, DateOfASpreadsheetCell)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new SylkOffer);
    wxTheClipboard->Close();
    double value = 0;
    EXPECT_TRUE(readClipboardDate("01/01/2020", 0, value));
    EXPECT_NEAR(value, 43830.0, 1e-6);
    EXPECT_FALSE(readClipboardDate("43831.25", 1, value));

    offer("no spreadsheet here");
    EXPECT_FALSE(readClipboardDate("01/01/2020", 0, value));
}

} // namespace
} // namespace zq::testing
