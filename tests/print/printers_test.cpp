// The machine's printers as a private CUPS scheduler lists them, and the
// printer list a program asks the terminal for.
#include "zqs/print/printers.h"
#include "zqs/print/printpreview.h"
#include "zqs/shared/errnums.h"

#include "tests/spool/private_cups.h"

#include <gtest/gtest.h>

namespace {

using zq::testing::PrivateCups;
using namespace zq::client;
using zq::ERR_FILE_NOT_FOUND;

TEST(Printers, DefaultFirstAndFoundByNameOrDescription)
{
    PrivateCups cups({"zqmiddle", "zqalpha", "zqzulu"});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    std::vector<PrinterInfo> list;
    ASSERT_EQ(findDefaultPrinter(list), 3);
    EXPECT_EQ(list[0].name, "zqmiddle");
    EXPECT_EQ(list[0].description.rfind("zqmiddle @", 0), 0u) << list[0].description;
    PrinterInfo found;
    EXPECT_EQ(findPrinterByOption("ALPHA", found), 0);
    EXPECT_EQ(found.name, "zqalpha");
    // A name is matched whole; a description in any part.
    EXPECT_EQ(findPrinterByName("zqalp", found), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(findPrinterByName("zqzulu", found), 0);
    EXPECT_EQ(findPrinterByOption("nosuch", found), ERR_FILE_NOT_FOUND);
}

TEST(Printers, ListFitsTheProgramsArrayOrSaysWhatItNeeds)
{
    PrivateCups cups({"zqdefault", "zqanother-queue"});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    struct Case {
        std::uint32_t elements, capacity;
        int result;
    };
    const Case cases[] = {
        {2, 80, 2},
        {5, 80, 2},   // a larger array keeps its other elements
        {1, 80, -2},  // the array must grow to two elements
        {2, 15, 2},   // the longest name exactly fits
        {2, 14, -256}, // a name does not fit however many elements
        {1, 14, -256},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(listPrinterNames(c.elements, c.capacity, names), c.result) << c.elements << " x " << c.capacity;
        if (c.result > 0)
            EXPECT_EQ(names, (std::vector<std::string>{"zqdefault", "zqanother-queue"}));
        else
            EXPECT_TRUE(names.empty());
    }
}

TEST(PreviewZoom, TypedZoomIsClampedAndNonsenseKeepsTheCurrentOne)
{
    const std::pair<const char*, int> cases[] = {
        {"75", 75}, {"75%", 75}, {" 120 %", 120}, {"5%", 10}, {"900", 600}, {"99999999999", 600},
        {"", 150}, {"abc", 150}, {"0", 150}, {"%", 150},
    };
    for (const auto& [text, zoom] : cases)
        EXPECT_EQ(previewZoomFromText(text, 150), zoom) << '"' << text << '"';
}

} // namespace
