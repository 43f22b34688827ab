// A session of the real zqserver with the real terminal library on the
// current X display, driven with xdotool: the program is written to a
// folder, loaded by a procedure file whose name is typed at READY, and
// reports through files it writes there. Used by the field tests and the
// field-screen benchmark. Needs xdotool and e2e_support.cpp.
#pragma once

#include "clientserver_site.h"
#include "e2e_support.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace zq::fieldsession {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using e2e::firstLine;
using e2e::Geometry;
using e2e::haveXdotool;
using e2e::marker;
using e2e::run;
using e2e::savePicture;
using e2e::visibleWindows;

// Field screens answer quickly: poll twice as often as the other sessions.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit)
{
    return e2e::waitFor(done, limit, 50ms);
}

// The box, on the screen, of the pixels that differ between two grabs (RGB)
// of the area, looking only at the pixels from screen column fromX on;
// width 0 when none differ or a grab does not fit the area.
inline Geometry changedBox(const Geometry& where, const std::vector<std::uint8_t>& before,
                           const std::vector<std::uint8_t>& after, int fromX = 0)
{
    Geometry box;
    if (before.size() != after.size() || after.size() != std::size_t(where.width) * std::size_t(where.height) * 3)
        return box;
    int left = where.width, top = where.height, right = -1, bottom = -1;
    for (int y = 0; y < where.height; ++y)
        for (int x = std::max(fromX - where.x, 0); x < where.width; ++x) {
            const std::size_t i = 3 * (std::size_t(y) * std::size_t(where.width) + std::size_t(x));
            if (before[i] == after[i] && before[i + 1] == after[i + 1] && before[i + 2] == after[i + 2])
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0)
        return box;
    return {where.x + left, where.y + top, right - left + 1, bottom - top + 1};
}

// User and system CPU seconds of the process so far; -1 when unreadable.
inline double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The fields after the command, which may hold blanks, in brackets.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// Whether the sessions run in client/server mode (ZQ_E2E_CLIENTSERVER set):
// the program in the session's folder as a zqlistener label, the interpreter
// started by the listener, the terminal zqclient logged in to it.
inline bool clientServer()
{
    const char* set = std::getenv("ZQ_E2E_CLIENTSERVER");
    return set && *set && std::string(set) != "0";
}

// Field sessions log little and poll often: field screens answer quickly.
class Session : public e2e::Session {
public:
    explicit Session(const std::string& tag) : e2e::Session(tag, options()), m_tag(tag) {}
    ~Session() override
    {
        if (m_site.port == 0)
            return;
        stop();
        m_site.close(kept());
    }

    // As e2e::Session::start; in client/server mode the listener's start-up
    // procedure loads the program and leaves the console at READY, where
    // typedFirst and RUN are typed, and the terminal's windows are the
    // session's.
    std::string start(const std::string& binDir, const std::string& config, const std::string& program,
                      const std::string& typedFirst = "")
    {
        if (!clientServer())
            return e2e::Session::start(binDir, config, program, typedFirst);
        m_site.app = dir();
        if (std::string failed = m_site.open(m_tag + "-site", program, config); !failed.empty())
            return failed;
        write("run.prc", "LOAD prog.txt SOURCE\n");
        m_site.startClient(m_site.site.cert);
        adopt(m_site.client);
        m_site.client = -1;
        if (!m_site.enterPassword(e2e::SITE_PASSWORD))
            return "no credentials dialog";
        const pid_t terminal = server();
        if (std::string failed = e2e::openMainFrame(
                [&] { return e2e::visibleWindowsOf(terminal, e2e::TERMINAL_TITLE_PATTERN); }, {}, m_frame, poll());
            !failed.empty())
            return failed;
        pointAtFrame();
        if (!typedFirst.empty()) {
            e2e::typeLine(typedFirst);
            e2e::settled();
            pointAtFrame();
        }
        e2e::typeLine("RUN");
        return {};
    }
    std::string log() const { return e2e::Session::log() + (m_site.port ? m_site.diagnostics() : std::string()); }

private:
    static e2e::SessionOptions options()
    {
        e2e::SessionOptions o;
        o.logging = 2;
        o.poll = 50ms;
        return o;
    }

    std::string m_tag;
    e2e::ListenerSite m_site;
};

} // namespace zq::fieldsession
