// A loopback TCP relay for tests: every connection to its port is joined to
// a new connection to the target port; dropAll() cuts every joined pair at
// once, as a failing network would.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zq::e2e {

class TcpProxy {
public:
    explicit TcpProxy(int targetPort) : m_target(targetPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TcpProxy()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        dropAll();
    }
    int port() const { return m_port; }
    // From now on bytes of the joined pairs are taken from both sides and
    // never passed on, as on a link that has died without either end
    // noticing. Later connections are relayed as usual.
    void swallow()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_swallowed = m_pairs;
    }
    // From now on at most this many bytes a second pass, in each direction
    // (0: as fast as they come), as over a slow line.
    void setRate(std::uint64_t bytesPerSecond) { m_rate = bytesPerSecond; }
    int connections() const { return m_accepted; }
    std::uint64_t bytes() const { return m_bytes; }

    // Closes both ends of every joined pair.
    void dropAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_swallowed.clear();
        for (auto& p : m_pairs) {
            ::shutdown(p.first, SHUT_RDWR);
            ::shutdown(p.second, SHUT_RDWR);
            ::close(p.first);
            ::close(p.second);
        }
        m_pairs.clear();
    }

private:
    int connectTarget() const
    {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(m_target));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    // Moves what one side has to the other; false when the pair is done.
    bool relay(int from, int to, bool swallowing)
    {
        char buffer[65536];
        ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        if (swallowing)
            return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::send(to, buffer + done, std::size_t(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            done += w;
        }
        m_bytes += std::uint64_t(n);
        if (const std::uint64_t rate = m_rate)
            // Not a wait: the proxy's rate.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uint64_t(n) * 1000000 / rate));
        return true;
    }

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            std::vector<std::pair<int, int>> pairs;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pairs = m_pairs;
            }
            for (auto& p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    int t = connectTarget();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (t < 0)
                        ::close(c);
                    else
                        m_pairs.push_back({c, t});
                    ++m_accepted;
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const pollfd& a = fds[1 + 2 * i];
                const pollfd& b = fds[2 + 2 * i];
                bool alive = true;
                // A pair dropped meanwhile is no longer ours to touch.
                bool known = false;
                for (auto& p : m_pairs)
                    known = known || p == pairs[i];
                if (!known)
                    continue;
                bool swallowing = false;
                for (auto& p : m_swallowed)
                    swallowing = swallowing || p == pairs[i];
                if (a.revents & (POLLIN | POLLHUP | POLLERR))
                    alive = relay(a.fd, b.fd, swallowing);
                if (alive && (b.revents & (POLLIN | POLLHUP | POLLERR)))
                    alive = relay(b.fd, a.fd, swallowing);
                if (!alive) {
                    // Whichever end gave up, the other hears of it.
                    ::shutdown(pairs[i].first, SHUT_RDWR);
                    ::shutdown(pairs[i].second, SHUT_RDWR);
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                    // Their numbers may come back with a new pair.
                    for (auto* list : {&m_pairs, &m_swallowed})
                        for (auto it = list->begin(); it != list->end(); ++it)
                            if (*it == pairs[i]) {
                                list->erase(it);
                                break;
                            }
                }
            }
        }
    }

    int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<std::uint64_t> m_rate{0};
    std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_pairs;
    std::vector<std::pair<int, int>> m_swallowed;
    std::thread m_thread;
};

} // namespace zq::e2e
