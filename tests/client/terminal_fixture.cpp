/*
 * Plays the interpreter's part for the terminal tests and records how the client library answers.
 * resetTerminal connects the library's send, exit and error box callbacks to one shared
 * RecordingHost, so it has to run before packets are sent. hostSends then passes a packet through
 * the library on the calling thread, and the pump functions serve window events between such
 * steps. The functions near the end draw a status line in this process and compare a session's
 * screen picture with it.
 */
#include "terminal_fixture.h"

#include "zqs/client/coreactions.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/msgbox.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/initwx.h"

#include <wx/frame.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace zq::testing {
namespace {

void recordTransfer(SocketPacket* packet)
{
    // The entry joins the list before it is filled, so the arguments are parsed from the frame
    // copy that stays with it.
    SentPacket& p = recordingHost().sent.emplace_back();
    p.code = packet->getMessageId();
    p.frame.assign(packet->frame(), packet->frame() + packet->getLength());
    // Arguments point into the kept frame copy (its buffer moves with it).
    parseRemotePayload(p.frame.data() + SOCKET_PACKET_HEADER_LENGTH, packet->payloadLength(), p.args);
    // Runs inside the library's send, after the record is complete. A test can thus put the reply
    // into the inbox before the library begins to wait for it.
    if (recordingHost().onSend)
        recordingHost().onSend(recordingHost().sent.back());
}

void recordExit(void*, int code)
{
    // Returns to the library instead of ending the process, so the test goes on and can check the
    // code.
    recordingHost().exitCodes.push_back(code);
}

void recordErrorBox(const char* text)
{
    recordingHost().errorBoxes.push_back(text);
}

} // namespace

RecordingHost& recordingHost()
{
    static RecordingHost host;
    return host;
}

void resetTerminal(bool versionMatched)
{
    // Settings of the tests never touch the user's own.
    static const std::string settingsDir = [] {
        // The initialiser of a static runs once, so the variables are set before the toolkit
        // starts below and the clean-up is registered a single time. The process id keeps test
        // programs running side by side apart.
        std::string dir = "/tmp/zq-client-test-" + std::to_string(::getpid());
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        // atexit takes a plain function without captures, so the path is built again here.
        std::atexit([] { std::filesystem::remove_all("/tmp/zq-client-test-" + std::to_string(::getpid())); });
        return dir;
    }();
    (void)settingsDir;
    // The resets come first because the lines below write into the same binding and transport.
    client::resetHostBindingForTest();
    client::resetTransport();
    delete client::takeInboxPacket();
    // Replacing the whole object also drops an onSend callback of an earlier test, which may hold
    // references to that test's local variables.
    recordingHost() = RecordingHost{};
    client::HostBinding& h = client::host();
    h.remoteMode = 0;
    h.exitHook = recordExit;
    h.hasIdentification = true;
    h.identification = "Release 4.32g";
    client::initTransferFunctions(recordTransfer);
    client::setFatalErrorBoxHandler(recordErrorBox);
    client::installClientAssertionHandler();
    client::setRemoteDispatcher(nullptr);
    client::installDefaultDispatcher();
    client::setExitFlags(0);
    client::setEnqueueKeyFunction(nullptr);
    // With false the handshake is still to come, and an ordinary code such as KEYBOARD_MOUSE_ASYNC
    // is refused with an error box and exit code -1.
    client::transport().versionMatched = versionMatched;
    // Later calls reuse the first result, so a failed start is reported by each of them.
    // ASSERT_TRUE leaves this function, not the calling test.
    static const bool started = initGuiLibrary();
    ASSERT_TRUE(started);
}

std::unique_ptr<SocketPacket> makePacket(std::int32_t code, std::initializer_list<RemoteArg> list, int line)
{
    RemoteArgs args;
    EXPECT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
    return std::unique_ptr<SocketPacket>(buildRemotePacket(code, args, line));
}

void hostSends(std::int32_t code, std::initializer_list<RemoteArg> list)
{
    // The packet stays owned here, as the library works on its own copy. Replies sent while it is
    // handled are recorded when this function returns.
    auto packet = makePacket(code, list);
    client::transferMessage(packet.get());
    client::receiveMessage();
}

void pumpFor(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        pumpClientEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is checked before the clock, so one that already holds succeeds even with 0
    // milliseconds, and it gets a last check after the final sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pumpClientEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void sendMainWindow(const MainWindowCall& request)
{
    WindowBlock window;
    window.geometry[1].row = float(request.rows);
    window.geometry[1].column = float(request.columns);
    auto block = encodeRecord(window);
    // Cleared right before the request, so that answers to earlier ones are gone.
    recordingHost().sent.clear();
    hostSends(MAINWINDOW_CALL,
              {remoteInt(0), remoteInt(0), remoteInt(request.rows), remoteInt(request.columns),
               remoteText(request.caption.c_str()), remoteInt(request.buttonRows), remoteInt(16), remoteInt(8),
               remoteInt(0), remoteBytes(block->data(), 63), remoteInt(request.sessionFlags),
               request.frameName ? remoteText(request.frameName) : remoteNull()});
}

std::vector<std::string>& TerminalLibraryTest::startupBoxes()
{
    // Static, so that the message box handler, which captures nothing, can reach the list without
    // a fixture object.
    static std::vector<std::string> boxes;
    return boxes;
}

void TerminalLibraryTest::SetUp()
{
    resetTerminal();
    client::resetDispatcherState();
    client::resetKeyLayer();
    client::resetTerminalCore();
    // Has to follow resetTerminal, which installs the default dispatcher on each call.
    client::installTerminalDispatcher();
    client::keyQueueHooks().beep = [] {};
    startupBoxes().clear();
    client::setStartupMessageBox([](const std::string& text) { startupBoxes().push_back(text); });
    client::initTerminalDefaults(client::clientFieldsConfig());
}

void TerminalLibraryTest::TearDown()
{
    client::destroyTerminalFrames();
    // wxWidgets deletes a destroyed frame while it serves events, so the loop runs before the
    // handlers are taken away.
    pumpFor(50);
    client::setStartupMessageBox(nullptr);
    client::setMessageBoxRunner(nullptr);
    client::resetKeyLayer();
}

ReferenceBar referenceBar(const e2e::Geometry& session, const std::map<int, StatusFieldLook>& fields)
{
    // The status line model is shared by the whole program, so it is reset before the drawing and
    // again after it.
    client::resetStatusLineModel();
    if (!client::colourTableBuilt())
        client::buildColourTable();
    for (int field = 0; field < 8; ++field) {
        const auto given = fields.find(field);
        AttributeEntry attribute;
        // A field missing from the map gets the default attribute and an empty text.
        attribute.attribute = given == fields.end() ? StatusFieldLook{}.attribute : given->second.attribute;
        client::setStatusLineText(field, attribute, given == fields.end() ? "" : given->second.text.c_str());
    }
    // Below the session's frame, clear of it.
    const wxPoint where(session.x, session.y + session.height + 40);
    auto* host = new wxFrame(nullptr, wxID_ANY, "reference", where, wxSize(session.width, 120));
    auto* line = new client::StatusLine(host, 1);
    host->SetStatusBar(line);
    // As wide inside as the session's frame: a window manager's frame
    // around it takes its own room.
    host->SetClientSize(session.width, 120);
    host->Show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < end) {
        processIdleEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The refresh reaches the screen before the grab.
    line->refresh();
    processIdleEvents();
    e2e::settled();
    processIdleEvents();
    ReferenceBar bar;
    const wxRect area = line->GetScreenRect();
    bar.picture = e2e::grabScreen({area.x, area.y, area.width, area.height});
    // GetFieldRect counts from the bar's own corner, and so do the pixels of the picture.
    for (int i = 0; i < line->GetFieldsCount(); ++i) {
        wxRect r;
        line->GetFieldRect(i, r);
        bar.fields.push_back(r);
    }
    host->Destroy();
    pumpPendingEvents();
    client::resetStatusLineModel();
    return bar;
}

bool sameField(const wxImage& shot, const ReferenceBar& reference, int n)
{
    if (!reference.picture.IsOk() || n < 0 || n >= int(reference.fields.size()))
        return false;
    const wxRect r = reference.fields[std::size_t(n)];
    // The bar is the foot of the shot: with a shot 600 high and a bar 22 high, top is 578 and row
    // 3 of the bar is row 581 of the shot.
    const int top = shot.GetHeight() - reference.picture.GetHeight();
    if (top < 0 || reference.picture.GetWidth() != shot.GetWidth())
        return false;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // wxImage keeps three bytes a pixel, row by row: at width 800, pixel x 5 of row 2
                // starts at 3 * (2 * 800 + 5) = 4815.
                const auto* a = reference.picture.GetData() + 3 * (y * reference.picture.GetWidth() + x);
                const auto* b = shot.GetData() + 3 * ((top + y) * shot.GetWidth() + x);
                if (a[c] != b[c])
                    return false;
            }
    return true;
}

std::vector<std::uint8_t> serializedStrings(const std::vector<std::string>& texts)
{
    WireValue v;
    v.type = WireValue::STRING | WireValue::HEAP_DATA | 1;
    v.maxStringLength = 300;
    v.dimensions = {std::uint32_t(texts.size())};
    v.strings = texts;
    auto b = toSerializeBuffer(v);
    // Copied out, because the buffer ends with this function.
    return std::vector<std::uint8_t>(b->data(), b->data() + b->length());
}

} // namespace zq::testing
