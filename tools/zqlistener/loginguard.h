// What the listener's main process remembers between connections: failed
// logins per user name and per peer address (a doubling delay, then a
// lock-out window), the terminals' session ids, and how many connections
// have not logged in yet (overall and per address).
//
// Connection processes ask before they check a password and report the
// outcome, so parallel connections share one count. Times are passed in,
// so the rules can be tried without waiting.
#pragma once

#include "listenerframes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <string>

namespace zqlistener {

// A user name's failures that start its lock-out; an address's.
constexpr int USER_LOCK_AFTER = 5;
constexpr int ADDRESS_LOCK_AFTER = 20;
constexpr int LOCK_SECONDS = 900;
// After the n-th failure in a row the next try waits 2^(n-1) s, at most this.
constexpr int MAX_FAILURE_DELAY_S = 32;
// Password checks of one user name under way at once; of one address.
constexpr int USER_CHECKS_AT_ONCE = 1;
constexpr int ADDRESS_CHECKS_AT_ONCE = 4;
// Records kept at most (the oldest quiet ones go first).
constexpr std::size_t MAX_GUARD_RECORDS = 10000;

struct GuardVerdict {
    Verdict kind = VERDICT_GO;
    int seconds = 0;  // WAIT: ask again after; LOCKED: left of the window
};

class LoginGuard {
public:
    // May a password of user from address be checked now? GO counts the
    // check as under way until failed() or succeeded() (or abandoned()).
    GuardVerdict ask(const std::string& user, const std::string& address, std::time_t now);
    // The outcome of a check that ask() let go. failed() is true when this
    // failure started a lock-out (of the user or of the address).
    bool failed(const std::string& user, const std::string& address, std::time_t now);
    void succeeded(const std::string& user, const std::string& address, std::time_t now);
    // A check that ended without an outcome (its process ended).
    void abandoned(const std::string& user, const std::string& address);
    // Failures in a row so far (for the log).
    int failuresOf(const std::string& user) const;
    std::size_t records() const { return m_users.size() + m_addresses.size(); }

private:
    struct Record {
        int failures = 0;
        int underWay = 0;
        std::time_t nextTry = 0;
        std::time_t lockedUntil = 0;
        std::time_t last = 0;
    };
    using Table = std::map<std::string, Record>;
    static void forget(Table& table, std::time_t now);
    static bool fail(Record& r, int lockAfter, std::time_t now);
    Table m_users;
    Table m_addresses;
};

// Session ids the terminals were given, with the user who logged in.
constexpr std::size_t MAX_SESSIONS = 4096;
class SessionStore {
public:
    void add(const std::string& id, const std::string& user);
    // The user of a known id; false when unknown.
    bool find(const std::string& id, std::string& user) const;
    bool remove(const std::string& id);
    std::size_t size() const { return m_users.size(); }

private:
    std::map<std::string, std::string> m_users;
    std::deque<std::string> m_order;  // oldest first; may hold removed ids
};

// Connections that have not logged in yet.
constexpr int MAX_UNAUTHENTICATED = 64;
constexpr int MAX_UNAUTHENTICATED_PER_ADDRESS = 8;
class Admission {
public:
    // Whether one more connection from address may start its handshake;
    // counts it when so.
    bool admit(const std::string& address);
    void release(const std::string& address);
    int total() const { return m_total; }

private:
    std::map<std::string, int> m_byAddress;
    int m_total = 0;
};

} // namespace zqlistener
