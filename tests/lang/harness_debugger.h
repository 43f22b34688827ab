// A small outside debugger: listens on 127.0.0.1 (the interpreter's DEBUG
// CONNECT comes to it) or connects to a DEBUG LISTEN, then trades frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqlang {

struct DebugFrame {
    int type = -1;              // -1: none came (time-out or closed)
    std::vector<std::uint8_t> bytes; // the whole frame, header included
    std::int32_t number(int index) const; // the index-th 32-bit field of the payload
    std::string text(int skipNumbers) const; // the payload after skipNumbers fields
};

class TestDebugger {
public:
    TestDebugger();
    ~TestDebugger();
    TestDebugger(const TestDebugger&) = delete;
    TestDebugger& operator=(const TestDebugger&) = delete;

    int port() const { return m_port; }
    // Waits for the interpreter to connect; false on time-out.
    bool accept(int timeoutMs = 30000);
    // Connects to a listening interpreter (tries until timeoutMs).
    bool connectTo(int port, int timeoutMs = 30000);

    void send(int type, const std::string& payload = "");
    void sendRaw(const std::vector<std::uint8_t>& bytes);
    // The next frame; type -1 when none came in time or the link closed.
    DebugFrame next(int timeoutMs = 30000);
    // Frames until one of the type (the others are kept in skipped).
    DebugFrame nextOfType(int type, int timeoutMs = 30000);
    // Whether the interpreter closed its end (no more bytes).
    bool closedByPeer(int timeoutMs = 30000);
    void close();

    std::vector<DebugFrame> skipped;

private:
    bool readAll(std::uint8_t* out, std::size_t n, int timeoutMs);
    int m_listen = -1;
    int m_socket = -1;
    int m_port = 0;
};

// A free loopback port (bound and released: for DEBUG LISTEN).
int freeLoopbackPort();

} // namespace zqlang
