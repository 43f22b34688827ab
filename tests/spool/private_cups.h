// A private CUPS scheduler for one test: scripts/test-cups.sh starts it in a
// temporary folder with raw queues whose jobs land as files, and CUPS_SERVER
// points this process (and every program it starts) at it. Stopped when the
// object goes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zq::testing {

class PrivateCups {
public:
    // The first queue is the default destination. ok() tells whether it runs.
    explicit PrivateCups(const std::vector<std::string>& queues)
    {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/zqcups-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        m_dir = pattern;
        std::string command = std::string(ZQ_TEST_CUPS_SCRIPT) + " start " + quoted(m_dir.string());
        for (const std::string& q : queues)
            command += " " + quoted(q);
        command += " >" + quoted((m_dir / "start.log").string()) + " 2>&1";
        m_ok = std::system(command.c_str()) == 0;
        if (m_ok) {
            m_previous = std::getenv("CUPS_SERVER") ? std::getenv("CUPS_SERVER") : "";
            m_hadPrevious = std::getenv("CUPS_SERVER") != nullptr;
            ::setenv("CUPS_SERVER", (m_dir / "cups.sock").c_str(), 1);
        }
    }
    ~PrivateCups()
    {
        if (m_dir.empty())
            return;
        std::system((std::string(ZQ_TEST_CUPS_SCRIPT) + " stop " + quoted(m_dir.string())).c_str());
        if (m_ok) {
            if (m_hadPrevious)
                ::setenv("CUPS_SERVER", m_previous.c_str(), 1);
            else
                ::unsetenv("CUPS_SERVER");
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool ok() const { return m_ok; }
    std::string startLog() const { return read(m_dir / "start.log"); }
    const std::filesystem::path& dir() const { return m_dir; }

    // The jobs that arrived at a queue, in order, waiting up to `wait` for
    // at least `atLeast` of them.
    std::vector<std::string> jobs(const std::string& queue, std::size_t atLeast = 1,
                                  std::chrono::milliseconds wait = std::chrono::seconds(20)) const
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            std::vector<std::string> found = collect(queue);
            if (found.size() >= atLeast || std::chrono::steady_clock::now() >= end)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

private:
    static std::string quoted(const std::string& s)
    {
        std::string out = "'";
        for (char c : s)
            out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
        return out + "'";
    }
    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> collect(const std::string& queue) const
    {
        namespace fs = std::filesystem;
        std::vector<std::pair<int, std::string>> numbered;
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(m_dir / "jobs" / queue, e)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("job-", 0) == 0)
                numbered.emplace_back(std::atoi(name.c_str() + 4), read(entry.path()));
        }
        std::sort(numbered.begin(), numbered.end());
        std::vector<std::string> out;
        for (auto& n : numbered)
            out.push_back(std::move(n.second));
        return out;
    }

    std::filesystem::path m_dir;
    bool m_ok = false;
    bool m_hadPrevious = false;
    std::string m_previous;
};

} // namespace zq::testing
