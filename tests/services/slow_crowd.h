// Many slow clients at once for the web server's attack tests: from each
// of a list of loopback source addresses, so many plain connections that
// send an opening and then a few bytes now and then, each opened again
// (after a short pause) when the server closes it, until the crowd stops.
// A crowd may leave what the server sends unread.
// Members may come one after another instead of all at once.
// One thread and non-blocking sockets carry them all.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zqtest {

struct CrowdPlan {
    int port = 0;
    std::vector<std::string> sources; // 127.x.y.z
    int perSource = 1;
    std::string opening;              // sent once connected
    std::string drip;                 // sent every dripEvery after it
    std::chrono::milliseconds dripEvery{2000};
    std::chrono::milliseconds arriveEvery{0}; // member i first comes i times this after the start
    bool readsAnswers = true;         // false: nothing the server sends is read
};

// The source addresses 127.0.0.first ... 127.0.0.last (or of another
// 127.0.x. prefix).
std::vector<std::string> loopbackSources(int first, int last, const std::string& prefix = "127.0.0.");

class SlowCrowd {
public:
    explicit SlowCrowd(CrowdPlan plan);
    ~SlowCrowd();
    SlowCrowd(const SlowCrowd&) = delete;
    SlowCrowd& operator=(const SlowCrowd&) = delete;

    void stop();
    // Connections the server holds: open for a second at least (one the
    // server refuses is closed at once), the most at once, and how many
    // of those the server closed.
    int held() const { return m_held.load(); }
    int mostHeld() const { return m_mostHeld.load(); }
    int heldAndClosed() const { return m_closed.load(); }
    // Whether every member has connected and sent its opening once.
    bool allCame() const { return m_allCame.load(); }

private:
    void run();

    CrowdPlan m_plan;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_allCame{false};
    std::atomic<int> m_held{0}, m_mostHeld{0}, m_closed{0};
    std::thread m_thread;
};

} // namespace zqtest
