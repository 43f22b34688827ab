// Program menus on the main frame's real menu bar, driven by the
// interpreter's requests: what the bar and its menus hold after a build, a
// refused build, a choice, a change and a refresh, what the read requests
// answer, and two sessions sharing the bar.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/menubar.h"
#include "zqs/client/msgbox.h"
#include "zqs/client/sessions.h"
#include "zqs/client/startupmsg.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/sizer.h"

#include <wx/menu.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace zq::client;
using Texts = std::vector<std::string>;

// Passes only b's pointer and length on; callers keep the vector in a named local until the
// request has returned, so the pointer stays valid for it.
RemoteArg bytesArg(const std::vector<std::uint8_t>& b) { return remoteBytes(b.data(), std::int32_t(b.size())); }

// Runs against the real main frame: requests go in through hostSends, answers are taken from the
// recording host, and the bar itself is read through the toolkit. ask() empties the host's record,
// so packets of an earlier request are gone after the next one.
class MenuBarTest : public TerminalLibraryTest {
protected:
    void SetUp() override
    {
        // The base fixture must have set the terminal up before the main window request goes to
        // it.
        TerminalLibraryTest::SetUp();
        openMainWindow();
    }

    // Also called by the session test after each SCREEN_CHAIN_ASYNC, as a new session needs its
    // own main window request before it can show menus.
    static void openMainWindow() { sendMainWindow({}); }

    // The reply to one request.
    SentPacket ask(std::int32_t code, std::initializer_list<RemoteArg> args)
    {
        // Without this, an earlier packet with a matching code could be taken for the reply.
        recordingHost().sent.clear();
        hostSends(code, args);
        // A reply carries either the request's code less one or the code plus 10000. Packets sent
        // on the way with other codes are passed over.
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == code - 1 || p.code == code + 10000)
                return p;
        // With no matching code the last packet is returned, or an empty one when nothing was
        // sent, so a missing reply shows up in the caller's comparison.
        return recordingHost().sent.empty() ? SentPacket{} : recordingHost().sent.back();
    }

    // Builds a program menu from three parallel arrays, one entry per menu line, and returns the
    // error number from the reply, 0 for success.
    int display(const Texts& texts, const Texts& data, const Texts& status)
    {
        const auto t = serializedStrings(texts), d = serializedStrings(data), s = serializedStrings(status);
        return ask(MENUDISPLAY_CALL, {remoteInt(0), bytesArg(t), bytesArg(d), bytesArg(s)}).args.intAt(0);
    }

    // Reads one of the menu's arrays back; kind is a MENU_KIND_ value. A reply that cannot be
    // parsed gives "<malformed>", which keeps it apart from the empty list of a bar without a
    // program menu.
    Texts read(char kind)
    {
        const SentPacket p = ask(MENUINPUTINFO_CALL, {remoteInt(0), remoteInt(kind)});
        Texts out;
        SerializeArray a;
        if (!a.readFrom(p.args.bytesAt(0), p.args.bytesLength(0)))
            return {"<malformed>"};
        // Copies by counted length, so zero bytes inside an element would survive.
        for (std::uint32_t i = 0; i < a.count(); ++i)
            out.emplace_back(reinterpret_cast<const char*>(a.element(i).data()), a.element(i).length());
        return out;
    }

    std::string dataOf(int index)
    {
        const SentPacket p = ask(MENUGETDATA_CALL, {remoteInt(index)});
        if (p.args.bytesAt(0) == nullptr)
            return "<none>";
        return std::string(reinterpret_cast<const char*>(p.args.bytesAt(0)), p.args.bytesLength(0));
    }

    // The labels keep their & mnemonic marks. A frame without a menu bar gives an empty list.
    static Texts barTitles()
    {
        Texts out;
        wxMenuBar* bar = mainWinTerm()->GetMenuBar();
        for (size_t i = 0; bar && i < bar->GetMenuCount(); ++i)
            out.push_back(bar->GetMenuLabel(i).ToStdString());
        return out;
    }

    // Hands the frame the menu event directly, so its handlers have run when this returns. The
    // toolkit's own toggling of a picked check item is not part of it.
    static void choose(int commandId)
    {
        wxCommandEvent event(wxEVT_MENU, commandId);
        event.SetEventObject(mainWinTerm());
        mainWinTerm()->ProcessWindowEvent(event);
    }
};

TEST_F(MenuBarTest, BuildPutsProgramMenusOnTheBarInPlaceOfPreferences)
{
    // Before any build the session shows its default menu.
    EXPECT_EQ(barTitles(), (Texts{"&Preferences"}));
    wxMenu* prefs = mainWinTerm()->GetMenuBar()->GetMenu(0);
    ASSERT_EQ(prefs->GetMenuItemCount(), 2u);
    EXPECT_EQ(prefs->FindItemByPosition(0)->GetId(), CMD_SAVE_FONT_SIZE_POS);
    EXPECT_EQ(prefs->FindItemByPosition(0)->GetItemLabel().ToStdString(), "&Save Font, Size, Pos (1)");
    EXPECT_TRUE(prefs->FindItemByPosition(1)->IsSeparator());

    // Two leading spaces make one level: no indent is a bar title, "  Open" an item below it, and
    // "  -" a separator. The last entry has an empty text and does not become part of the menu.
    ASSERT_EQ(display({"&File", "  Open", "  -", "  Quit", "&Help", "  About", "  Bold", ""},
                      {"f", "open", "", "quit", "h", "about", "bold", "unused"},
                      {"", "E", "", "KF3", "", "XCPKF2", "G", ""}),
              0);
    EXPECT_EQ(barTitles(), (Texts{"&File", "&Help"}));
    wxMenu* file = mainWinTerm()->GetMenuBar()->GetMenu(0);
    ASSERT_EQ(file->GetMenuItemCount(), 3u);
    // Command ids follow the array index, counting from 6041: Open is entry 1 and gets 6042. The
    // separator uses up index 2, so Quit at index 3 gets 6044.
    EXPECT_EQ(file->FindItemByPosition(0)->GetId(), 6042);
    EXPECT_EQ(file->FindItemByPosition(1)->GetId(), wxID_SEPARATOR);
    EXPECT_TRUE(file->FindItemByPosition(1)->IsSeparator());
    EXPECT_EQ(file->FindItemByPosition(2)->GetId(), 6044);
    wxMenu* help = mainWinTerm()->GetMenuBar()->GetMenu(1);
    wxMenuItem* about = help->FindItemByPosition(0);
    // In "XCPKF2" the C makes a check item, X checks it and P disables it.
    EXPECT_EQ(about->GetKind(), wxITEM_CHECK);
    EXPECT_TRUE(about->IsChecked());
    EXPECT_FALSE(about->IsEnabled());
    EXPECT_EQ(help->FindItemByPosition(1)->GetKind(), wxITEM_RADIO);
    // The status read is not an echo of what was sent. A key implies E, so "KF3" comes back as
    // "EKF3", and the only radio item of its group is checked by the toolkit, so "G" comes back as
    // "XG". Seven entries return out of eight.
    EXPECT_EQ(read(MENU_KIND_STATUS), (Texts{"", "E", "", "EKF3", "", "XCPEKF2", "XG"}));
}

TEST_F(MenuBarTest, RefusedBuildShowsPreferencesAndIsTheError)
{
    // A good build first, so that the Preferences menu seen below is known to have replaced a
    // program menu.
    ASSERT_EQ(display({"File", "  Open"}, {"", ""}, {"", ""}), 0);
    // Three spaces are no whole number of levels.
    EXPECT_EQ(display({"File", "  Open", "   Odd"}, {"", "", ""}, {"", "", ""}), ERR_MENU_INDENTATION);
    EXPECT_EQ(barTitles(), (Texts{"&Preferences"}));
    // Four spaces right below a title skip a level: Deep would sit at level 2 with no level 1 item
    // to hold it.
    EXPECT_EQ(display({"File", "  Open", "Edit", "    Deep"}, {"", "", "", ""}, {"", "", "", ""}), ERR_MENU_INDENTATION);
    EXPECT_EQ(display({"File"}, {"", ""}, {""}), ERR_MENU_INDENTATION) << "lengths differ";
    // A value that is not a string array.
    const auto t = serializedStrings({"File"});
    // Serializes correctly, but as a number, so the refusal comes from the kind of value and not
    // from a damaged block.
    WireValue number;
    number.numbers = {1};
    auto n = toSerializeBuffer(number);
    EXPECT_EQ(ask(MENUDISPLAY_CALL, {remoteInt(0), bytesArg(t), remoteBytes(n->data(), std::int32_t(n->length())),
                                     bytesArg(t)})
                  .args.intAt(0),
              ERR_MENU_INDENTATION);
    EXPECT_EQ(barTitles(), (Texts{"&Preferences"}));
    // Nothing to change while no program menu shows.
    EXPECT_EQ(ask(MENUCHANGE_CALL, {remoteInt(0), bytesArg(t), remoteInt(MENU_KIND_TEXT)}).args.intAt(0),
              ERR_MENU_MISSING);
    EXPECT_EQ(read(MENU_KIND_TEXT), Texts{});

    // An empty menu leaves only the placeholder.
    EXPECT_EQ(display({""}, {""}, {""}), 0);
    EXPECT_EQ(barTitles(), (Texts{" "}));
}

TEST_F(MenuBarTest, ChoosingQueuesTheKeyAndRemembersTheItem)
{
    // The three items cover the three outcomes of a choice: E queues the general menu key, KF5 its
    // own function key, and an empty status no key.
    ASSERT_EQ(display({"File", "  Open", "  Save", "  Quit"}, {"", "open.dat", "save.dat", "bye"},
                      {"", "E", "KF5", ""}),
              0);
    EXPECT_EQ(ask(MENUGETOPTION_CALL, {}).args.intAt(0), MENU_NO_SELECTION);
    EXPECT_EQ(dataOf(MENU_LAST_CHOSEN), "<none>");

    // 6042 is entry 1 of the arrays, which is the option number read back below.
    choose(6042);
    EXPECT_EQ(readKeyFromQueue(true), KEY_MENU_CHOSEN);
    EXPECT_EQ(ask(MENUGETOPTION_CALL, {}).args.intAt(0), 1);
    EXPECT_EQ(dataOf(MENU_LAST_CHOSEN), std::string("open.dat", 9)) << "with its terminating zero";

    choose(6043);
    // A function key has its number in the high byte: F5 is 5 << 8, or 1280.
    EXPECT_EQ(readKeyFromQueue(true), 5 << 8);
    choose(6044);  // no E: remembered, nothing queued
    EXPECT_EQ(readKeyFromQueue(true), KEY_NONE);
    EXPECT_EQ(ask(MENUGETOPTION_CALL, {}).args.intAt(0), 3);
    // Data can be read by index for an item other than the chosen one; index 9 lies beyond the
    // four entries and has none.
    EXPECT_EQ(dataOf(2), std::string("save.dat", 9));
    EXPECT_EQ(dataOf(9), "<none>");

    // This request moves the remembered choice from entry 3 back to entry 1.
    hostSends(MENUSETOPTION_ASYNC, {remoteInt(1)});
    EXPECT_EQ(dataOf(MENU_LAST_CHOSEN), std::string("open.dat", 9));
}

TEST_F(MenuBarTest, ChangesReachTheMenusAndRefreshKeepsRetainedItems)
{
    // One is a submenu item below Recent, and its R marks it as retained for the refresh at the
    // end.
    ASSERT_EQ(display({"File", "  Open", "  Recent", "    One", "Help", "  About"}, {"", "", "", "", "", ""},
                      {"", "", "", "R", "", "C"}),
              0);
    // Texts are code page 437: 0x94 is a small o with two dots.
    const auto texts = serializedStrings({"&Datei", "\x94" "ffnen"});
    // Two texts for six entries change only the first two; Help keeps its title.
    EXPECT_EQ(ask(MENUCHANGE_CALL, {remoteInt(0), bytesArg(texts), remoteInt(MENU_KIND_TEXT)}).args.intAt(0), 0);
    EXPECT_EQ(barTitles(), (Texts{"&Datei", "Help"}));
    // Disables Open and checks About, and repeats the R at index 3, where the refresh still finds
    // One retained.
    const auto status = serializedStrings({"", "P", "", "R", "", "XC"});
    EXPECT_EQ(ask(MENUCHANGE_CALL, {remoteInt(0), bytesArg(status), remoteInt(MENU_KIND_STATUS)}).args.intAt(0), 0);
    MenuFrame* menu = sessionMainMenu();
    ASSERT_NE(menu, nullptr);
    // wxItem takes the array index, titles included. The source literal is split after \x94
    // because the escape would otherwise swallow the two f's as hex digits.
    EXPECT_EQ(menu->wxItem(1)->GetItemLabel(), wxString::FromUTF8("\xC3\xB6" "ffnen"));
    EXPECT_FALSE(menu->wxItem(1)->IsEnabled());
    EXPECT_TRUE(menu->wxItem(5)->IsChecked());
    // The toolkit toggles a check item the user picks; the read shows it.
    menu->wxItem(5)->Check(false);
    EXPECT_EQ(read(MENU_KIND_STATUS)[5], "C");

    // The refresh drops whatever is not retained but keeps the way down to what is: File and
    // Recent stay because they lead to One, while Help goes with About.
    hostSends(MENUNONRETAINED_ASYNC, {});
    EXPECT_EQ(barTitles(), (Texts{"&Datei"}));
    // Dropped entries read as empty texts and keep their places, so indexes and command ids do not
    // shift: Recent is still entry 2, id 6043.
    EXPECT_EQ(read(MENU_KIND_TEXT), (Texts{"&Datei", "", "Recent", "One", "", ""}));
    wxMenu* file = mainWinTerm()->GetMenuBar()->GetMenu(0);
    ASSERT_EQ(file->GetMenuItemCount(), 1u);
    EXPECT_EQ(file->FindItemByPosition(0)->GetId(), 6043);

    // Nothing retained is left after the next build: Preferences returns.
    ASSERT_EQ(display({"File", "  Open"}, {"", ""}, {"", ""}), 0);
    hostSends(MENUNONRETAINED_ASYNC, {});
    EXPECT_EQ(barTitles(), (Texts{"&Preferences"}));
}

TEST_F(MenuBarTest, SessionsTakeTheirMenusOffTheSharedBarAndBack)
{
    // Starts session 7 beside the one SetUp opened; the requests that follow go to it.
    hostSends(SCREEN_CHAIN_ASYNC, {remoteInt(7)});
    openMainWindow();
    ASSERT_EQ(display({"One", "  a"}, {"", ""}, {"", ""}), 0);
    hostSends(SCREEN_CHAIN_ASYNC, {remoteInt(8)});
    openMainWindow();
    // Session 7's menu has left the bar, and session 8 has built none yet.
    EXPECT_EQ(barTitles(), (Texts{"&Preferences"}));
    ASSERT_EQ(display({"Two", "  b"}, {"", ""}, {"", ""}), 0);
    EXPECT_EQ(barTitles(), (Texts{"Two"}));

    // Switching brings back the menu each session built earlier, without a new display request.
    hostSends(SCREEN_SWITCH_ASYNC, {remoteInt(7)});
    EXPECT_EQ(barTitles(), (Texts{"One"}));
    hostSends(SCREEN_SWITCH_ASYNC, {remoteInt(8)});
    EXPECT_EQ(barTitles(), (Texts{"Two"}));
    // A hidden session goes with its menus; the shown one keeps the bar.
    hostSends(SCREEN_CLEAR_ASYNC, {remoteInt(7)});
    EXPECT_EQ(barTitles(), (Texts{"Two"}));
    // Deleting the shown session shows the next one's default menu.
    hostSends(SCREEN_CLEAR_ASYNC, {remoteInt(8)});
    // With 7 and 8 gone the session from SetUp is left, and it never built a program menu.
    EXPECT_EQ(barTitles(), (Texts{"&Preferences"}));
}

} // namespace
} // namespace zq::testing
