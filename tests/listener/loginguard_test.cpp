// The main process's rules for failed logins, session ids and handshakes
// under way; the encrypted login answer and the key file it needs.
#include "tools/zqlistener/listenerframes.h"
#include "tools/zqlistener/loginguard.h"
#include "zqs/shared/serialize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zqlistener {
namespace {

constexpr std::time_t T0 = 1000000;
// The name groups' salt and the seed of the choice among equals: the same
// on every run, so that a test's names share groups (and its victims are
// chosen) alike each time.
const std::string SALT = "a fixed salt";
constexpr std::uint64_t SEED = 20261217;
// A small table, so that a few dozen handshakes fill it.
constexpr int PLACES = 64;

// A name's failures from anywhere double the wait before its next check
// (the name is shared by every address); five wrong passwords from one
// address lock that pair only: the right password from another address
// still gets through. A name nobody has behaves the same, so the answers
// do not tell which names exist.
TEST(LoginGuard, FailuresDoubleTheNamesWaitAndLockOnlyThePair)
{
    for (const bool known : {true, false}) {
        LoginGuard g(DEFAULT_FAILURE_RECORDS, SALT);
        std::time_t now = T0;
        const int waits[] = {1, 2, 4, 8};
        for (int wait : waits) {
            ASSERT_EQ(g.ask("clerk", "10.0.0.1", known, now).kind, VERDICT_GO) << known;
            EXPECT_EQ(g.failed("clerk", "10.0.0.1", known, now), 0) << known;
            const GuardVerdict v = g.ask("clerk", "10.0.0.2", known, now);
            EXPECT_EQ(v.kind, VERDICT_WAIT) << known;
            EXPECT_EQ(v.seconds, wait) << known << ": from any address";
            now += wait;
        }
        ASSERT_EQ(g.ask("clerk", "10.0.0.1", known, now).kind, VERDICT_GO);
        EXPECT_EQ(g.failed("clerk", "10.0.0.1", known, now), LoginGuard::LOCKED_PAIR) << known << ": the fifth";
        const GuardVerdict locked = g.ask("clerk", "10.0.0.1", known, now + 20);
        EXPECT_EQ(locked.kind, VERDICT_LOCKED) << known;
        EXPECT_EQ(locked.seconds, LOCK_SECONDS - 20) << known;
        EXPECT_EQ(g.ask("clerk", "10.0.0.4", known, now + 16).kind, VERDICT_GO) << known << ": after the delay";
        g.succeeded("clerk", "10.0.0.4", known, now + 16);
        EXPECT_EQ(g.trusted("clerk", "10.0.0.4"), known);
        EXPECT_EQ(g.ask("clerk", "10.0.0.1", known, now + LOCK_SECONDS).kind, VERDICT_GO) << known << ": the window ends";
    }
}

// Guessing one name from many addresses locks the name after
// NAME_LOCK_AFTER failures in a row, except for an address that logged it
// in before, which passes the name's lock and its delay (its own pair
// still counts).
TEST(LoginGuard, AnAddressThatLoggedTheNameInPassesTheNamesLock)
{
    LoginGuard g(DEFAULT_FAILURE_RECORDS, SALT);
    std::time_t now = T0;
    ASSERT_EQ(g.ask("clerk", "10.0.0.200", true, now).kind, VERDICT_GO);
    g.succeeded("clerk", "10.0.0.200", true, now);
    int lockedName = 0;
    for (int i = 0; i < NAME_LOCK_AFTER; ++i) {
        const std::string from = "10.0.1." + std::to_string(i);
        GuardVerdict v;
        while ((v = g.ask("clerk", from, true, now)).kind == VERDICT_WAIT)
            now += v.seconds;
        ASSERT_EQ(v.kind, VERDICT_GO) << i;
        lockedName |= g.failed("clerk", from, true, now) & LoginGuard::LOCKED_NAME;
    }
    EXPECT_TRUE(lockedName);
    EXPECT_EQ(g.ask("clerk", "10.0.2.1", true, now).kind, VERDICT_LOCKED) << "a new address";
    EXPECT_FALSE(g.trusted("clerk", "10.0.2.1"));
    EXPECT_TRUE(g.trusted("clerk", "10.0.0.200"));
    EXPECT_EQ(g.ask("clerk", "10.0.0.200", true, now).kind, VERDICT_GO) << "the address it logged in from";
    EXPECT_EQ(g.failed("clerk", "10.0.0.200", true, now), 0);
    EXPECT_EQ(g.ask("clerk", "10.0.0.200", true, now).kind, VERDICT_WAIT) << "its own pair's delay";
}

// Parallel connections get one check of a name at a time, and an address
// a few; a success clears the name's count.
TEST(LoginGuard, ChecksUnderWayAreBoundedAndSuccessClears)
{
    LoginGuard g(DEFAULT_FAILURE_RECORDS, SALT);
    EXPECT_EQ(g.ask("clerk", "10.0.0.1", true, T0).kind, VERDICT_GO);
    EXPECT_EQ(g.ask("clerk", "10.0.0.2", true, T0).kind, VERDICT_WAIT);
    for (int i = 1; i < ADDRESS_CHECKS_AT_ONCE; ++i)
        EXPECT_EQ(g.ask("user" + std::to_string(i), "10.0.0.1", true, T0).kind, VERDICT_GO);
    EXPECT_EQ(g.ask("another", "10.0.0.1", false, T0).kind, VERDICT_WAIT);
    g.abandoned("user1", "10.0.0.1", true);
    EXPECT_EQ(g.ask("another", "10.0.0.1", false, T0).kind, VERDICT_GO);
    g.failed("clerk", "10.0.0.1", true, T0);
    EXPECT_EQ(g.failuresOf("clerk"), 1);
    ASSERT_EQ(g.ask("clerk", "10.0.0.9", true, T0 + 1).kind, VERDICT_GO);
    g.succeeded("clerk", "10.0.0.9", true, T0 + 1);
    EXPECT_EQ(g.failuresOf("clerk"), 0);
}

// Guessing across many names from one address locks the address.
TEST(LoginGuard, AnAddressGuessingManyNamesIsLockedOut)
{
    LoginGuard g(DEFAULT_FAILURE_RECORDS, SALT);
    std::time_t now = T0;
    int locked = 0;
    for (int i = 0; i < ADDRESS_LOCK_AFTER && !locked; ++i) {
        GuardVerdict v;
        while ((v = g.ask("name" + std::to_string(i), "10.0.0.7", false, now)).kind == VERDICT_WAIT)
            now += v.seconds;
        ASSERT_EQ(v.kind, VERDICT_GO);
        locked = g.failed("name" + std::to_string(i), "10.0.0.7", false, now);
    }
    EXPECT_EQ(locked, LoginGuard::LOCKED_ADDRESS);
    EXPECT_EQ(g.ask("fresh", "10.0.0.7", false, now).kind, VERDICT_LOCKED);
    EXPECT_EQ(g.ask("fresh", "10.0.0.8", false, now).kind, VERDICT_GO);
}

// Fresh unknown names are counted in a few groups, never one by one; a
// full table forgets its least recently used record instead of making a
// newcomer wait, and keeps the records of checks under way.
TEST(LoginGuard, FreshNamesCannotFillTheTable)
{
    LoginGuard g(DEFAULT_FAILURE_RECORDS, SALT);
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "stranger" + std::to_string(i);
        ASSERT_EQ(g.ask(name, "10.0.0.1", false, T0).kind, VERDICT_GO) << i;
        g.abandoned(name, "10.0.0.1", false);
    }
    EXPECT_LE(g.records(), 1 + 2 * UNKNOWN_NAME_GROUPS) << "the address, groups and their pairs";

    LoginGuard small(10, SALT);
    std::time_t now = T0;
    for (int i = 0; i < 10; ++i, ++now) {
        ASSERT_EQ(small.ask("k" + std::to_string(i), "10.0.0." + std::to_string(i), true, now).kind, VERDICT_GO);
        small.failed("k" + std::to_string(i), "10.0.0." + std::to_string(i), true, now);
    }
    EXPECT_EQ(small.records(), 30u);
    EXPECT_EQ(small.forgotten(), 0u);
    EXPECT_EQ(small.ask("k9", "10.0.0.9", true, now - 1).kind, VERDICT_WAIT) << "remembered with its delay";
    ASSERT_EQ(small.ask("k0", "10.0.0.5", true, now).kind, VERDICT_GO) << "a check under way";
    for (int i = 0; i < 20; ++i) {
        const std::string name = "n" + std::to_string(i), from = "10.0.9." + std::to_string(i);
        EXPECT_EQ(small.ask(name, from, true, now + i).kind, VERDICT_GO) << "a newcomer is not told to wait";
        small.failed(name, from, true, now + i);
    }
    EXPECT_EQ(small.records(), 30u);
    EXPECT_GE(small.forgotten(), 60u);
    EXPECT_EQ(small.failuresOf("k1"), 0) << "forgotten";
    EXPECT_EQ(small.failed("k0", "10.0.0.5", true, now + 30), 0);
    EXPECT_EQ(small.failuresOf("k0"), 2) << "kept while its check was under way";
}

// A stranger takes the place of an idle handshake of the address holding
// the most, never one of an address holding no more than its own, nor a
// busy one; places are kept for addresses that logged in.
TEST(Admission, AFullTableMakesRoomFromTheAddressHoldingTheMost)
{
    Admission a(PLACES, SEED);
    std::time_t t = 0;  // no place has been given back
    std::vector<long> first;
    for (int i = 0; i < 2 * MAX_UNAUTHENTICATED_PER_ADDRESS; ++i)
        if (long id = a.admit("10.0.0.1", t).id; id != Admission::NONE)
            first.push_back(id);
    EXPECT_EQ(first.size(), std::size_t(MAX_UNAUTHENTICATED_PER_ADDRESS)) << "one address's bound";
    // Strangers fill the places not kept for known addresses.
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    for (int i = 0; a.total() < STRANGERS; ++i) {
        const Admission::Decision d = a.admit("10.1." + std::to_string(i) + ".9", t);
        ASSERT_NE(d.id, Admission::NONE);
        EXPECT_EQ(d.victim, Admission::NONE);
    }
    // Held long enough to be ended for an equal, not so long that holding
    // on ranks them behind.
    t = YOUNG_PLACE_S;
    a.setBusy(first[0], true);
    std::set<long> idle(first.begin() + 1, first.end());
    Admission::Decision d;
    for (int i = 1; i < MAX_UNAUTHENTICATED_PER_ADDRESS; ++i) {
        d = a.admit("10.2." + std::to_string(i) + ".9", t);
        ASSERT_NE(d.id, Admission::NONE);
        EXPECT_EQ(idle.erase(d.victim), 1u) << i << ": an idle one of the address holding the most";
        a.release(d.victim);
        EXPECT_EQ(a.total(), STRANGERS);
    }
    // Every address now holds one place: a newcomer waits for the lottery,
    // which takes an idle one of equal standing for it; one from an address
    // ranked last is never drawn and gives up its turn after a while.
    d = a.admit("10.2.1.1", t);
    ASSERT_TRUE(d.waits) << "no address holds more than this one";
    std::vector<Admission::Decision> served = a.serveWaiting(t);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].id, d.id);
    EXPECT_NE(served[0].victim, Admission::NONE);
    EXPECT_NE(served[0].victim, first[0]) << "busy";
    a.release(served[0].victim);
    for (int i = 0; i < PENALTY_STRIKES; ++i)
        a.strike("10.2.9.1", t);
    d = a.admit("10.2.9.1", t);
    ASSERT_TRUE(d.waits);
    EXPECT_EQ(a.serveWaiting(t + 1).size(), 0u);
    EXPECT_EQ(a.expireWaiting(t += WAIT_SECONDS), std::vector<long>{d.id});
    EXPECT_EQ(a.waiting(), 0);
    EXPECT_EQ(a.total(), STRANGERS);
    // Addresses that logged in before take the places kept for them (each
    // name's share: two names at each of the first two), then the places
    // of strangers.
    for (const auto& [name, known] : {std::pair{"clerk", "10.9.9.1"}, {"typist", "10.9.9.1"}, {"porter", "10.9.9.2"},
                                      {"cook", "10.9.9.2"}, {"guard", "10.9.9.3"}})
        a.remember(name, known);
    for (int i = 0; i < KEPT_FOR_KNOWN; ++i)
        EXPECT_EQ(a.admit(i % 2 ? "10.9.9.1" : "10.9.9.2", t).victim, Admission::NONE);
    EXPECT_EQ(a.total(), PLACES);
    d = a.admit("10.9.9.3", t);
    ASSERT_NE(d.id, Admission::NONE);
    EXPECT_NE(d.victim, Admission::NONE);
    a.release(d.victim);
    d = a.admit("10.3.0.1", t);
    ASSERT_NE(d.id, Admission::NONE) << "a stranger takes a stranger's place";
    a.release(d.victim);
    EXPECT_EQ(a.total(), PLACES);
    EXPECT_TRUE(a.known("10.9.9.1"));
    EXPECT_FALSE(a.known("10.3.0.1"));
}

// A handshake that has come further is worth more than one that has sent
// nothing, whatever their ages; one of an address whose handshakes ended
// without a login ranks below both, and a newcomer from such an address
// takes no place of an address that failed less.
TEST(Admission, TheLeastWorthyHandshakeMakesRoom)
{
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    Admission a(PLACES, SEED);
    std::vector<long> places;
    for (int i = 0; i < STRANGERS; ++i)
        places.push_back(a.admit("10.1.0." + std::to_string(i), 0).id);
    // They have all held on past their first seconds.
    std::time_t t = YOUNG_PLACE_S + 1;
    // The oldest has answered, the next one is at the login question, the
    // third has done TLS, the fourth has sent nothing; the others are at
    // the question too.
    a.setProgress(places[0], PROGRESS_ANSWERED);
    a.setProgress(places[2], PROGRESS_SECURED);
    for (std::size_t i = 4; i < places.size(); ++i)
        a.setProgress(places[i], PROGRESS_INITIATED);
    a.setProgress(places[1], PROGRESS_INITIATED);
    Admission::Decision d = a.admit("10.2.0.1", t);
    EXPECT_EQ(d.victim, places[3]) << "the one that has sent nothing";
    a.release(d.victim);
    d = a.admit("10.2.0.3", t);
    EXPECT_EQ(d.victim, places[2]) << "TLS only";
    a.release(d.victim);
    a.setProgress(d.id, PROGRESS_INITIATED);

    // 10.1.0.9 keeps failing: its handshake goes first though it is at the question.
    for (int i = 0; i < PENALTY_STRIKES - 1; ++i)
        EXPECT_FALSE(a.strike("10.1.0.9", t));
    EXPECT_TRUE(a.strike("10.1.0.9", t));
    EXPECT_TRUE(a.strike("10.1.0.9", t) == false) << "said once";
    EXPECT_EQ(a.strikesOf("10.1.0.9", t + PENALTY_SECONDS), PENALTY_STRIKES);
    EXPECT_EQ(a.strikesOf("10.1.0.9", t + 1 + PENALTY_SECONDS), 0) << "forgotten after a quiet while";
    d = a.admit("10.2.0.4", t);
    EXPECT_EQ(d.victim, places[9]);
    a.release(d.victim);
    // One failure ranks a handshake below one that has sent nothing.
    a.strike("10.1.0.10", t);
    d = a.admit("10.2.0.5", t);
    EXPECT_EQ(d.victim, places[10]);
    a.release(d.victim);
    // A newcomer from a failing address takes no place of an address that
    // failed less: it waits.
    for (int i = 0; i < PENALTY_STRIKES; ++i)
        a.strike("10.3.0.1", t);
    d = a.admit("10.3.0.1", t);
    EXPECT_TRUE(d.waits);
    EXPECT_EQ(a.serveWaiting(t += 3).size(), 0u);
    // A login clears the count.
    a.remember("clerk", "10.1.0.9");
    EXPECT_EQ(a.strikesOf("10.1.0.9", t), 0);
}

// Every handshake keeps its place for its first YOUNG_PLACE_S seconds,
// whatever its address's or network's share: a user from a network a crowd
// has made rank behind has the time to log in. Only a newcomer with fewer
// strikes ends one sooner; past those seconds one that stands worse goes
// at once.
TEST(Admission, EveryHandshakeKeepsItsFirstSeconds)
{
    Admission a(PLACES, SEED);
    std::vector<long> places;
    for (int i = 0; i < PLACES - KEPT_FOR_KNOWN; ++i) {
        places.push_back(a.admit("10.1.0." + std::to_string(i), 0).id);
        a.setProgress(places.back(), PROGRESS_INITIATED);
    }
    ASSERT_GE(Admission::levelOf(a.networkShareOf("10.1.0.1", 0) / NETWORK_SHARE_FACTOR), 2)
        << "its network ranks two levels behind a new one";
    std::vector<long> turns;
    for (std::time_t t = 0; t < YOUNG_PLACE_S; ++t) {
        const Admission::Decision d = a.admit("10.2." + std::to_string(t) + ".1", t);
        ASSERT_TRUE(d.waits) << t;
        EXPECT_EQ(d.victim, Admission::NONE) << t;
        turns.push_back(d.id);
        EXPECT_TRUE(a.serveWaiting(t).empty()) << t << ": a young handshake was ended";
    }
    // More strikes: ended at once, however young.
    a.strike("10.1.0.7", YOUNG_PLACE_S - 1);
    std::vector<Admission::Decision> served = a.serveWaiting(YOUNG_PLACE_S - 1);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].victim, places[7]);
    a.setProgress(served[0].id, PROGRESS_INITIATED);
    // Past their first seconds the line takes their places, at the
    // lottery's pace: the places' ages stay spread.
    std::size_t taken = 0;
    for (std::time_t t = YOUNG_PLACE_S; t < YOUNG_PLACE_S + 5; ++t) {
        served = a.serveWaiting(t);
        EXPECT_EQ(served.size(), std::min<std::size_t>(std::size_t(a.drawsPerSecond()), turns.size() - 1 - taken)) << t;
        for (const Admission::Decision& d : served)
            EXPECT_NE(std::find(places.begin(), places.end(), d.victim), places.end());
        taken += served.size();
    }
    EXPECT_EQ(taken, turns.size() - 1);
    EXPECT_EQ(a.waiting(), 0);
}

// Places full of handshakes of equal standing past their first seconds: a
// newcomer from a clean address is not refused but waits for the lottery,
// which takes one of their places for it. The lottery draws only turns of
// addresses not ranked last, at most drawsPerSecond() a second; a place
// given back goes to a clean turn before a failing one however long that
// waited, and a turn gives up after a while.
TEST(Admission, ANewcomerIsNotRefusedButWaitsItsTurn)
{
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    Admission a(PLACES, SEED);
    std::vector<long> places;
    for (int i = 0; i < STRANGERS; ++i)
        places.push_back(a.admit("10.1." + std::to_string(i) + ".9", 0).id);
    constexpr std::time_t T = YOUNG_PLACE_S;
    const Admission::Decision user = a.admit("10.4.0.1", T);
    ASSERT_NE(user.id, Admission::NONE) << "refused";
    ASSERT_TRUE(user.waits);
    const std::vector<Admission::Decision> drawn = a.serveWaiting(T);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].id, user.id);
    EXPECT_NE(std::find(places.begin(), places.end(), drawn[0].victim), places.end());

    for (int i = 0; i < PENALTY_STRIKES; ++i)
        a.strike("10.6.0.1", T + 5);
    const Admission::Decision failing = a.admit("10.6.0.1", T + 5);
    ASSERT_TRUE(failing.waits);
    for (int i = 0; i < a.drawsPerSecond(); ++i)
        ASSERT_TRUE(a.admit("10.5.0." + std::to_string(i), T + 5).waits);
    EXPECT_EQ(a.serveWaiting(T + 5).size(), std::size_t(a.drawsPerSecond())) << "the second's draws, clean ones only";
    const Admission::Decision clean = a.admit("10.4.0.2", T + 6);
    ASSERT_TRUE(clean.waits) << "others wait";
    a.release(user.id);
    const std::vector<Admission::Decision> served = a.serveWaiting(T + 6);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].id, clean.id);
    EXPECT_EQ(served[0].victim, Admission::NONE);
    EXPECT_EQ(a.waiting(), 1) << "the failing address still waits";
    EXPECT_TRUE(a.expireWaiting(T + 4 + WAIT_SECONDS).empty());
    EXPECT_EQ(a.expireWaiting(T + 5 + WAIT_SECONDS), std::vector<long>{failing.id});
}

// A full line refuses a newcomer that stands worse than its turns; one
// that stands better takes the place of the worst turn. Among equals each
// turn holds a random ticket: a newcomer takes the place of the worst
// ticket when it draws a better one, and places go to the best tickets, so
// a newcomer at a full line of equals has a chance however long the others
// have waited.
TEST(Admission, AFullLineTakesOnlyANewcomerThatStandsBetter)
{
    Admission a(PLACES, SEED);
    std::vector<long> places;
    for (int i = 0; i < PLACES - KEPT_FOR_KNOWN; ++i)
        places.push_back(a.admit("10.1." + std::to_string(i) + ".9", 0).id);
    // A place given back just now: newcomers wait.
    a.release(places[0]);
    ASSERT_FALSE(a.admit("10.1.1.1", 0).waits);
    std::vector<long> turns;
    for (std::size_t i = 0; i < MAX_WAITING_NEWCOMERS; ++i)
        turns.push_back(a.admit("10.7." + std::to_string(i) + ".9", 0).id);
    a.strike("10.7.5.9", 0);
    a.strike("10.7.6.9", 0);
    for (int i = 0; i < PENALTY_STRIKES; ++i)
        a.strike("10.8.0.1", 0);
    EXPECT_EQ(a.admit("10.8.0.1", 0).id, Admission::NONE) << "failing more";
    Admission::Decision d = a.admit("10.8.0.2", 0);
    EXPECT_TRUE(d.waits);
    const std::set<long> failingTurns{turns[5], turns[6]};
    EXPECT_EQ(failingTurns.count(d.bumped), 1u) << "a failing turn";
    const long firstBumped = d.bumped;
    d = a.admit("10.8.0.3", 0);
    EXPECT_EQ(failingTurns.count(d.bumped), 1u);
    EXPECT_NE(d.bumped, firstBumped);
    // 1000 newcomers from fresh addresses at the full line of equals: some
    // are taken in, each for an equal's turn, some refused.
    std::set<long> line(turns.begin(), turns.end());
    line.erase(turns[5]);
    line.erase(turns[6]);
    std::vector<long> lateTurns;
    int taken = 0, refused = 0;
    for (int i = 0; i < 1000; ++i) {
        d = a.admit(std::to_string(20 + i / 200) + "." + std::to_string(i % 200) + ".0.9", 1);
        if (d.id == Admission::NONE) {
            ++refused;
            continue;
        }
        ++taken;
        ASSERT_TRUE(d.waits);
        ASSERT_NE(d.bumped, Admission::NONE);
        lateTurns.push_back(d.id);
    }
    std::fprintf(stderr, "of 1000 newcomers at a full line of equals %d taken in, %d refused\n", taken, refused);
    EXPECT_GT(taken, 100);
    EXPECT_GT(refused, 100);
    EXPECT_EQ(a.waiting(), int(MAX_WAITING_NEWCOMERS));
    // A place given back goes to the best ticket, not to the turn that came
    // first: to latecomers too.
    const std::set<long> late(lateTurns.begin(), lateTurns.end());
    int servedLate = 0;
    for (std::size_t i = 1; i <= 20; ++i) {
        a.release(places[i]);
        const std::vector<Admission::Decision> served = a.serveWaiting(2);
        ASSERT_EQ(served.size(), 1u) << i;
        servedLate += int(late.count(served[0].id));
    }
    EXPECT_GT(servedLate, 0) << "only those who came first were served";
}

// A crowd from fresh addresses that reconnects at once whenever one of its
// handshakes is ended, 10 newcomers a second: no handshake is ended in its
// first YOUNG_PLACE_S seconds, those of equal standing are ended at
// a.drawsPerSecond() a second at most, and one that has held on past that
// ranks behind a fresh address and goes at once.
TEST(Admission, HandshakesOfEqualStandingAreEndedAFewASecond)
{
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    Admission a(PLACES, SEED);
    std::map<long, std::time_t> placedAt;
    for (int i = 0; i < STRANGERS; ++i) {
        const long id = a.admit("10.1." + std::to_string(i) + ".9", 0).id;
        a.setProgress(id, PROGRESS_INITIATED);
        placedAt[id] = 0;
    }
    int crowd = 0, ended = 0, young = 0;
    const auto placed = [&](const Admission::Decision& d, std::time_t t) {
        a.setProgress(d.id, PROGRESS_INITIATED);
        placedAt[d.id] = t;
        if (d.victim == Admission::NONE)
            return;
        ++ended;
        young += t - placedAt.at(d.victim) < YOUNG_PLACE_S;
        placedAt.erase(d.victim);
    };
    for (std::time_t t = 1; t <= 40; ++t) {
        for (int i = 0; i < 10; ++i) {
            const std::string fresh = std::to_string(20 + crowd / 200) + "." + std::to_string(crowd % 200) + ".0.9";
            const Admission::Decision d = a.admit(fresh, t);
            ++crowd;
            ASSERT_NE(d.id, Admission::NONE) << "refused";
            if (!d.waits)
                placed(d, t);
        }
        for (const Admission::Decision& d : a.serveWaiting(t))
            placed(d, t);
        a.expireWaiting(t);
        if (t < YOUNG_PLACE_S) {
            EXPECT_EQ(ended, 0) << t;
        }
        if (t == YOUNG_PLACE_S) {
            EXPECT_EQ(ended, a.drawsPerSecond()) << "equals: the second's draws";
        }
    }
    EXPECT_EQ(young, 0) << "handshakes ended in their first seconds";
    EXPECT_GT(ended, STRANGERS) << "the places turn over";
    EXPECT_EQ(a.total(), STRANGERS);
}

// An address whose handshakes were ended to make room is not counted as
// failing: it is never refused nor made to wait behind clean addresses
// for it. Once ended DROPS_THAT_RANK times lately, its handshakes make
// room first (before a clean one as young), without a draw of the lottery.
TEST(Admission, EndedToMakeRoomIsNoStrike)
{
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    Admission a(PLACES, SEED);
    long user = Admission::NONE;
    std::set<long> live;
    for (int i = 0; i < STRANGERS; ++i) {
        const long id = a.admit("10.1.0." + std::to_string(i), 0).id;
        live.insert(id);
        a.setProgress(id, PROGRESS_INITIATED);
        if (i == 0)
            user = id;
    }
    // The user at 10.1.0.0 is ended to make room for newcomers from fresh
    // addresses, comes back at once and is taken in like anyone.
    std::time_t t = YOUNG_PLACE_S;
    int userDrops = 0;
    for (int i = 0; userDrops < DROPS_THAT_RANK; ++i, ++t) {
        ASSERT_LT(i, 5000) << "the user's place was never chosen";
        const Admission::Decision d = a.admit("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250), t);
        ASSERT_FALSE(d.waits) << i;
        a.release(d.victim);
        live.erase(d.victim);
        live.insert(d.id);
        a.setProgress(d.id, PROGRESS_INITIATED);
        if (d.victim != user)
            continue;
        EXPECT_EQ(a.strikesOf("10.1.0.0", t), 0);
        if (++userDrops == DROPS_THAT_RANK)
            break;
        const Admission::Decision back = a.admit("10.1.0.0", ++t);
        ASSERT_FALSE(back.waits) << "drop " << userDrops;
        a.release(back.victim);
        live.erase(back.victim);
        live.insert(back.id);
        a.setProgress(back.id, PROGRESS_INITIATED);
        user = back.id;
    }
    // Now it ranks behind clean addresses, yet is never refused: with every
    // place busy, it waits beside a clean one, and both take places given
    // back.
    const std::vector<long> busy(live.begin(), live.end());
    for (long id : busy)
        a.setBusy(id, true);
    const Admission::Decision ranked = a.admit("10.1.0.0", t);
    ASSERT_TRUE(ranked.waits);
    const Admission::Decision clean = a.admit("10.3.0.1", t);
    ASSERT_TRUE(clean.waits);
    t += 3;
    EXPECT_TRUE(a.serveWaiting(t).empty());
    a.release(busy[0]);
    a.release(busy[1]);
    const std::vector<Admission::Decision> served = a.serveWaiting(t);
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ((std::set<long>{served[0].id, served[1].id}), (std::set<long>{ranked.id, clean.id}));
    EXPECT_EQ(served[0].victim, Admission::NONE);
    EXPECT_EQ(served[1].victim, Admission::NONE);
    a.setProgress(ranked.id, PROGRESS_INITIATED);
    a.setProgress(clean.id, PROGRESS_INITIATED);
    // Past its first seconds its place is the first to make room for a
    // clean newcomer.
    EXPECT_EQ(a.admit("10.5.0.1", t + YOUNG_PLACE_S).victim, ranked.id);
    EXPECT_EQ(a.strikesOf("10.1.0.0", t), 0);
}

// A crowd of 200 connections holds every place and the whole line, each
// sitting until it is ended and reconnecting at once when refused (no
// strikes, each address dropped now and then at most), from a pool of 500
// addresses or from a fresh address for every connection. What each
// address held, or its network's addresses together, ranks it behind a
// new address of another network, whose newcomer takes a crowd turn's
// place in the line and a crowd handshake's place at once. So does one of
// an office network whose 40 users logged in: logins add nothing.
TEST(Admission, ACrowdFromManyAddressesRanksBehindANewAddress)
{
    const struct {
        const char* crowd;
        std::function<std::string(int)> addressOf;
    } rows[] = {
        {"500 addresses", [](int n) { return "10.1." + std::to_string(n % 500 / 250) + "." + std::to_string(n % 250); }},
        {"a fresh address each",
         [](int n) { return "10." + std::to_string(2 + n / 62500) + "." + std::to_string(n / 250 % 250) + "." +
                            std::to_string(n % 250); }},
    };
    for (const auto& row : rows) {
        Admission a(PLACES, SEED);
        std::set<long> crowdPlaces;
        int next = 0;
        const auto crowdArrives = [&](std::time_t t) {
            const Admission::Decision d = a.admit(row.addressOf(next++), t);
            if (d.id != Admission::NONE && !d.waits) {
                crowdPlaces.insert(d.id);
                a.setProgress(d.id, PROGRESS_INITIATED);
            }
            if (d.victim != Admission::NONE)
                crowdPlaces.erase(d.victim);
        };
        // The office's users log in, one after another.
        for (int i = 1; i <= 40; ++i) {
            const std::string user = "10.5.0." + std::to_string(i);
            const long id = a.admit(user, 0).id;
            ASSERT_NE(id, Admission::NONE) << row.crowd;
            a.setBusy(id, true);
            a.remember("clerk", user);
            a.release(id);
        }
        // 20 s of it: 200 connections, the rest refused and back at once.
        for (std::time_t t = 0; t < 20; ++t) {
            a.expireWaiting(t);
            for (const Admission::Decision& d : a.serveWaiting(t)) {
                crowdPlaces.insert(d.id);
                a.setProgress(d.id, PROGRESS_INITIATED);
                crowdPlaces.erase(d.victim);
            }
            for (int i = 0; i < 2000; ++i)
                crowdArrives(t);
        }
        ASSERT_EQ(a.waiting(), int(MAX_WAITING_NEWCOMERS)) << row.crowd;
        ASSERT_EQ(a.total(), PLACES - KEPT_FOR_KNOWN) << row.crowd;
        const std::string member = row.addressOf(next - 1);
        EXPECT_EQ(a.strikesOf(member, 20), 0) << row.crowd;
        EXPECT_GT(std::max(Admission::levelOf(a.shareOf(member, 20)),
                           Admission::levelOf(a.networkShareOf(member, 20) / NETWORK_SHARE_FACTOR)),
                  0)
            << row.crowd;
        EXPECT_LT(a.networkShareOf("10.5.0.99", 20), 1) << row.crowd << ": the office's logins";
        // New addresses: in the line at once (the first for a crowd turn),
        // then the first place given back beyond the lottery's, before any
        // crowd turn.
        for (const char* newcomer : {"10.9.0.1", "10.5.0.99"}) {
            const Admission::Decision user = a.admit(newcomer, 20);
            if (a.waiting() == int(MAX_WAITING_NEWCOMERS)) {
                EXPECT_NE(user.bumped, Admission::NONE) << row.crowd;
            }
            ASSERT_NE(user.id, Admission::NONE) << row.crowd << ": " << newcomer << " refused";
            ASSERT_TRUE(user.waits) << row.crowd;
            for (int i = 0; i <= a.drawsPerSecond(); ++i) {
                a.release(*crowdPlaces.begin());
                crowdPlaces.erase(crowdPlaces.begin());
            }
            bool placed = false;
            for (const Admission::Decision& d : a.serveWaiting(20)) {
                if (d.id == user.id) {
                    placed = true;
                    EXPECT_EQ(d.victim, Admission::NONE) << row.crowd << ": a place given back";
                } else {
                    crowdPlaces.insert(d.id);
                }
            }
            EXPECT_TRUE(placed) << row.crowd << ": " << newcomer << " waits behind the crowd";
        }
    }
}

// Users retrying beside a crowd of C connections that sit at the login
// question until they are ended (cut at the answer's deadline, or closed
// by the crowd just before the first seconds a place keeps), reconnecting
// at once: with P places for strangers each try of a user gets a place and
// logs in with a chance of at least P / (P + C), whatever the crowd's
// networks and wherever the users are. A crowd about as large as the
// places leaves a line the places' turnover comes round within a turn's
// wait: there every try gets in.
TEST(Admission, EachTryHasItsChanceWhateverTheCrowd)
{
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    const auto spread = [](int n) {
        return "10." + std::to_string(1 + n % 512 / 256) + "." + std::to_string(n % 256) + "." +
               std::to_string(1 + n / 512 % 250);
    };
    const struct {
        const char* crowd;
        std::function<std::string(int)> addressOf;
        std::time_t holds;     // the crowd closes its handshakes after that long; 0: never
        bool usersRankBehind;  // the users' network held much lately
        int size = 200;        // its connections at once
        double atLeast = 0;    // each try's chance; 0: the bound P / (P + C)
        std::time_t typing = 1;  // a user's answer comes that long after its place
        bool newcomers = false;  // each try from an address not seen before
    } rows[] = {
        {"512 networks", spread, 0, false},
        {"512 networks, users' network behind", spread, 0, true},
        {"inside the users' network", [](int n) { return "10.200.0." + std::to_string(20 + n % 230); }, 0, false},
        {"closing just before 15 s", spread, YOUNG_PLACE_S - 1, false},
        {"8 from each network, then the next",
         [](int n) { return "10.3." + std::to_string(n / 8 % 250) + "." + std::to_string(1 + n % 8); }, 0, false},
        {"64 from one network, users typing 8 s from new addresses",
         [](int n) { return "10.4.0." + std::to_string(1 + n % 64); }, 0, false, 64, 1.0, 8, true},
    };
    for (const auto& row : rows) {
        Admission a(PLACES, SEED);
        struct Held {
            std::string address;
            std::time_t since = 0;
        };
        std::map<long, Held> crowd;              // its places
        std::map<long, std::string> crowdTurns;  // its turns in the line
        int next = 0;
        const auto arrive = [&](std::time_t t) {
            const std::string address = row.addressOf(next++);
            const Admission::Decision d = a.admit(address, t);
            ASSERT_NE(d.id, Admission::NONE) << row.crowd << ": the line holds the crowd";
            if (d.waits)
                crowdTurns[d.id] = address;
            else
                crowd[d.id] = Held{address, t};
        };
        if (row.usersRankBehind)
            for (int i = 0; i < 400; ++i) {
                const Admission::Decision d = a.admit("10.200.0." + std::to_string(100 + i % 100), 0);
                a.release(d.id);
                a.leaveLine(d.id);
            }
        for (int i = 0; i < row.size; ++i)
            arrive(0);
        // Two users, each trying again 3 s after a try that found no place.
        struct User {
            std::string address;
            long turn = Admission::NONE, place = Admission::NONE;
            std::time_t next = 30;
            std::time_t placedAt = 0;
        };
        std::vector<User> users{{"10.200.0.1"}, {"10.200.0.2"}};
        int tries = 0, in = 0;
        for (std::time_t t = 1; t < 600; ++t) {
            for (long gone : a.expireWaiting(t)) {
                for (User& u : users)
                    if (u.turn == gone) {
                        u.turn = Admission::NONE;
                        u.next = t + 3;
                    }
                if (crowdTurns.erase(gone))
                    arrive(t);
            }
            // Cut at the answer's deadline, or closed by the crowd itself.
            for (auto it = crowd.begin(); it != crowd.end();) {
                const bool cut = t - it->second.since >= 60;
                const bool closed = row.holds && t - it->second.since >= row.holds;
                if (!cut && !closed) {
                    ++it;
                    continue;
                }
                if (cut)
                    a.strike(it->second.address, t);
                a.release(it->first);
                it = crowd.erase(it);
                arrive(t);
            }
            // A user placed a while ago has answered and logs in.
            for (User& u : users)
                if (u.place != Admission::NONE && t - u.placedAt >= row.typing) {
                    a.setBusy(u.place, true);
                    a.remember("clerk" + u.address, u.address);
                    a.release(u.place);
                    u.place = Admission::NONE;
                    ++in;
                    u.next = t + 3;
                }
            for (User& u : users)
                if (u.turn == Admission::NONE && u.place == Admission::NONE && t >= u.next) {
                    if (row.newcomers)
                        u.address = "10.201." + std::to_string(tries / 250) + "." + std::to_string(1 + tries % 250);
                    ++tries;
                    u.placedAt = t;
                    const Admission::Decision d = a.admit(u.address, t);
                    (d.waits ? u.turn : u.place) = d.id;
                    if (d.victim != Admission::NONE && crowd.erase(d.victim))
                        arrive(t);
                }
            for (const Admission::Decision& d : a.serveWaiting(t)) {
                bool user = false;
                for (User& u : users)
                    if (u.turn == d.id) {
                        u.turn = Admission::NONE;
                        u.place = d.id;
                        u.placedAt = t;
                        user = true;
                    }
                if (auto turn = crowdTurns.find(d.id); !user && turn != crowdTurns.end()) {
                    crowd[d.id] = Held{turn->second, t};
                    crowdTurns.erase(turn);
                }
                if (d.victim == Admission::NONE)
                    continue;
                for (User& u : users)
                    ASSERT_NE(u.place, d.victim) << row.crowd << ": a user's place taken in its first second";
                if (crowd.erase(d.victim))
                    arrive(t);
            }
        }
        // Tries still under way at the end are not counted.
        for (const User& u : users)
            tries -= u.turn != Admission::NONE || u.place != Admission::NONE;
        const double chance = double(in) / tries,
                     bound = row.atLeast ? row.atLeast : double(STRANGERS) / (STRANGERS + row.size);
        std::fprintf(stderr, "%s: %d of %d tries in (%.2f a try; the bound %.2f)\n", row.crowd, in, tries, chance,
                     bound);
        EXPECT_GE(chance, bound) << row.crowd;
    }
}

// One name makes only its latest few addresses known: an account logged in
// from 80 addresses cannot claim the places kept for everyone's.
TEST(Admission, OneNameMakesAFewAddressesKnown)
{
    Admission a(PLACES, SEED);
    a.remember("clerk", "10.0.0.1");
    for (int i = 1; i <= 80; ++i)
        a.remember("mole", "10.5.0." + std::to_string(i));
    int known = 0;
    for (int i = 1; i <= 80; ++i)
        known += a.known("10.5.0." + std::to_string(i));
    EXPECT_EQ(known, KNOWN_ADDRESSES_PER_NAME);
    EXPECT_TRUE(a.known("10.5.0.80"));
    EXPECT_TRUE(a.known("10.0.0.1")) << "another name's address stays known";
    // An address known for two names stays known while one of them keeps it.
    a.remember("clerk", "10.5.0.80");
    for (int i = 81; i <= 90; ++i)
        a.remember("mole", "10.5.0." + std::to_string(i));
    EXPECT_TRUE(a.known("10.5.0.80"));
    EXPECT_FALSE(a.known("10.5.0.79"));
}

// Among handshakes of equal worth the one that makes room is chosen at
// random: a crowd cannot arrange which of them goes (nor that its own
// stay) by the order it connects in.
TEST(Admission, AmongEqualsTheVictimIsChosenAtRandom)
{
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    std::set<long> victims;
    for (int round = 0; round < 20; ++round) {
        Admission a(PLACES, SEED + std::uint64_t(round));
        std::vector<long> places;
        for (int i = 0; i < STRANGERS; ++i)
            places.push_back(a.admit("10.1.0." + std::to_string(i), 0).id);
        // One has come further: never taken while the others are there.
        a.setProgress(places[5], PROGRESS_INITIATED);
        const Admission::Decision d = a.admit("10.2.0.1", YOUNG_PLACE_S);
        ASSERT_NE(d.victim, Admission::NONE);
        EXPECT_NE(d.victim, places[5]);
        victims.insert(d.victim);
    }
    EXPECT_GE(victims.size(), 5u) << "the same few were chosen in 20 tries of 47 equals";
}

// An account's addresses hold only KNOWN_PLACES_PER_NAME of the places kept
// for known addresses; more of its handshakes are strangers' (and compete
// with them), so the kept places stay open to other names.
TEST(Admission, OneNamesAddressesHoldAFewKeptPlaces)
{
    constexpr int STRANGERS = PLACES - KEPT_FOR_KNOWN;
    Admission a(PLACES, SEED);
    a.remember("clerk", "10.0.0.1");
    for (int i = 1; i <= KNOWN_ADDRESSES_PER_NAME; ++i)
        a.remember("mole", "10.5.0." + std::to_string(i));
    std::time_t t = 0;
    for (int i = 0; i < STRANGERS; ++i)
        ASSERT_NE(a.admit("10.1." + std::to_string(i) + ".9", t).id, Admission::NONE);
    int moles = 0;
    for (int i = 0; i < KNOWN_ADDRESSES_PER_NAME * MAX_UNAUTHENTICATED_PER_ADDRESS; ++i) {
        const std::string mole = "10.5.0." + std::to_string(1 + i % KNOWN_ADDRESSES_PER_NAME);
        const Admission::Decision d = a.admit(mole, t);
        moles += d.id != Admission::NONE && !d.waits;
        if (d.victim != Admission::NONE)
            a.release(d.victim);
    }
    EXPECT_EQ(moles, KNOWN_PLACES_PER_NAME) << "the strangers' places are full and none holds more than one";
    for (int i = 0; i < KNOWN_PLACES_PER_NAME; ++i) {
        const Admission::Decision d = a.admit("10.0.0.1", t);
        ASSERT_NE(d.id, Admission::NONE) << i;
        EXPECT_EQ(d.victim, Admission::NONE) << i << ": a kept place was free";
    }
    EXPECT_TRUE(a.admit("10.0.0.1", t).waits) << "clerk's kept places are taken";
    // Another name of the same address has kept places of its own.
    a.remember("typist", "10.0.0.1");
    const Admission::Decision d = a.admit("10.0.0.1", t);
    ASSERT_NE(d.id, Admission::NONE);
    EXPECT_EQ(d.victim, Admission::NONE);
}

TEST(SessionStore, KeepsTheNewestSessions)
{
    SessionStore s;
    for (std::size_t i = 0; i < MAX_SESSIONS + 10; ++i)
        s.add(std::string(8, 'x') + std::to_string(i), "u" + std::to_string(i));
    EXPECT_EQ(s.size(), MAX_SESSIONS);
    std::string user;
    EXPECT_FALSE(s.find(std::string(8, 'x') + "0", user));
    ASSERT_TRUE(s.find(std::string(8, 'x') + std::to_string(MAX_SESSIONS + 9), user));
    EXPECT_EQ(user, "u" + std::to_string(MAX_SESSIONS + 9));
    EXPECT_TRUE(s.remove(std::string(8, 'x') + "20"));
    EXPECT_FALSE(s.find(std::string(8, 'x') + "20", user));
}

std::string encryptedAnswer(const std::string& user, const std::string& sealed, std::uint8_t result = 1)
{
    std::string p(9 + user.size() + sealed.size(), '\0');
    auto* at = reinterpret_cast<std::uint8_t*>(p.data());
    at[0] = result;
    zq::writeBigEndian32(at + 1, std::uint32_t(user.size()));
    std::memcpy(at + 5, user.data(), user.size());
    zq::writeBigEndian32(at + 5 + user.size(), std::uint32_t(sealed.size()));
    std::memcpy(at + 9 + user.size(), sealed.data(), sealed.size());
    return p;
}

TEST(EncryptedAnswer, OpensUnderTheKeyOnlyAndChecksEveryLength)
{
    const std::string key(32, '\x11'), other(32, '\x22');
    std::string sealed;
    ASSERT_TRUE(zq::encryptLoginPassword("s3cret", key, sealed));
    EXPECT_EQ(sealed.size(), 32u) << "vector and one block";
    std::string again;
    ASSERT_TRUE(zq::encryptLoginPassword("s3cret", key, again));
    EXPECT_NE(sealed, again) << "a fresh vector each time";

    auto read = [](const std::string& payload, const std::string& k, PlainCredentials& c) {
        return readEncryptedAnswer(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), k, c);
    };
    PlainCredentials c;
    ASSERT_TRUE(read(encryptedAnswer("clerk", sealed), key, c));
    EXPECT_EQ(c.user, "clerk");
    EXPECT_EQ(c.password, "s3cret");
    EXPECT_TRUE(c.confirmed);

    std::string longest;
    ASSERT_TRUE(zq::encryptLoginPassword(std::string(zq::MAX_PASSWORD_LENGTH, 'p'), key, longest));
    std::string tooLong;
    ASSERT_TRUE(zq::encryptLoginPassword(std::string(zq::MAX_PASSWORD_LENGTH + 1, 'p'), key, tooLong));
    std::string withZero;
    ASSERT_TRUE(zq::encryptLoginPassword(std::string("a\0b", 3), key, withZero));
    std::string lengthPastEnd = encryptedAnswer("clerk", sealed);
    zq::writeBigEndian32(reinterpret_cast<std::uint8_t*>(lengthPastEnd.data()) + 1, 0xFFFFFFF0u);
    const struct {
        const char* what;
        std::string payload;
        std::string key;
        bool ok;
    } cases[] = {
        {"the longest password", encryptedAnswer("clerk", longest), key, true},
        {"a cancel without a password", encryptedAnswer("clerk", "", 0), key, true},
        {"another key", encryptedAnswer("clerk", sealed), other, false},
        {"a password longer than the field", encryptedAnswer("clerk", tooLong), key, false},
        {"a zero byte in the password", encryptedAnswer("clerk", withZero), key, false},
        {"cut short", encryptedAnswer("clerk", sealed).substr(0, 20), key, false},
        {"a byte too many", encryptedAnswer("clerk", sealed) + "x", key, false},
        {"a user length past the end", lengthPastEnd, key, false},
        {"a colon in the user name", encryptedAnswer("a:b", sealed), key, false},
        {"a result byte of 2", encryptedAnswer("clerk", sealed, 2), key, false},
        {"no whole block", encryptedAnswer("clerk", sealed.substr(0, 31)), key, false},
    };
    for (const auto& t : cases) {
        PlainCredentials r;
        EXPECT_EQ(read(t.payload, t.key, r), t.ok) << t.what;
    }
}

TEST(ListenerKeyFile, MustBeTheOwnersOnlyAndHoldTheWholeKey)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zq-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "zqlistener.key").string();
    const struct {
        const char* what;
        std::string text;
        mode_t mode;
        bool ok;
    } cases[] = {
        {"64 digits, owner only", std::string(64, 'a') + "\n", 0600, true},
        {"readable by the group", std::string(64, 'a'), 0640, false},
        {"63 digits", std::string(63, 'a'), 0600, false},
        {"not hexadecimal", std::string(63, 'a') + "g", 0600, false},
    };
    for (const auto& t : cases) {
        std::filesystem::remove(path);
        std::ofstream(path) << t.text;
        ::chmod(path.c_str(), t.mode);
        std::string key, error;
        EXPECT_EQ(zq::readListenerKeyFile(path, key, error), t.ok) << t.what << ": " << error;
        EXPECT_EQ(key.size(), t.ok ? 32u : 0u) << t.what;
    }
    std::string key, error;
    EXPECT_FALSE(zq::readListenerKeyFile((dir / "none").string(), key, error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zqlistener
