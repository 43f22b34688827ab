// The button row on a virtual display: the main window opened with button
// rows gives them the bottom of its area; buttons stand at their text
// columns, a new one displaces those it overlaps, and a real click on one
// queues its key code and tells the interpreter a key is waiting.
#include "terminal_fixture.h"

#include "zqs/client/buttonrow.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/inputfields.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/msgbox.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zq::testing {
namespace {

using namespace zq::client;

class ButtonRowTest : public TerminalLibraryTest {
protected:
    // A 24 x 80 main window with the button rows given.
    static void openMainWindow(int buttonRows)
    {
        MainWindowCall request;
        request.buttonRows = buttonRows;
        sendMainWindow(request);
        pumpFor(300);
    }

    static ButtonRowButton* buttonCaptioned(const std::string& caption)
    {
        ScreenChain* chain = currentScreenChain();
        if (!chain || !chain->buttonRow)
            return nullptr;
        for (ButtonRowButton* b : chain->buttonRow->buttons())
            if (b->caption() == caption)
                return b;
        return nullptr;
    }

    AttributeEntry attribute;
};

TEST_F(ButtonRowTest, RowsTakeTheBottomOfTheMainArea)
{
    openMainWindow(2);
    ScreenChain* chain = currentScreenChain();
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->buttonRow, nullptr);
    EXPECT_EQ(getButtonRowCount(), 2);
    ButtonRowWindow& row = *chain->buttonRow;
    EXPECT_TRUE(row.IsShown());
    const int height = chain->mainFullArea->GetClientSize().GetHeight();
    EXPECT_EQ(row.GetSize().GetHeight(), std::min(2 * row.metrics().rowHeight, height));
    EXPECT_EQ(chain->terminalTopArea->GetSize().GetHeight() + row.GetSize().GetHeight(), height);
    EXPECT_EQ(row.GetPosition().y, chain->terminalTopArea->GetSize().GetHeight());

    // Reopened without rows: no button row to show, the screen takes it all.
    openMainWindow(0);
    chain = currentScreenChain();
    EXPECT_EQ(getButtonRowCount(), 0);
    ASSERT_NE(chain->buttonRow, nullptr);
    EXPECT_FALSE(chain->buttonRow->IsShown());
    EXPECT_EQ(chain->terminalTopArea->GetSize().GetHeight(), chain->mainFullArea->GetClientSize().GetHeight());
}

TEST_F(ButtonRowTest, ButtonsStandAtTheirColumnsAndDisplaceOverlappingOnes)
{
    openMainWindow(2);
    ButtonRowWindow& row = *currentScreenChain()->buttonRow;
    addButtonRowButton(0, 10, 10, attribute, "Save", 1001, false);
    addButtonRowButton(1, 15, 10, attribute, "Print", 1002, false);
    addButtonRowButton(0, 40, 10, attribute, "Help", 1003, true);
    pumpFor(100);
    ButtonRowButton* save = buttonCaptioned("Save");
    ASSERT_NE(save, nullptr);
    // Buttons are laid out in the row's client area; without a border the
    // toolkit reports (no window manager), a border of 4 is taken.
    const wxSize outer = row.GetSize(), inner = row.GetClientSize();
    const bool reported = outer.GetWidth() > inner.GetWidth() && outer.GetHeight() > inner.GetHeight();
    const int width = reported ? inner.GetWidth() : outer.GetWidth() - 4;
    const ButtonPixels expected = buttonRect({0, 10, 10}, width, 80, row.metrics());
    EXPECT_EQ(save->GetRect(), wxRect(expected.x, expected.y, expected.width, expected.height));
    EXPECT_FALSE(buttonCaptioned("Help")->IsEnabled());

    // Row 0 columns 15-24 overlaps Save only; Print is on row 1.
    addButtonRowButton(0, 15, 10, attribute, "Quit", 1004, false);
    EXPECT_EQ(buttonCaptioned("Save"), nullptr);
    EXPECT_NE(buttonCaptioned("Print"), nullptr);
    EXPECT_NE(buttonCaptioned("Quit"), nullptr);
    // An empty caption clears its columns and places nothing.
    addButtonRowButton(1, 0, 80, attribute, "", 0, false);
    EXPECT_EQ(buttonCaptioned("Print"), nullptr);
    EXPECT_EQ(row.buttons().size(), 2u);
    // A caption keeps at most 80 bytes.
    const std::string longCaption(100, 'W');
    addButtonRowButton(1, 0, 5, attribute, longCaption.c_str(), 1005, false);
    EXPECT_NE(buttonCaptioned(std::string(80, 'W')), nullptr);
}

// A button-row field request: DISPLAY BUTTONS with one caption a field.
term::FieldsRequest buttonFields(std::vector<std::string> specs, std::vector<std::string> captions)
{
    term::FieldsRequest r;
    r.kind = term::REQUEST_OUTPUT;
    r.state.mode = term::FIELDS_MODE_BUTTON_ROW;
    r.specs = std::move(specs);
    term::FieldValue v;
    v.value.type = WireValue::STRING | 1;
    v.value.maxStringLength = 20;
    v.value.dimensions = {std::uint32_t(captions.size())};
    v.value.strings = std::move(captions);
    r.values.push_back(std::move(v));
    return r;
}

// The fields of a button-row request become buttons at their row and
// columns with their hot key as the key code (a protected field's button is
// disabled); rows beyond the button row are refused, and a request without a
// button row places nothing.
TEST_F(ButtonRowTest, ButtonRowFieldsBecomeButtons)
{
    openMainWindow(2);
    term::FieldsRequest shown =
        buttonFields({"1,10,C 8,,F5", "2,1,C 6,,X1234", "2,20,C 6,P"}, {"Save", "Print", "Off"});
    ASSERT_EQ(handleInputFields(shown), 0);
    const ButtonRowButton* save = buttonCaptioned("Save");
    const ButtonRowButton* print = buttonCaptioned("Print");
    const ButtonRowButton* off = buttonCaptioned("Off");
    ASSERT_TRUE(save && print && off);
    EXPECT_EQ(save->span().row, 0);
    EXPECT_EQ(save->span().column, 9);
    EXPECT_EQ(save->span().width, 8);
    EXPECT_EQ(save->keyCode(), 5 << 8);
    EXPECT_EQ(print->span().row, 1);
    EXPECT_EQ(print->keyCode(), 0x1234);
    EXPECT_TRUE(save->IsEnabled());
    EXPECT_FALSE(off->IsEnabled());

    // An empty caption takes the button at its columns away.
    term::FieldsRequest cleared = buttonFields({"1,12,C 2"}, {""});
    ASSERT_EQ(handleInputFields(cleared), 0);
    EXPECT_EQ(buttonCaptioned("Save"), nullptr);
    EXPECT_NE(buttonCaptioned("Print"), nullptr);

    term::FieldsRequest beyond = buttonFields({"3,1,C 6,,F6"}, {"Third"});
    EXPECT_EQ(handleInputFields(beyond), ERR_INVALID_FIELD_ROW);
    EXPECT_EQ(buttonCaptioned("Third"), nullptr);

    openMainWindow(0);
    term::FieldsRequest none = buttonFields({"1,1,C 6,,F6"}, {"None"});
    EXPECT_EQ(handleInputFields(none), ERR_INVALID_FIELD_ROW);
    EXPECT_EQ(buttonCaptioned("None"), nullptr);
}

TEST_F(ButtonRowTest, AClickQueuesTheButtonsKey)
{
    if (!e2e::haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    openMainWindow(1);
    addButtonRowButton(0, 30, 12, attribute, "Post", 1099, false);
    pumpFor(500);
    ButtonRowButton* post = buttonCaptioned("Post");
    ASSERT_NE(post, nullptr);
    ASSERT_TRUE(post->IsShownOnScreen());
    const wxRect r = post->GetScreenRect();
    recordingHost().sent.clear();
    const std::string click = "xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
                              std::to_string(r.y + r.height / 2) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    pumpFor(500);
    bool told = false;
    for (const SentPacket& p : recordingHost().sent)
        told |= p.code == KEYBOARD_MOUSE_ASYNC;
    EXPECT_TRUE(told) << "the interpreter was not told of the key";
    EXPECT_EQ(readKeyFromQueue(true), 1099);
}

} // namespace
} // namespace zq::testing
