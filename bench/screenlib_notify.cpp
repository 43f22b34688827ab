// Notifications to the screen-description library: 1,000 "CURFLD" calls
// through the terminal library's call worker to the stand-in library
// (tools/zqvb_mgr, answering at once, no log), on a session with a main
// window on the screen and a library window opened through the dispatcher.
// Beside it, the same entry called directly on this thread: the worker's
// own share of a call. Median and 99th percentile per call, microseconds.
//
// Needs an X display:  scripts/xvfb-test.sh build/bin/bench_screenlib_notify
#include "../tests/client/terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/sessions.h"
#include "zqs/client/screenlibrary.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/libraryfields.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zq;
using namespace zq::testing;
using Clock = std::chrono::steady_clock;

constexpr int CALLS = 1000;
const char* const OPEN_TEXT = "SROW=2,SCOL=2,EROW=10,ECOL=40,PROJECT=bench.prj,FORM=main";

struct Figures {
    double median = 0, p99 = 0;
};

Figures figures(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

template <class Call>
std::vector<double> timeCalls(Call call)
{
    std::vector<double> us;
    us.reserve(CALLS);
    for (int i = 0; i < CALLS; ++i) {
        const auto start = Clock::now();
        call(i);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

bool openLibraryWindowThroughDispatcher()
{
    resetTerminal();
    client::resetDispatcherState();
    client::resetTerminalCore();
    client::installTerminalDispatcher();
    client::keyQueueHooks().beep = [] {};
    client::setStartupMessageBox([](const std::string&) {});
    client::initTerminalDefaults(client::clientFieldsConfig());
    sendMainWindow(MainWindowCall{});
    WindowBlock window;
    window.ufnbr = 1;
    window.options[WINDOW_OPTION_GUI] = 1;
    const auto block = encodeRecord(window);
    std::vector<std::uint8_t> text(4 + std::strlen(OPEN_TEXT));
    writeBigEndian32(text.data(), std::uint32_t(std::strlen(OPEN_TEXT)));
    std::memcpy(text.data() + 4, OPEN_TEXT, std::strlen(OPEN_TEXT));
    recordingHost().sent.clear();
    hostSends(OPENDLLSCREEN_CALL, {remoteBytes(block->data(), std::int32_t(block->length())), remoteInt(1),
                                   remoteBytes(text.data(), std::int32_t(text.size()))});
    for (const SentPacket& p : recordingHost().sent)
        if (p.code == OPENDLLSCREEN_RET)
            return p.args.intAt(0) == 0;
    return false;
}

} // namespace

int main(int, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display (run under scripts/xvfb-test.sh)\n");
        return 2;
    }
    // The stand-in lives outside the programs' folder: the loader finds it
    // through its search path, read when a program starts.
    if (!std::getenv("ZQ_BENCH_REEXEC")) {
        const std::string here = argv[0];
        const std::string lib = here.substr(0, here.rfind('/') + 1) + "../screenlib";
        ::setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
        ::setenv("ZQ_BENCH_REEXEC", "1", 1);
        ::unsetenv("ZQVB_LOG");
        ::unsetenv("ZQVB_SCRIPT");
        ::execv("/proc/self/exe", argv);
        return 2;
    }
    if (!openLibraryWindowThroughDispatcher()) {
        std::fprintf(stderr, "the library window did not open (is tools/zqvb_mgr built?)\n");
        return 1;
    }

    const Figures worker = figures(timeCalls([](int i) { client::notifyCurrentField(1, i % 10 + 1); }));

    void* handle = ::dlopen(client::SCREEN_LIBRARY_FILE, RTLD_NOW);
    using Entry = std::int32_t (*)(std::int32_t, client::DllCallArgument*, DllCallState*);
    auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, client::SCREEN_LIBRARY_ENTRY)) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "the stand-in library cannot be called directly\n");
        return 1;
    }
    const Figures direct = figures(timeCalls([&](int i) {
        client::LibraryCall call;
        call.addNumber(1);
        call.addText(client::LIBRARY_CURFLD);
        call.addNumber(i % 10 + 1);
        DllCallState result = client::clearedLibraryResult();
        entry(call.count(), call.records(), &result);
    }));

    std::printf("%d CURFLD notifications to the stand-in library, microseconds per call\n", CALLS);
    std::printf("%-32s %10s %10s\n", "path", "median", "p99");
    std::printf("%-32s %10.1f %10.1f\n", "terminal, call worker", worker.median, worker.p99);
    std::printf("%-32s %10.1f %10.1f\n", "direct call on this thread", direct.median, direct.p99);
    return 0;
}
