#include "slow_crowd.h"

#include "tests/shared/loopback_connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zqtest {
namespace {

using Clock = std::chrono::steady_clock;
// A closed connection is opened again after this pause.
constexpr auto RENEW_PAUSE = std::chrono::milliseconds(200);
constexpr int POLL_STEP_MS = 50;
// A connection open this long was taken by the server.
constexpr auto HELD_AFTER = std::chrono::seconds(1);

struct Member {
    std::string source;
    int fd = -1;
    bool opened = false;       // connected and the opening sent
    bool came = false;         // opened once at least
    Clock::time_point openedAt{};
    Clock::time_point due{};   // when to connect again, or to drip next
};

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

} // namespace

std::vector<std::string> loopbackSources(int first, int last, const std::string& prefix)
{
    std::vector<std::string> sources;
    for (int i = first; i <= last; ++i)
        sources.push_back(prefix + std::to_string(i));
    return sources;
}

SlowCrowd::SlowCrowd(CrowdPlan plan) : m_plan(std::move(plan)), m_thread([this] { run(); }) {}

SlowCrowd::~SlowCrowd() { stop(); }

void SlowCrowd::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void SlowCrowd::run()
{
    std::vector<Member> members;
    const auto start = Clock::now();
    for (const std::string& s : m_plan.sources)
        for (int i = 0; i < m_plan.perSource; ++i) {
            members.push_back({s});
            members.back().due = start + m_plan.arriveEvery * static_cast<int>(members.size() - 1);
        }
    // Drips keep their cadence (a late one does not push the next back),
    // so a crowd keeps the pace it was given on a busy machine.
    const int step = static_cast<int>(std::clamp<long>(m_plan.dripEvery.count(), 1, POLL_STEP_MS));
    const auto close = [this](Member& m, bool byServer) {
        if (m.opened && byServer && Clock::now() - m.openedAt >= HELD_AFTER)
            ++m_closed;
        ::close(m.fd);
        m.fd = -1;
        m.opened = false;
        m.due = Clock::now() + RENEW_PAUSE;
    };
    std::vector<pollfd> polls;
    while (!m_stop) {
        const auto now = Clock::now();
        polls.clear();
        int held = 0;
        bool allCame = true;
        for (Member& m : members) {
            allCame = allCame && m.came;
            held += m.fd >= 0 && m.opened && now - m.openedAt >= HELD_AFTER;
            if (m.fd < 0 && now >= m.due)
                m.fd = zq::testing::connectFrom(m.source, m_plan.port, zq::testing::Connect::NON_BLOCKING);
            if (m.fd >= 0 && m.opened && now >= m.due) {
                if (!sendAll(m.fd, m_plan.drip)) {
                    close(m, true);
                    continue;
                }
                m.due = std::max(m.due + m_plan.dripEvery, now - m_plan.dripEvery);
            }
            // One that does not read learns the server's end from the
            // close of its side or a reset alone.
            const short watch = m_plan.readsAnswers ? POLLIN : POLLRDHUP;
            if (m.fd >= 0)
                polls.push_back({m.fd, static_cast<short>(watch | (m.opened ? 0 : POLLOUT)), 0});
        }
        m_held = held;
        m_allCame = allCame;
        m_mostHeld = std::max(m_mostHeld.load(), held);
        ::poll(polls.data(), polls.size(), step);
        std::size_t p = 0;
        for (Member& m : members) {
            if (m.fd < 0 || p >= polls.size() || polls[p].fd != m.fd)
                continue;
            const short events = polls[p++].revents;
            if (!m_plan.readsAnswers && (events & (POLLRDHUP | POLLERR | POLLHUP))) {
                close(m, true);
                continue;
            }
            if (events & (POLLIN | POLLERR | POLLHUP)) {
                char sink[512];
                if (::recv(m.fd, sink, sizeof sink, 0) <= 0 || (events & POLLERR)) {
                    close(m, true);
                    continue;
                }
            }
            if (!m.opened && (events & POLLOUT)) {
                if (!sendAll(m.fd, m_plan.opening)) {
                    close(m, false);
                    continue;
                }
                m.opened = m.came = true;
                m.openedAt = Clock::now();
                m.due = m.openedAt + m_plan.dripEvery;
            }
        }
    }
    for (Member& m : members)
        if (m.fd >= 0)
            close(m, false);
}

} // namespace zqtest
