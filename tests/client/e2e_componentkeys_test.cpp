// Keys typed at once through the fields of an input with a hosted component
// among them, round after round in one session: stand-alone (zqserver, or
// zqcombined under ZQ_E2E_PROGRAM) and client/server (zqclient logged in
// through zqlistener). xdotool sends each burst without a pause between
// the keys, so the terminal moves the focus while the keys are still
// arriving: every key must reach the field it was typed for, in order,
// however the keys fall against the terminal's waits.
#include "clientserver_site.h"
#include "e2e_fields_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zq::testing {
namespace {

using namespace fieldsession;
using e2e::activateWindow;
using e2e::ListenerSite;
using e2e::openMainFrame;
using e2e::pointAt;
using e2e::readFile;
using e2e::SITE_PASSWORD;
using e2e::TERMINAL_TITLE_PATTERN;
using e2e::visibleWindowsOf;
using e2e::windowManagerRuns;

// One kind of round: where the input starts (CURFLD), the component
// between the two text fields, the keys, and what the program reads back.
struct Burst {
    const char* name;
    int rounds;
    int startField;      // 1 or 3
    const char* fields;  // the field specification of the INPUT FIELDS
    const char* array;   // the component's array
    const char* keys;    // for xdotool key
    const char* expected;
};

constexpr const char* CALENDAR_INPUT = "22,40,C 10;2,5,COMP 10/30;22,60,C 10";

const Burst BURSTS[] = {
    // Out of the calendar with Tab: e and f reach the field after it.
    {"tab through the calendar", 60, 1, CALENDAR_INPUT, "Q$", "a b Tab Tab e f Return", "ab|ef|Date=2026-03-02"},
    // A component that takes no keys of its own.
    {"tab through the gauge", 20, 1, "22,40,C 10;14,5,COMP 2/40;22,60,C 10", "G$", "a b Tab Tab e f Return",
     "ab|ef|Date=2026-03-02"},
    // Back through the calendar with Shift+Tab from the last field.
    {"shift+tab through the calendar", 20, 3, CALENDAR_INPUT, "Q$", "e f shift+Tab shift+Tab a b Return",
     "ab|ef|Date=2026-03-02"},
    // Keys for the calendar itself, typed before it has the focus: two
    // days on, then out of it.
    {"keys for the calendar", 20, 1, CALENDAR_INPUT, "Q$", "a b Tab Right Right Tab e f Return",
     "ab|ef|Date=2026-03-04"},
};

int totalRounds()
{
    int n = 0;
    for (const Burst& b : BURSTS)
        n += b.rounds;
    return n;
}

// The program: a calendar and a gauge, then each round an input over the
// bursts' fields; a file ready<round> once the round's input is next, and
// a line per round: round, the two text fields and the calendar's date.
std::string program()
{
    std::ostringstream p;
    p << "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
         "10 DIM N$(1)*20, P$(1)*40, Q$(1)*40, GN$(1)*10, GP$(1)*20, G$(1)*20, T$*10, U$*10, S$*40\n"
         "20 LET N$(1)=\"Calendar\" : LET P$(1)=\"Date=2026-03-02\"\n"
         "30 PRINT FIELDS \"2,5,COMP 10/30\": MAT N$, MAT P$\n"
         "40 LET GN$(1)=\"Gauge\" : LET GP$(1)=\"Value=50\"\n"
         "50 PRINT FIELDS \"14,5,COMP 2/40\": MAT GN$, MAT GP$\n"
         "60 OPEN #8: \"NAME=rounds.txt,REPLACE\", DISPLAY, OUTPUT\n"
         "70 LET R=0\n";
    int line = 100;
    for (const Burst& b : BURSTS) {
        p << line << " FOR I=1 TO " << b.rounds << "\n"
          << line + 1 << " LET R=R+1 : LET T$=\"\" : LET U$=\"\"\n"
          << line + 2 << " LET S$=SET$(\"2,5\", \"Date=2026-03-02\") : LET Q$(1)=\"Date=2026-03-02\"\n"
          << line + 3 << " LET G$(1)=\"Value=50\"\n"
          << line + 4 << " OPEN #9: \"NAME=ready\" & STR$(R) & \",REPLACE\", DISPLAY, OUTPUT\n"
          << line + 5 << " CLOSE #9\n";
        if (b.startField != 1)
            p << line + 6 << " LET X=CURFLD(" << b.startField << ")\n";
        p << line + 7 << " INPUT FIELDS \"" << b.fields << "\": T$, MAT " << b.array << ", U$\n"
          << line + 8 << " PRINT #8: STR$(R) & \" \" & RTRM$(T$) & \"|\" & RTRM$(U$) & \"|\" & Q$(1)\n"
          << line + 9 << " NEXT I\n";
        line += 100;
    }
    p << line << " CLOSE #8\n" << marker(line + 10, "done") << line + 20 << " SYSTEM\n";
    return p.str();
}

// The rounds against a session whose program runs: each burst once the
// round's input is next. exists tells whether the program wrote a file;
// the answer lists the rounds that read other than expected.
template <class Exists, class Read>
std::string typeRounds(Exists exists, Read read)
{
    int round = 0;
    for (const Burst& b : BURSTS)
        for (int i = 0; i < b.rounds; ++i) {
            ++round;
            if (!waitFor([&] { return exists("ready" + std::to_string(round)); }, 30s))
                return "round " + std::to_string(round) + " did not come";
            // The input comes up a moment after the file.
            e2e::settled();
            run(std::string("xdotool key --delay 0 ") + b.keys);
        }
    if (!waitFor([&] { return exists("done"); }, 60s))
        return "the program did not end";
    const std::vector<std::string> got = e2e::lines(read("rounds.txt"));
    std::string wrong;
    round = 0;
    for (const Burst& b : BURSTS)
        for (int i = 0; i < b.rounds; ++i) {
            ++round;
            const std::string want = std::to_string(round) + " " + b.expected;
            const std::string line = std::size_t(round) <= got.size() ? got[std::size_t(round) - 1] : "(none)";
            if (line != want)
                wrong += std::string(b.name) + ": " + line + " (not " + want + ")\n";
        }
    return wrong;
}

class ComponentKeys : public SessionTest<int> {
protected:
    std::string tag() const override { return "e2e-componentkeys"; }
};

TEST_F(ComponentKeys, StandAlone)
{
    if (!m_session)
        return;
    startProgram("GUI ON\n", program());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("ready1")) << m_session->log();
    m_session->pointAtFrame();
    EXPECT_EQ(typeRounds([&](const std::string& name) { return m_session->exists(name); },
                         [&](const std::string& name) { return m_session->read(name); }),
              "")
        << "of " << totalRounds() << " rounds";
}

class ComponentKeysClientServer : public ::testing::Test, protected ListenerSite {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
};

TEST_F(ComponentKeysClientServer, ThroughTheListener)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(open("e2e-componentkeys-cs", program(), "GUI ON\n"), "");
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    Geometry frame;
    ASSERT_EQ(openMainFrame([&] { return visibleWindowsOf(client, TERMINAL_TITLE_PATTERN); }, {}, frame, 50ms), "")
        << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ready1"); }, 60s)) << diagnostics();
    e2e::settled();
    if (windowManagerRuns())
        activateWindow(client, TERMINAL_TITLE_PATTERN);
    pointAt(frame);
    e2e::settled();
    EXPECT_EQ(typeRounds([&](const std::string& name) { return fs::exists(dir / "app" / name); },
                         [&](const std::string& name) { return readFile(dir / "app" / name); }),
              "")
        << "of " << totalRounds() << " rounds";
}

} // namespace
} // namespace zq::testing
