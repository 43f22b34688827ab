// The terminal's copy of the status line: each field keeps its length - 1
// characters and shows them after one blank; the whole-line message takes
// the main frame's bar while there is one; the eight fields share a bar's
// width by their minimum and maximum pixel widths.
#include "zqs/termmodel/statusmodel.h"

#include "zqs/termmodel/fieldsconfig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace zq;
using namespace zq::client;

class StatusModelTest : public ::testing::Test {
protected:
    void SetUp() override { resetStatusLineModel(); }
    void TearDown() override { resetStatusLineModel(); }
    AttributeEntry attribute;
};

TEST_F(StatusModelTest, FieldsKeepTheirLengthLessOne)
{
    struct Case {
        int field;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {0, "READY", " READY"},
        {0, "PR-EDIT-LONG", " PR-EDIT"},
        {1, "Release 4.32g and a message of forty ch", " Release 4.32g and a message o"},
        {2, "1000", " 1000"},
        {3, "00020:01", " 00020:01"},
        {4, "ORDERS01", " ORDERS01"},
        {5, "P3", " P3"},
        {7, "4.32g", " 4.32g"},
        {8, "never", " "},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(setStatusLineText(c.field, attribute, c.text)) << c.text;
        EXPECT_EQ(statusFieldLabel(c.field), c.shown) << c.text;
    }
    EXPECT_FALSE(setStatusLineText(10, attribute, "x"));
    EXPECT_FALSE(setStatusLineText(-1, attribute, "x"));
}

TEST_F(StatusModelTest, EveryChangeRaisesTheGeneration)
{
    const std::uint32_t start = statusLineModel().generation;
    setStatusLineText(0, attribute, "RUN");
    EXPECT_EQ(statusLineModel().generation, start + 1);
    showStatusLineFields();
    EXPECT_EQ(statusLineModel().generation, start + 2);
}

TEST_F(StatusModelTest, WholeRecordsChooseBetweenMessageAndFields)
{
    StatusLineRecord record;
    std::strcpy(record.texts[0], "READY");
    std::strcpy(record.texts[3], "00010:01");
    // The interpreter starts in message mode with no message: the fields stay.
    record.displayMode = 0;
    applyStatusLineRecord(record);
    EXPECT_EQ(statusLineModel().mode, StatusLineMode::FIELDS);
    EXPECT_EQ(statusFieldLabel(3), " 00010:01");

    std::strcpy(record.texts[9], "Nightly close: do not switch off");
    applyStatusLineRecord(record);
    EXPECT_EQ(statusLineModel().mode, StatusLineMode::MESSAGE);
    EXPECT_EQ(statusFieldLabel(9), " Nightly close: do not switch off");

    record.displayMode = 1;
    applyStatusLineRecord(record);
    EXPECT_EQ(statusLineModel().mode, StatusLineMode::FIELDS);

    // A record's field filled to its whole width is cut like a field update.
    std::memset(record.texts[0], 'X', 8);
    applyStatusLineRecord(record);
    EXPECT_EQ(statusFieldLabel(0), " XXXXXXX");
}

TEST_F(StatusModelTest, TheMessageTakesTheStatusEntryOfTheFieldsConfiguration)
{
    const AttributeEntry saved = clientFieldsConfig().letterAttributes[4];
    AttributeEntry status;
    status.attribute = 0x1E;
    clientFieldsConfig().letterAttributes[4] = status;
    StatusLineRecord record;
    record.attributes[9].attribute = 0x07;
    std::strcpy(record.texts[9], "Month end");
    applyStatusLineRecord(record);
    EXPECT_EQ(statusLineModel().record.attributes[9].attribute, 0x1Eu);
    clientFieldsConfig().letterAttributes[4] = saved;
}

TEST_F(StatusModelTest, TheTextTerminalLineHasItsOwnNarrowerColumns)
{
    setStatusLineText(0, attribute, "INPUT");
    setStatusLineText(3, attribute, "00020:01");
    setStatusLineText(7, attribute, "4.32g");
    const std::string line = formatStatusLineText();
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(line.substr(0, 9), "INPUT    ");
    EXPECT_EQ(line.substr(44, 8), "00020:0 ");
    EXPECT_EQ(line.substr(75, 5), "4.32 ");
}

TEST_F(StatusModelTest, FieldWidthsFromMinimumsAndMaximums)
{
    // Wide: every fixed field at its maximum, field 1 takes the rest.
    EXPECT_EQ(statusFieldWidths(1000), (std::array<int, 8>{75, -1, 60, 90, 100, 30, 100, 60}));
    // The minimums come first; the extra goes to fields 0, 2, 3 ... in order.
    // 464 - 14 = 450: minimums 450, no extra.
    EXPECT_EQ(statusFieldWidths(464), (std::array<int, 8>{70, -1, 50, 80, 80, 20, 90, 50}));
    // 20 more: field 0 gets 5, field 2 10, field 3 5.
    EXPECT_EQ(statusFieldWidths(484), (std::array<int, 8>{75, -1, 60, 85, 80, 20, 90, 50}));
    // Narrower than the minimums: each fixed field keeps its minimum.
    EXPECT_EQ(statusFieldWidths(100), (std::array<int, 8>{70, -1, 50, 80, 80, 20, 90, 50}));
    EXPECT_EQ(statusFieldWidths(0), statusFieldWidths(100));
}

} // namespace
