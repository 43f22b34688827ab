// Line input through the terminal library: LINPUT_CALL requests as the
// interpreter sends them (the library's transfer entry point, its
// dispatcher), each answered by 70 typed characters and Enter taken from
// the key queue, on the main window of a session on the screen, in text
// mode and in GUI mode. 1,000 lines a run; the figure is microseconds per
// line.
//
// Needs an X display:  scripts/xvfb-test.sh build/bin/bench_lineinput
#include "../tests/client/terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"

#include <wx/frame.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zq;
using namespace zq::testing;

constexpr int LINES = 1000;
constexpr int TYPED = 70;

// The session as the interpreter opens it: window #0 of 24 x 80.
void openSession(bool gui)
{
    resetTerminal();
    client::resetDispatcherState();
    client::resetKeyLayer();
    client::resetTerminalCore();
    client::installTerminalDispatcher();
    client::keyQueueHooks().beep = [] {};
    client::setStartupMessageBox([](const std::string&) {});
    client::initTerminalDefaults(client::clientFieldsConfig());
    MainWindowCall window;
    window.sessionFlags = gui ? 1 : 0;
    sendMainWindow(window);
    if (wxFrame* frame = client::mainTerminalWindow())
        frame->Show();
    pumpFor(300);
}

// One LINPUT of up to 80 characters on window #0 (type 1, no wait, no
// default text).
void lineInput(const std::vector<std::uint8_t>& windowBlock, const std::vector<std::uint8_t>& stateBlock)
{
    std::uint8_t buffer[4] = {};
    hostSends(LINPUT_CALL, {remoteBytes(windowBlock.data(), std::int32_t(windowBlock.size())),
                            remoteBytes(stateBlock.data(), std::int32_t(stateBlock.size())), remoteInt(1),
                            remoteInt(80), remoteInt(0), remoteBytes(buffer, sizeof buffer), remoteInt(0)});
}

void queueLine(int line)
{
    for (int i = 0; i < TYPED; ++i)
        client::enqueueKeyCode('a' + (line + i) % 26);
    client::enqueueKeyCode(client::KEY_ENTER);
}

void BM_LineInput(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run under scripts/xvfb-test.sh)");
        return;
    }
    const bool gui = state.range(0) != 0;
    openSession(gui);
    WindowBlock window;
    window.geometry[1] = {24, 80};
    InputState input;
    const auto windowBlock = encodeRecord(window);
    const auto stateBlock = encodeRecord(input);
    const std::vector<std::uint8_t> w(windowBlock->data(), windowBlock->data() + windowBlock->length());
    const std::vector<std::uint8_t> s(stateBlock->data(), stateBlock->data() + stateBlock->length());
    bool typedRight = true;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int line = 0; line < LINES; ++line) {
            queueLine(line);
            recordingHost().sent.clear();
            lineInput(w, s);
            // The reply carries the counted text: the 70 characters typed.
            const SentPacket* reply = nullptr;
            for (const SentPacket& p : recordingHost().sent)
                if (p.code == LINPUT_RET)
                    reply = &p;
            typedRight = typedRight && reply && reply->args.bytesLength(3) == 4 + TYPED;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!typedRight)
        state.SkipWithError("a reply did not carry the 70 typed characters");
    state.counters["us_per_line"] = seconds * 1e6 / (double(state.iterations()) * LINES);
    client::destroyTerminalFrames();
    pumpFor(50);
}
BENCHMARK(BM_LineInput)->Arg(0)->Arg(1)->ArgName("gui")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
