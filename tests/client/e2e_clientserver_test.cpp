// Client/server sessions over loopback: the real zqlistener, the real
// zqclient with the real terminal library on the virtual display, and the
// zqserver the listener starts for it.
#include "tests/client/clientserver_site.h"
#include "tests/client/screen_grab.h"
#include "zqs/windows/initwx.h"

#include <wx/image.h>

#include <gtest/gtest.h>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

class ClientServerEndToEnd : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        const std::string failed = open("cs", marker(10, "ran.txt") + "30 PRINT \"over the link\"\n");
        ASSERT_EQ(failed, "");
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "processes:\n%s\n", run("ps -ef | grep -E 'bin/zq(server|client)$' | grep -v grep").c_str());
        close(HasFailure());
    }
};

TEST_F(ClientServerEndToEnd, TheListenerSpeaksOnlyModernTls)
{
    const std::string modern =
        run("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -brief 2>&1");
    EXPECT_TRUE(modern.find("Protocol version: TLSv1.3") != std::string::npos ||
                modern.find("Protocol version: TLSv1.2") != std::string::npos)
        << modern;
    const std::string old = run("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' -brief 2>&1");
    EXPECT_EQ(old.find("CONNECTION ESTABLISHED"), std::string::npos) << old;
}

TEST_F(ClientServerEndToEnd, AWrongPasswordIsRefusedAndTheRightOneRunsAProgram)
{
    startClient(site.cert);
    ASSERT_TRUE(enterPassword("wrong")) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return listenerLog().find("failed login for user " + user) != std::string::npos; }, 30s))
        << diagnostics();

    // Asked again, with the refusal in red above the fields.
    Geometry again;
    ASSERT_TRUE(waitFor([&] { return visibleWindows(CREDENTIALS_TITLE).size() == 1; }, 30s)) << diagnostics();
    settled();
    again = visibleWindows(CREDENTIALS_TITLE).front();
    const std::vector<std::uint8_t> rgb = zq::testing::grabScreenRgb(again.x, again.y, again.width, again.height / 3);
    int red = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        red += rgb[i] > 180 && rgb[i + 1] < 80 && rgb[i + 2] < 80;
    EXPECT_GT(red, 20) << "the refusal is shown in red";
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    EXPECT_TRUE(endedCleanly()) << "the terminal's TLS close reached the interpreter" << diagnostics();
    const std::string log = listenerLog();
    EXPECT_NE(log.find("user " + user + " logged in"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1:"), std::string::npos) << "failed logins name the peer";
}

// After a wrong password the credentials dialog says how many tries are
// left before the listener ends the login; the first dialog says nothing.
TEST_F(ClientServerEndToEnd, TheCredentialsDialogShowsTheAttemptsLeft)
{
    ASSERT_TRUE(zq::initGuiLibrary());
    // The lines as a dialog's label draws them, read before the terminal starts.
    const std::vector<std::pair<std::string, LabelInk>> lines{
        {"3 attempts left", labelInk("3 attempts left")},
        {"2 attempts left", labelInk("2 attempts left")},
        {"1 attempt left", labelInk("1 attempt left")},
    };
    for (const auto& [text, ink] : lines)
        ASSERT_GT(ink.width, 0) << text;
    // The line the dialog shows ("" for none), read once it has settled.
    auto shownLine = [&](int round) {
        std::vector<Geometry> shown;
        if (!waitFor([&] { return (shown = visibleWindows(CREDENTIALS_TITLE)).size() == 1; }, 30s))
            return std::string("no dialog");
        settled();
        const wxImage shot = grabScreen(visibleWindows(CREDENTIALS_TITLE).front());
        shot.SaveFile(artifact("e2e_attempts_left_" + std::to_string(round) + ".png"), wxBITMAP_TYPE_PNG);
        std::string found;
        for (const auto& [text, ink] : lines)
            if (showsInk(shot, ink))
                found += (found.empty() ? "" : ", ") + text;
        return found;
    };
    startClient(site.cert);
    EXPECT_EQ(shownLine(0), "") << "nothing before a wrong password";
    const struct {
        const char* password;
        const char* then;
    } rounds[] = {{"wrong", "2 attempts left"}, {"wrong again", "1 attempt left"}};
    auto failedLogins = [&] {
        const std::string log = listenerLog(), text = "failed login for user " + user;
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    int failures = 0;
    for (const auto& r : rounds) {
        ASSERT_TRUE(enterPassword(r.password)) << diagnostics();
        ++failures;
        ASSERT_TRUE(waitFor([&] { return failedLogins() == failures; }, 60s))
            << diagnostics();
        EXPECT_EQ(shownLine(failures), r.then) << "see " << artifact("e2e_attempts_left_" + std::to_string(failures) + ".png");
    }
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// When the listener ends a login it says why, and the terminal's error
// report shows those words, not the end of the TLS session: after the
// third wrong password, and, once five wrong passwords locked the name out
// from this address, at the next try with the right one, for how long.
TEST_F(ClientServerEndToEnd, ALockedOutUserIsToldWhyAndForHowLong)
{
    ASSERT_TRUE(zq::initGuiLibrary());
    constexpr const char* ERROR_TITLE = "^Error connecting to server$";
    // The error report wraps its message at 330 pixels.
    const struct {
        const char* said;
        std::vector<const char*> passwords;
    } rounds[] = {
        {"The user name or password is incorrect. No attempts are left: the connection is closed.",
         {"wrong 1", "wrong 2", "wrong 3"}},
        {"Too many failed logins: try again in 15 minutes.", {"wrong 4", "wrong 5", SITE_PASSWORD}},
    };
    const LabelInk bare = labelInk("Network error", 330);
    int round = 0;
    for (const auto& r : rounds) {
        const LabelInk ink = labelInk(r.said, 330);
        ASSERT_GT(ink.width, 0) << r.said;
        startClient(site.cert);
        // Each answer checked (or refused for the lock-out) before the next is typed.
        const auto answered = [&] {
            const std::string log = listenerLog();
            int n = 0;
            for (const std::string& text : {"failed login for user " + user, std::string("refused during its lock-out")})
                for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                    ++n;
            return n;
        };
        for (const char* password : r.passwords) {
            const int before = answered();
            ASSERT_TRUE(enterPassword(password)) << password << diagnostics();
            ASSERT_TRUE(waitFor([&] { return answered() > before; }, 60s)) << password << diagnostics();
        }
        std::vector<Geometry> report;
        ASSERT_TRUE(waitFor([&] { return !(report = visibleWindows(ERROR_TITLE)).empty(); }, 60s)) << diagnostics();
        std::this_thread::sleep_for(700ms);
        const wxImage shot = grabScreen(visibleWindows(ERROR_TITLE).front());
        const std::string picture = artifact("e2e_locked_out_" + std::to_string(++round) + ".png");
        shot.SaveFile(picture, wxBITMAP_TYPE_PNG);
        EXPECT_TRUE(showsInk(shot, ink)) << r.said << ": see " << picture;
        EXPECT_FALSE(showsInk(shot, bare)) << "the end of TLS shown: see " << picture;
        pointAt(report.front());
        std::this_thread::sleep_for(300ms);
        run("xdotool key Return");
        EXPECT_EQ(endedWith(client, 30s), 255) << diagnostics();
    }
    EXPECT_NE(listenerLog().find("refused during its lock-out"), std::string::npos) << diagnostics();
    EXPECT_FALSE(fs::exists(dir / "app" / "ran.txt")) << "no session during the lock-out";
}

TEST_F(ClientServerEndToEnd, ACertificateThatIsNotTheInstallationsIsRefused)
{
    const auto other = zq::testing::makeCertificate(dir / "other", "zqserver");
    startClient(other.cert);
    std::vector<Geometry> report;
    ASSERT_TRUE(waitFor([&] { return !(report = visibleWindows("^Error connecting to server$")).empty(); }, 60s))
        << diagnostics();
    EXPECT_TRUE(visibleWindows(CREDENTIALS_TITLE).empty()) << "no password is asked of an unverified server";
    EXPECT_TRUE(waitFor([&] { return listenerLog().find("TLS handshake failed") != std::string::npos; }, 20s))
        << diagnostics();
    settled();
    pointAt(report.front());
    settled();
    run("xdotool key Return");
    EXPECT_EQ(endedWith(client, 20s), 255) << diagnostics();
    EXPECT_NE(listenerLog().find("unknown ca"), std::string::npos) << "the terminal names the reason" << diagnostics();
}

} // namespace

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

class ClientServerSession : public ::testing::Test, protected ListenerSite {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
};

// The console over the link: lines typed at READY reach the interpreter, are
// stored and run, and the session ends with SYSTEM.
TEST_F(ClientServerSession, LinesTypedAtReadyRunOverTheLink)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    ASSERT_EQ(open("ready", "1 REM\n"), "");
    std::ofstream(dir / "app" / "run.prc") << "LOAD prog.txt SOURCE\n";
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    std::vector<Geometry> frames;
    ASSERT_TRUE(waitFor([&] { return !(frames = visibleWindows(TERMINAL_TITLE_PATTERN)).empty(); }, 60s))
        << diagnostics();
    settled();
    pointAt(frames.front());
    settled();
    ASSERT_TRUE(typeAndRunSumProgram()) << readFile(dir / "app" / "typed.txt") << diagnostics();
    typeLine("SYSTEM");
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    EXPECT_TRUE(endedCleanly()) << "the terminal's TLS close reached the interpreter" << diagnostics();
}

// RETRY and CONTINUE typed at READY after a typed statement failed answer
// 211 over the link too, and the session goes on to its end.
TEST_F(ClientServerSession, RetryAndContinueAfterATypedStatementFailedAnswer211)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    ASSERT_EQ(open("retry", "1 REM\n"), "");
    std::ofstream(dir / "app" / "run.prc") << "LOAD prog.txt SOURCE\n";
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    std::vector<Geometry> frames;
    ASSERT_TRUE(waitFor([&] { return !(frames = visibleWindows(TERMINAL_TITLE_PATTERN)).empty(); }, 60s))
        << diagnostics();
    settled();
    pointAt(frames.front());
    settled();
    for (const std::string& line : retryAfterTypedErrorLines()) {
        typeLine(line);
        settled();
    }
    ASSERT_TRUE(waitFor([&] { return answersOf211(readFile(appDir() / "answers.txt")) >= 0; }, 60s))
        << "READY did not go on" << diagnostics();
    EXPECT_EQ(answersOf211(readFile(appDir() / "answers.txt")), 3) << readFile(appDir() / "answers.txt");
    typeLine("SYSTEM");
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// Without a password file the listener asks PAM: a password the machine's
// accounts do not accept is refused, with PAM's reason in the log.
TEST_F(ClientServerSession, PamRefusesAPasswordTheMachineDoesNotKnow)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    ASSERT_EQ(open("pam", marker(10, "ran.txt")), "");
    stopProcess(listener);
    std::string config = readFile(dir / "zqlistener.conf");
    const std::size_t at = config.find("PASSWORD_FILE=");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, config.find('\n', at) - at, "PAM_SERVICE=zq-test-no-such-service");
    std::ofstream(dir / "zqlistener.conf") << config;
    listener = spawnIn(dir, {bin + "/zqlistener", "-f", (dir / "zqlistener.conf").string()}, dir / "listener.out");
    ASSERT_TRUE(waitFor([&] { return accepts(port); }, 20s)) << diagnostics();

    startClient(site.cert);
    ASSERT_TRUE(enterPassword("not-the-password-" + std::to_string(::getpid()))) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return listenerLog().find("failed login for user " + user + " (") != std::string::npos; },
                        60s))
        << diagnostics();
    EXPECT_FALSE(fs::exists(dir / "app" / "ran.txt"));
}

// The keep-alive count DEBUG INTERNAL MESSAGES wrote into a file (both
// directions), -1 when it is not there.
int keepAlivesListed(const fs::path& file)
{
    const std::string text = readFile(file);
    const std::string label = " KEEP_ALIVE_ASYNC calls";
    const std::size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// A SORT that runs longer than the silence limit (3 s here, both ends)
// keeps its session: between the sort's steps the interpreter sends a
// keep-alive after 2 quiet seconds and reads the terminal's. Its copy-active
// notice does not carry the sort: a batched notification, it reaches the
// terminal only with the first keep-alive.
TEST_F(ClientServerSession, ASortLongerThanTheSilenceLimitKeepsTheSession)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    constexpr int SILENCE_SECONDS = 3;
    constexpr int RECORDS = 15000000; // outlasts the limit on a quiet machine too
    ASSERT_EQ(open("sort",
                   "10 OPEN #1: \"NAME=d.dat,RECL=18,NEW\", INTERNAL, OUTPUT\n20 FOR I = 1 TO " +
                       std::to_string(RECORDS) + "\n30 WRITE #1, USING 90: STR$(INT(RND * 1E9)), I\n40 NEXT I\n"
                       "50 CLOSE #1:\n90 FORM C 10, N 8\n" + marker(100, "made.txt"),
                   "CLIENT_SERVER RECONNECT_AFTER=" + std::to_string(SILENCE_SECONDS) +
                       " RECONNECT_TIME=60\nMAX_SORT_MEMORY 2 MB\n"),
              "");
    std::ofstream(dir / "app" / "ctl.txt") << "FILE d.dat,,,r.out,,,,,R,N,REPLACE\nMASK 1,10,C,A\n";
    std::ofstream(dir / "app" / "done.txt") << marker(10, "sorted.txt");
    std::ofstream(dir / "app" / "run.prc") << "LOAD prog.txt SOURCE\nRUN\nDEBUG INTERNAL MESSAGES >before.txt\n"
                                              "SORT ctl.txt -N\nDEBUG INTERNAL MESSAGES >after.txt\n"
                                              "LOAD done.txt SOURCE\nRUN\nSYSTEM\n";
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor(
        [&] {
            return fs::exists(dir / "app" / "sorted.txt") ||
                   readFile(dir / "app" / "session.log").find("procedure stops") != std::string::npos;
        },
        600s))
        << diagnostics();
    ASSERT_TRUE(fs::exists(dir / "app" / "sorted.txt")) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();

    const double sortSeconds = writtenAt("after.txt") - writtenAt("before.txt");
    EXPECT_GT(sortSeconds, SILENCE_SECONDS) << "the sort must outlast the silence limit to show anything";
    EXPECT_EQ(fs::file_size(dir / "app" / "r.out"), fs::file_size(dir / "app" / "d.dat")) << diagnostics();
    EXPECT_EQ(readFile(dir / "app" / "session.log").find("Reconnected to the terminal."), std::string::npos)
        << diagnostics();
    EXPECT_EQ(listenerLog().find("terminal handed back to its interpreter"), std::string::npos) << diagnostics();
    // A keep-alive each way at least every 2 s of the sort.
    const int during = keepAlivesListed(dir / "app" / "after.txt") - keepAlivesListed(dir / "app" / "before.txt");
    EXPECT_GE(during, static_cast<int>(sortSeconds / 2.0)) << sortSeconds << " s" << diagnostics();
}

// A box or dialog of the terminal's left open past the silence limit (5 s
// here, both ends) keeps its session: the terminal's keep-alives go on
// while the box runs its own event loop, so the interpreter, waiting for
// the answer, does not take the quiet for a lost link. The user answers
// long after, and the program goes on with that answer.
TEST_F(ClientServerSession, ABoxLeftOpenPastTheSilenceLimitKeepsTheSession)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    constexpr int SILENCE_SECONDS = 5;
    struct Box {
        const char* kind;
        const char* statement; // its outcome goes into A$
        const char* title;
        const char* key;
        const char* outcome;
    } const boxes[] = {
        {"message box", "LET A$ = STR$(MSGBOX(\"Ship the order?\", \"Question\", \"YN\", \"QST\"))", "^Question$",
         "Return", "2"},
        {"file dialog", "OPEN #1: \"NAME=OPEN:@:*.txt\", DISPLAY, INPUT IOERR 30", "^Open$", "Escape", "622"},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.kind);
        ASSERT_EQ(open("box",
                       "5 LET A$ = \"none\"\n10 " + std::string(box.statement) + "\n20 GOTO 40\n30 LET A$ = STR$(ERR)\n"
                       "40 OPEN #2: \"NAME=answer.txt,REPLACE\", DISPLAY, OUTPUT\n50 PRINT #2: A$\n60 CLOSE #2\n" +
                           marker(70, "ran.txt"),
                       "CLIENT_SERVER RECONNECT_AFTER=" + std::to_string(SILENCE_SECONDS) + " RECONNECT_TIME=60\n"),
                  "");
        startClient(site.cert);
        ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
        ASSERT_TRUE(waitFor([&] { return !visibleWindowsOf(client, box.title).empty(); }, 60s))
            << "no " << box.kind << diagnostics();
        // Nothing more happens: the box outlasts twice the link's silence.
        std::this_thread::sleep_for(std::chrono::seconds(2 * SILENCE_SECONDS));
        ASSERT_FALSE(visibleWindowsOf(client, box.title).empty()) << "the " << box.kind << " went" << diagnostics();
        activateWindow(client, box.title);
        settled();
        run(std::string("xdotool key ") + box.key);
        ASSERT_TRUE(waitFor([&] { return fs::exists(appDir() / "ran.txt"); }, 60s)) << diagnostics();
        EXPECT_EQ(firstLine(readFile(appDir() / "answer.txt")), box.outcome) << diagnostics();
        EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
        const std::string log = readFile(appDir() / "session.log");
        EXPECT_EQ(log.find("No data from the terminal"), std::string::npos) << diagnostics();
        EXPECT_EQ(log.find("Reconnected to the terminal."), std::string::npos) << diagnostics();
        close(HasFailure());
        if (HasFailure())
            return;
    }
}

// SYSTEM LOGOFF ends the session at the listener as well (message 22).
TEST_F(ClientServerSession, SystemLogoffTellsTheListener)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    ASSERT_EQ(open("lo", marker(10, "ran.txt")), "");
    std::ofstream(dir / "app" / "run.prc") << "LOAD prog.txt SOURCE\nRUN\nSYSTEM LOGOFF\n";
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return listenerLog().find("logoff of session ") != std::string::npos; }, 20s))
        << diagnostics();
    EXPECT_TRUE(endedCleanly()) << "the log-off comes first, then the TLS close" << diagnostics();
}

// Closing the terminal's window at READY ends the session as on a
// stand-alone terminal: the interpreter ends, and zqclient with it at once
// (it was waiting for the line typed at READY when the close came).
TEST_F(ClientServerSession, ClosingTheWindowAtReadyEndsTheTerminal)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    if (!windowManagerRuns())
        GTEST_SKIP() << "the window manager closes the window";
    ASSERT_EQ(open("close", "1 REM\n"), "");
    std::ofstream(dir / "app" / "run.prc") << "LOAD prog.txt SOURCE\n";
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return !visibleWindowsOf(client, TERMINAL_TITLE_PATTERN).empty(); }, 60s))
        << diagnostics();
    settled();
    activateWindow(client, TERMINAL_TITLE_PATTERN);
    settled();
    // A program typed and run proves the session waits at READY again.
    ASSERT_TRUE(typeAndRunSumProgram()) << diagnostics();
    const pid_t server = serverPid();
    ASSERT_GT(server, 0) << diagnostics();
    settled();
    activateWindow(client, TERMINAL_TITLE_PATTERN);
    run("xdotool key alt+F4");
    EXPECT_EQ(endedWith(client, 30s), 0) << "zqclient ends with the session" << diagnostics();
    EXPECT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 30s)) << diagnostics();
    EXPECT_TRUE(endedCleanly()) << diagnostics();
}

// The name typed at login is the session's login name, in the terminal's
// fields configuration too: an interpreter started without the name on its
// command line (a site's start script in SERVER= that drops it) reads it
// from the terminal, and a program shows it (LOGIN_NAME$).
TEST_F(ClientServerSession, TheLoginNameReachesTheProgramThroughTheTerminal)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    ASSERT_EQ(open("name", "10 OPEN #1: \"NAME=name.txt,REPLACE\", DISPLAY, OUTPUT\n"
                           "20 PRINT #1: \"[\" & LOGIN_NAME$ & \"]\"\n30 CLOSE #1\n" + marker(40, "ran.txt")),
              "");
    const fs::path script = dir / "start-zqserver";
    std::ofstream(script) << "#!/bin/sh\n"
                             "for a; do shift; case \"$a\" in @*) ;; *) set -- \"$@\" \"$a\" ;; esac; done\n"
                             "exec '" << bin << "/zqserver' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    addUser("clerk", "clerk-secret");
    ASSERT_TRUE(restartListener("SERVER=" + script.string() + "\n")) << diagnostics();
    startClient(site.cert);
    ASSERT_TRUE(enterCredentials("clerk", "clerk-secret")) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(firstLine(readFile(dir / "app" / "name.txt")), "[clerk]") << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// A listener that gives session ids, titles the credentials dialog and
// writes a line above its fields: the first login stores the id the
// listener asked for; a second terminal start with that id is offered the
// user name of that session (message 6), so the password alone logs in.
// Every login also carries the attempts left (message 14).
TEST_F(ClientServerSession, ASessionIdIsKeptAndItsUserOfferedAgain)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    ASSERT_EQ(open("sid", marker(10, "ran.txt")), "");
    addUser("clerk", "clerk-secret");
    ASSERT_TRUE(restartListener("SESSION_IDS=1\nLOGIN_TITLE=Acme Login\nLOGIN_MESSAGE=Staff only\n")) << diagnostics();
    const char* title = "^Acme Login$";

    startClient(site.cert);
    ASSERT_TRUE(enterCredentials("clerk", "clerk-secret", title)) << "the dialog has the listener's title" << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    const std::string log = listenerLog();
    const std::size_t at = log.find("new session ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string id = log.substr(at + 12, 32);
    EXPECT_NE(log.find("new session " + id + " for user clerk"), std::string::npos) << log;
    EXPECT_NE(id, std::string(32, '0'));
    const std::string stored = run("grep -rh 'sessionId' '" + (dir / "client" / "config").string() + "'");
    EXPECT_NE(stored.find(id), std::string::npos) << "the terminal keeps the id it sent: " << stored;

    fs::remove(dir / "app" / "ran.txt");
    startClient(site.cert);
    ASSERT_TRUE(enterPassword("clerk-secret", nullptr, title)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    const std::string after = listenerLog();
    EXPECT_NE(after.find("a terminal of session " + id + " returns"), std::string::npos) << after;
    int logins = 0;
    for (std::size_t p = after.find("user clerk logged in"); p != std::string::npos;
         p = after.find("user clerk logged in", p + 1))
        ++logins;
    EXPECT_EQ(logins, 2) << after;
    EXPECT_EQ(after.find("failed login"), std::string::npos) << "the offered user name was used" << after;
}

// The listener asks for the password under the installation's key
// (message 17): a terminal with the same key file logs in; one whose key
// file others may read refuses to use it and sends no password.
TEST_F(ClientServerSession, TheEncryptedPasswordUsesTheInstallationsKeyFile)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    ASSERT_EQ(open("key", marker(10, "ran.txt")), "");
    const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    std::ofstream(dir / "zqlistener.key") << key;
    fs::permissions(dir / "zqlistener.key", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(restartListener("PASSWORD_KEY=" + (dir / "zqlistener.key").string() + "\n")) << diagnostics();

    std::ofstream(dir / "client" / "zqlistener.key") << key;
    fs::permissions(dir / "client" / "zqlistener.key", fs::perms::owner_read | fs::perms::owner_write);
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    EXPECT_NE(listenerLog().find("user " + user + " logged in (encrypted password)"), std::string::npos)
        << diagnostics();

    fs::remove(dir / "app" / "ran.txt");
    fs::permissions(dir / "client" / "zqlistener.key", fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    std::vector<Geometry> report;
    ASSERT_TRUE(waitFor([&] { return !(report = visibleWindows("^(Error connecting to server|Veltrane!)$")).empty(); }, 60s))
        << diagnostics();
    settled();
    pointAt(report.front());
    settled();
    run("xdotool key Return");
    EXPECT_EQ(endedWith(client, 20s), 255) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return listenerLog().find("no valid login answer") != std::string::npos; }, 20s))
        << diagnostics();
    EXPECT_FALSE(fs::exists(dir / "app" / "ran.txt"));
}

} // namespace
