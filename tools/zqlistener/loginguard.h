// What the listener's main process remembers between connections: failed
// logins per peer address, per user name and per pair (name, address) (a
// doubling delay, then a lock-out window), the pairs that logged in
// before, the terminals' session ids, and the connections that have not
// logged in yet.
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
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zqlistener {

// Wrong passwords of a name from one address that lock that pair out; a
// known name's failures in a row from anywhere that lock the name for
// addresses that never logged it in; an address's failures (any names).
constexpr int PAIR_LOCK_AFTER = 5;
constexpr int NAME_LOCK_AFTER = 20;
constexpr int ADDRESS_LOCK_AFTER = 20;
constexpr int LOCK_SECONDS = 900;
// After the n-th failure in a row the next try waits 2^(n-1) s, at most this.
constexpr int MAX_FAILURE_DELAY_S = 32;
// Password checks of one user name under way at once; of one address.
constexpr int USER_CHECKS_AT_ONCE = 1;
constexpr int ADDRESS_CHECKS_AT_ONCE = 4;
// Records of each kind are kept up to a bound (DEFAULT_FAILURE_RECORDS
// unless configured); a full table forgets its least recently used record
// that no check is under way for.
// Pairs (name, address) that logged in, remembered at most.
constexpr std::size_t MAX_TRUSTED_PAIRS = 10000;

struct GuardVerdict {
    Verdict kind = VERDICT_GO;
    int seconds = 0;  // WAIT: ask again after; LOCKED: left of the window
};

// Names the password file (or the machine) does not know are counted in
// this many groups (by a hash under a salt of the process's own), never one
// by one: fresh names cannot fill the tables, and an unknown name is
// delayed and locked like a known one, so the answers do not tell which
// names exist.
constexpr std::size_t UNKNOWN_NAME_GROUPS = 256;

class LoginGuard {
public:
    // The salt of the name groups: the process's own random one when empty
    // (tests give one, so that the same names share a group on every run).
    explicit LoginGuard(std::size_t capacity = DEFAULT_FAILURE_RECORDS, std::string salt = {});
    // May a password of user from address be checked now? GO counts the
    // check as under way until failed() or succeeded() (or abandoned()),
    // which must be given the same `known`.
    GuardVerdict ask(const std::string& user, const std::string& address, bool known, std::time_t now);
    // The outcome of a check that ask() let go. failed() tells the
    // lock-outs this failure started (LOCKED_* bits, 0 for none).
    enum : int { LOCKED_PAIR = 1, LOCKED_NAME = 2, LOCKED_ADDRESS = 4 };
    int failed(const std::string& user, const std::string& address, bool known, std::time_t now);
    void succeeded(const std::string& user, const std::string& address, bool known, std::time_t now);
    // A check that ended without an outcome (its process ended).
    void abandoned(const std::string& user, const std::string& address, bool known);
    // Failures of the name in a row so far (for the log).
    int failuresOf(const std::string& user) const;
    bool trusted(const std::string& user, const std::string& address) const;
    std::size_t records() const { return m_names.size() + m_addresses.size() + m_pairs.size(); }
    // Records forgotten so far to make room in a full table.
    std::size_t forgotten() const { return m_forgotten; }

private:
    struct Record {
        int failures = 0;
        int underWay = 0;
        std::time_t nextTry = 0;
        std::time_t lockedUntil = 0;
        std::time_t last = 0;
    };
    using Table = std::map<std::string, Record>;
    // The record key of a name: the name itself when known, else its group.
    std::string nameKey(const std::string& user, bool known) const;
    static std::string pairKey(const std::string& user, const std::string& address);
    static Record* find(Table& table, const std::string& key);
    // The record of key, made room for in a full table.
    Record& slot(Table& table, const std::string& key, std::time_t now);
    static void release(Record* r);
    static bool fail(Record& r, int lockAfter, std::time_t now);
    std::size_t m_capacity;
    std::string m_salt;
    std::size_t m_forgotten = 0;
    Table m_names;
    Table m_addresses;
    Table m_pairs;
    std::map<std::string, std::time_t> m_trusted;  // pair key: last login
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

// Connections that have not logged in yet: a number of places for their
// handshakes (a setting, DEFAULT_HANDSHAKES unless configured), 8 from one
// address (places and turns in the waiting line together). KEPT_FOR_KNOWN
// of the places are kept for addresses that logged a user in before (each
// name makes at most KNOWN_ADDRESSES_PER_NAME of them known: its latest),
// and the addresses of one name hold at most KNOWN_PLACES_PER_NAME of those
// kept places at once (more of theirs are strangers' handshakes): one
// account cannot take the kept places of other names.
//
// An address stands worse the more of its handshakes ended without a login
// lately (its strikes), then the more of the places and the line it held
// lately: its share, the seconds its handshakes and turns held them when
// they ended of their own, one more for each connection it opened (refused
// ones too), halved every SHARE_HALF_LIFE_S; a level under SHARE_LEVEL_S,
// one more each time it doubles, one more when DROPS_THAT_RANK of its
// handshakes were ended to make room lately (a drop is no strike). A
// handshake that logged in or is being checked adds nothing, nor does one
// ended to make room or a turn put out of the line, and a login clears the
// share. A handshake past its first YOUNG_PLACE_S seconds also counts, while
// it holds on, the time since its turn began beyond those seconds. The
// addresses of one network (an IPv4 /24) add to its share too, and an
// address stands no better than its network's share divided by
// NETWORK_SHARE_FACTOR would rank it (a login takes its address's share off
// the network's too).
//
// Every handshake keeps its place for its first YOUNG_PLACE_S seconds
// (long enough for a user's TLS on a busy machine and an answer typed in
// 8 s), unless a newcomer with fewer strikes comes. Past them, while no
// turn waits, an idle handshake makes room at once for a newcomer whose
// address stands better, or as well and holds two places fewer.
// When the places a newcomer may take are full it waits its turn, without a
// process, in a line of at most MAX_WAITING_NEWCOMERS for WAIT_SECONDS at
// most. Places come to the line two ways (and the handshakes that make
// room for it go at the lottery's pace, so that the places' ages stay
// spread and a turn never waits out a time when all are young):
// - the lottery: drawsPerSecond() times a second (the strangers' places
//   over YOUNG_PLACE_S, so that each place is drawn for at most once in
//   that time) a turn chosen at random among all those not ranked last (by
//   strikes) takes a place: a free one, else that of the least worthy idle
//   stranger's handshake past its first YOUNG_PLACE_S seconds, the oldest
//   among equals. A turn's weight is its seconds waited plus one, squared,
//   whatever its network or its standing: a line the draws come round
//   is served about in order, and in a longer one (where turns wait out
//   their time) each turn still has an even draw's share, so a newcomer
//   beside a crowd of C connections waiting with it is drawn within
//   WAIT_SECONDS with a chance of at least 1 - exp(-places / C) >
//   places / (places + C), and a crowd cannot end handshakes faster than
//   places turn over in YOUNG_PLACE_S.
// - by standing: any other place given back (or made by a handshake with
//   more strikes) goes to the best standing first, then to the lowest
//   ticket (its time of arrival less a random part of up to WAIT_SECONDS:
//   about in order of arrival, but not in an order a crowd can arrange).
// A full line puts out its worst turn (standing, then ticket) for a
// newcomer that stands or draws better, else refuses the newcomer. Among
// the handshakes that may make room the least worthy goes: the worst
// standing, then the one that has come least far (nothing sent, TLS done,
// the login question asked, its answer waiting for the check), then one of
// the address holding the most; among equals one at random (an order a
// crowd cannot arrange), or for the lottery the oldest. A handshake is busy
// (never ended) while its password is checked and once it has logged in.
constexpr int MAX_UNAUTHENTICATED_PER_ADDRESS = 8;
constexpr int KEPT_FOR_KNOWN = 16;
constexpr std::size_t MAX_KNOWN_ADDRESSES = 4096;
constexpr int KNOWN_ADDRESSES_PER_NAME = 4;
constexpr int KNOWN_PLACES_PER_NAME = 4;
constexpr std::size_t MAX_WAITING_NEWCOMERS = 1024;
constexpr int WAIT_SECONDS = 15;
constexpr int DROPS_THAT_RANK = 3;
constexpr int YOUNG_PLACE_S = 15;
constexpr int SHARE_HALF_LIFE_S = 120;
constexpr int SHARE_LEVEL_S = 2;
constexpr int NETWORK_SHARE_FACTOR = 8;
// Handshakes of an address that ended without a login (cut at a deadline,
// refused passwords, a logoff or a reconnect naming an id the listener does
// not hold; not one ended to make room) are counted up to PENALTY_STRIKES,
// and those ended to make room up to DROPS_THAT_RANK; each count is
// forgotten after PENALTY_SECONDS without another, or at a login.
constexpr int PENALTY_STRIKES = 3;
constexpr int PENALTY_SECONDS = 300;
constexpr std::size_t MAX_PENALTY_RECORDS = 4096;
class Admission {
public:
    static constexpr long NONE = -1;
    // The choice among equals seeded from the system's source; tests give a
    // seed, so that it is the same on every run. places: handshakes at once
    // (within MIN_HANDSHAKES..MAX_HANDSHAKES).
    explicit Admission(int places = DEFAULT_HANDSHAKES);
    Admission(int places, std::uint64_t seed);
    struct Decision {
        long id = NONE;      // the newcomer's place, or its turn when it waits; NONE: refused
        long victim = NONE;  // a handshake to end first, whose place the newcomer takes (given back already)
        bool waits = false;  // no place yet: in the line until serveWaiting() gives it one
        long bumped = NONE;  // a waiting turn put out of the full line for the newcomer
    };
    // Whether one more connection from address may start its handshake;
    // counts it when so.
    Decision admit(const std::string& address, std::time_t now);
    // Turns in the line that now have a place (with their turn's id).
    std::vector<Decision> serveWaiting(std::time_t now);
    // Turns that waited WAIT_SECONDS in vain, out of the line.
    std::vector<long> expireWaiting(std::time_t now);
    // A turn whose newcomer hung up.
    void leaveLine(long turn);
    int waiting() const { return int(m_line.size()); }
    int places() const { return m_capacity; }
    // Turns the line holds at most (fewer than MAX_WAITING_NEWCOMERS when
    // the process may not hold that many connections open).
    void limitLine(std::size_t turns) { m_lineLimit = std::max<std::size_t>(1, std::min(turns, MAX_WAITING_NEWCOMERS)); }
    std::size_t lineLimit() const { return m_lineLimit; }
    // Turns given a place by the lottery at most each second.
    int drawsPerSecond() const;
    void release(long id);
    void setBusy(long id, bool busy);
    void setProgress(long id, Progress progress);
    // A handshake of address ended without a login; true when that made
    // the address's count reach PENALTY_STRIKES.
    bool strike(const std::string& address, std::time_t now);
    // Its handshakes that ended without a login lately (at most PENALTY_STRIKES).
    int strikesOf(const std::string& address, std::time_t now) const;
    // Its handshakes ended to make room lately (at most DROPS_THAT_RANK).
    int dropsOf(const std::string& address, std::time_t now) const;
    // Its share of the places and the line lately, in seconds; its level.
    double shareOf(const std::string& address, std::time_t now) const;
    // Its network's share (all its addresses together), in seconds.
    double networkShareOf(const std::string& address, std::time_t now) const;
    static int levelOf(double share);
    // The network an address is counted in: an IPv4 address's first three
    // parts; any other text stands for itself.
    static std::string networkOf(const std::string& address);
    // A login of user from address: the address is known (the name's
    // oldest known address forgotten beyond its share) and its counts cleared.
    void remember(const std::string& user, const std::string& address);
    bool known(const std::string& address) const { return m_namesAt.count(address) != 0; }
    int total() const { return int(m_places.size()); }

private:
    struct Place {
        std::string address;
        std::string keptFor;  // the name whose kept place it holds; empty: a stranger's
        bool known() const { return !keptFor.empty(); }
        bool busy = false;
        Progress progress = PROGRESS_CONNECTED;
        std::time_t since = 0;    // placed
        std::time_t arrived = 0;  // its turn in the line began (placed at once: since)
    };
    struct Counted {
        int count = 0;
        std::time_t last = 0;
    };
    using Counts = std::map<std::string, Counted>;
    struct Share {
        double seconds = 0;
        std::time_t at = 0;  // when seconds was worked out
    };
    using Shares = std::map<std::string, Share>;
    static double worn(const Share& share, std::time_t now);
    static double shareIn(const Shares& shares, const std::string& key, std::time_t now);
    // seconds added to key's share (negative: taken off, never below 0).
    static void addTo(Shares& shares, const std::string& key, double seconds, std::time_t now);
    // Lower stands better: (strikes, level of its share and drops).
    using Standing = std::pair<int, int>;
    struct Turn {
        std::string address;
        std::time_t since = 0;
        std::int64_t ticket = 0;  // lower goes first among equals
        Standing standing{};      // as the line was last ranked
    };
    // The line's order, best first: (standing, ticket, turn id).
    using Rank = std::tuple<Standing, std::int64_t, long>;
    struct Victim {
        long id = NONE;
        bool drawn = false;  // taken by the lottery: not standing worse than the newcomer
    };
    // holding: seconds its handshake in question holds now, added to the share.
    Standing standingOf(const std::string& address, std::time_t now, double holding = 0) const;
    // The newcomer's place now, taking one of a victim's; NONE when none.
    // Whose place a newcomer may take when none is free: one with more
    // strikes always; WORSE: also one past its first YOUNG_PLACE_S seconds
    // standing worse (a newcomer while none wait); LOTTERY: any past them
    // (a turn drawn); STANDING: no other (the line served in order).
    enum class Taking { WORSE, STANDING, LOTTERY };
    Decision placeNow(long id, const std::string& address, std::time_t now, Taking taking, std::time_t arrived);
    Decision join(const std::string& address, std::time_t now);
    Victim victimFor(const std::string& address, bool strangersOnly, Taking taking, std::time_t now);
    // The lottery's turns placed now.
    void drawFromLine(std::time_t now, std::vector<Decision>& served);
    // Places by standing for the line's turns.
    void serveByStanding(std::time_t now, std::vector<Decision>& served);
    bool drawLeft(std::time_t now);
    // counted: given back by its handshake (else ended to make room).
    void giveBack(long id, std::time_t now, bool counted);
    // What a handshake holding on for seconds adds to its standing.
    static double heldFor(std::time_t seconds);
    // Seconds address held a place or a turn, added to its share.
    void addShare(const std::string& address, double seconds, std::time_t now);
    // The line ranked by standing once a second (a long line is not ranked
    // again for every newcomer).
    void rankLine(std::time_t now);
    void addTurn(long id, Turn turn);
    std::map<long, Turn>::iterator removeTurn(std::map<long, Turn>::iterator it);
    int holds(const std::string& address) const;
    int turnsOf(const std::string& address) const;
    static int countOf(const Counts& counts, const std::string& address, int top, std::time_t now);
    // One more for address; its count after.
    static int add(Counts& counts, const std::string& address, std::time_t now);
    // The name of address with a kept place to spare (the one holding the
    // fewest); empty when none.
    std::string keeperAt(const std::string& address) const;
    void forgetKnown(std::map<std::pair<std::string, std::string>, std::uint64_t>::iterator it);
    int m_capacity = DEFAULT_HANDSHAKES;
    std::size_t m_lineLimit = MAX_WAITING_NEWCOMERS;
    std::map<long, Place> m_places;  // by id, oldest first
    std::map<std::string, int> m_byAddress;
    int m_strangers = 0;
    long m_next = 0;
    std::map<long, Turn> m_line;  // by id: in order of arrival
    std::set<Rank> m_order;
    std::time_t m_rankedAt = -1;
    std::map<std::string, int> m_turnsOf;  // address: its turns in the line
    int m_draws = 0;
    std::time_t m_drawsAt = 0;
    std::time_t m_clock = 0;       // the latest time told
    // Nothing for the line to take by standing until something changes (a
    // place given back, a new turn, the next second): a long line is not
    // gone through on every event.
    bool m_lineSettled = false;
    std::time_t m_settledAt = 0;
    std::time_t m_noLotteryVictimAt = -1;  // the second the lottery found no place to take
    // (name, address) that logged in: when last (a counter).
    std::map<std::pair<std::string, std::string>, std::uint64_t> m_known;
    std::map<std::string, std::set<std::string>> m_namesAt;  // address: names it is known for
    std::map<std::string, int> m_keptOf;                     // name: kept places its addresses hold
    std::uint64_t m_knownClock = 0;
    Counts m_strikes;
    Counts m_drops;
    Shares m_shares;
    Shares m_networkShares;
    std::mt19937_64 m_random;
};

} // namespace zqlistener
