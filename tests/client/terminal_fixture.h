// Shared set-up of the terminal tests: a recording host (transfer function,
// exit hook, error box), packets built with the shared payload units, the
// GUI toolkit started once for the whole program, the base of the tests of
// the library's frames in this program, the base of the tests that run a
// real session end to end, and the status line the library draws, for
// comparing with a session's.
#pragma once

#include "e2e_support.h"

#include "zqs/client/remote.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"
#include "zqs/termmodel/hostbinding.h"

#include <gtest/gtest.h>

#include <wx/gdicmn.h>
#include <wx/image.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zq::testing {

// One packet the library sent, copied before the library deletes it.
struct SentPacket {
    std::int32_t code = 0;
    RemoteArgs args;
    std::vector<std::uint8_t> frame;
    std::string text(int i) const { return args.textAt(i) ? args.textAt(i) : std::string("<null>"); }
};

struct RecordingHost {
    std::vector<SentPacket> sent;
    std::vector<int> exitCodes;
    std::vector<std::string> errorBoxes;
    // Called for each packet the library sends (after recording it).
    std::function<void(const SentPacket&)> onSend;
};

RecordingHost& recordingHost();

// Resets the binding and transport, installs the recording host in
// stand-alone mode and starts the GUI toolkit (once per program).
void resetTerminal(bool versionMatched = true);

// A packet as the interpreter builds it (with a program line).
std::unique_ptr<SocketPacket> makePacket(std::int32_t code, std::initializer_list<RemoteArg> args, int line = 10);

// transferMessage + receiveMessage, as the interpreter sends a request.
void hostSends(std::int32_t code, std::initializer_list<RemoteArg> args);

// Serves the toolkit's and the terminal's events for the time given.
void pumpFor(int milliseconds);

// Serves events until done() holds or the time given has passed; whether it held.
bool pumpUntil(const std::function<bool()>& done, int milliseconds);

// A string array as the interpreter serialises it for a request (a menu's
// texts, data or statuses, for instance).
std::vector<std::uint8_t> serializedStrings(const std::vector<std::string>& texts);

// Window #0 as the interpreter asks for it (MAINWINDOW_CALL).
struct MainWindowCall {
    int rows = 24;
    int columns = 80;
    std::string caption;
    int buttonRows = 0;
    int sessionFlags = 0;
    const char* frameName = nullptr;  // the frame's name, none when null
};

// Sends the request with a window block of its size; what the library
// sent back is all that recordingHost().sent holds afterwards.
void sendMainWindow(const MainWindowCall& request);

// A test of the library's frames in this program: the terminal reset with
// its dispatcher and its field defaults, no beeps, the start-up message
// boxes kept in startupBoxes() instead of shown; the frames are destroyed
// after each test.
class TerminalLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The texts of the start-up message boxes of this test.
    static std::vector<std::string>& startupBoxes();
};

// A test with a session of its own (folder, server, main frame); skipped
// where xdotool is missing. The server is given its time to end, and the
// folder of a failed test stays for a look.
class EndToEndTest : public ::testing::Test, protected e2e::Session {
protected:
    explicit EndToEndTest(const std::string& tag, e2e::SessionOptions options = {})
        : Session(tag, std::move(options))
    {
    }
    void SetUp() override
    {
        if (!e2e::haveXdotool())
            GTEST_SKIP() << "xdotool is not installed";
        resetTerminal();
    }
    void TearDown() override
    {
        stop();
        if (HasFailure())
            keep();
    }
};

// A field of the status line: its text and its attribute (by default the
// status line's attribute of the terminal's defaults, the theme's colours).
struct StatusFieldLook {
    std::string text;
    std::uint32_t attribute = 0x3007;
};

// The library's status line drawn by this program in a frame of its own as
// wide as the session's frame: the picture of the bar and its fields'
// rectangles within it.
struct ReferenceBar {
    wxImage picture;
    std::vector<wxRect> fields;
};

// The bar with its fields (0 to 7) as given; the others empty.
ReferenceBar referenceBar(const e2e::Geometry& session, const std::map<int, StatusFieldLook>& fields);

// Whether field n of the session's bar (the foot of its picture) looks
// exactly as the reference bar's field n.
bool sameField(const wxImage& shot, const ReferenceBar& reference, int n);

} // namespace zq::testing
