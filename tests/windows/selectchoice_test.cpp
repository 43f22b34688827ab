// The choice dialog run modally on a real (virtual) display, ended by the
// ways a user can end it.
#include "zqs/windows/initwx.h"
#include "zqs/windows/selectchoice.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listbox.h>

#include <functional>

namespace zq::client {
namespace {

wxArrayString entries(std::initializer_list<const char*> texts)
{
    wxArrayString a;
    for (const char* t : texts)
        a.Add(t);
    return a;
}

void press(wxWindow* target, wxEventType type, int id)
{
    wxCommandEvent e(type, id);
    e.SetEventObject(target);
    target->GetEventHandler()->ProcessEvent(e);
}

// Runs the dialog modally; the user's actions happen once it is up.
int runWith(const wxArrayString& lines, int initial, const std::function<void(SelectChoice&)>& user)
{
    auto* dialog = new SelectChoice("Pick", lines, initial);
    dialog->CallAfter([dialog, user] { user(*dialog); });
    const int result = dialog->resultFor(dialog->ShowModal());
    dialog->Destroy();
    wxTheApp->ProcessIdle();
    return result;
}

TEST(SelectChoice, OkReturnsTheSelectedLineAndOtherEndingsTheInitialIndex)
{
    ASSERT_TRUE(initGuiLibrary());
    const wxArrayString three = entries({"MAIN", "LIBA", "LIBB"});
    auto ok = [](SelectChoice& d) { press(d.okButton(), wxEVT_BUTTON, CHOICE_OK_ID); };
    auto pickThenOk = [&](SelectChoice& d) {
        d.list()->SetSelection(2);
        ok(d);
    };
    auto pickThenClose = [](SelectChoice& d) {
        d.list()->SetSelection(2);
        d.Close();
    };
    // A double click is no OK: the dialog stays until the close box.
    auto doubleClickThenClose = [](SelectChoice& d) {
        d.list()->SetSelection(2);
        press(d.list(), wxEVT_LISTBOX_DCLICK, d.list()->GetId());
        d.CallAfter([&d] { d.Close(); });
    };
    EXPECT_EQ(runWith(three, 0, ok), 0);
    EXPECT_EQ(runWith(three, 1, ok), 1);
    EXPECT_EQ(runWith(three, 0, pickThenOk), 2);
    EXPECT_EQ(runWith(three, 1, pickThenClose), 1);
    EXPECT_EQ(runWith(three, 0, doubleClickThenClose), 0);
    // An empty list: OK answers "no selection".
    EXPECT_EQ(runWith(wxArrayString(), 0, ok), wxNOT_FOUND);
}

TEST(SelectChoice, ShowsTheLinesInOrderWithTheInitialOneSelected)
{
    ASSERT_TRUE(initGuiLibrary());
    auto* dialog = new SelectChoice("Choose a library", entries({"MAIN", "LIBA"}), 1);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetTitle(), "Choose a library");
    ASSERT_EQ(dialog->list()->GetCount(), 2u);
    EXPECT_EQ(dialog->list()->GetString(1), "LIBA");
    EXPECT_EQ(dialog->list()->GetSelection(), 1);
    EXPECT_TRUE(dialog->okButton()->IsThisEnabled());
    EXPECT_EQ(dialog->okButton()->GetId(), CHOICE_OK_ID);
    dialog->Destroy();
    wxTheApp->ProcessIdle();
}

} // namespace
} // namespace zq::client
