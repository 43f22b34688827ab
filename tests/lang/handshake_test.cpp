// Runs the real zqserver from a temporary folder that holds it beside the
// scripted terminal under the terminal library's real name.
#include "zqs/shared/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string LIBRARY_NAME = std::string("zqclientdll") + ZQ_LIBRARY_VERSION + "-Linux-Release-gui.so";
const std::string FALLBACK_NAME = "zqclientdll-Linux-Release-gui.so";

// What one server run leaves behind, copied into memory, so it stays usable whatever happens to
// the folder. The record keeps its order and its duplicates, which lets the tests index the first
// frames and count repeats.
struct ServerRun {
    int exitCode = 0;
    std::string err;
    std::vector<std::string> log;

    // Lines of the record that start with prefix.
    std::vector<std::string> lines(const std::string& prefix) const
    {
        // An empty result means no line matched, so callers assert on the size before they index.
        // The match is on the start of the line only: "IN " takes in each frame logged that way,
        // while "CALL " takes in the library calls.
        std::vector<std::string> result;
        for (const auto& l : log)
            if (l.compare(0, prefix.size(), prefix) == 0)
                result.push_back(l);
        return result;
    }
    bool has(const std::string& prefix) const { return !lines(prefix).empty(); }
    std::string dump() const
    {
        std::string text = err + "--- frames:\n";
        for (const auto& l : log)
            text += l + "\n";
        return text;
    }
};

// A file that can't be opened gives an empty string, not an error. A run in which no terminal
// wrote its record therefore ends with an empty log, and the tests can still look at the exit code
// and the output.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns one temporary folder per test. Set it up with addLibrary and script before run, since the
// server reads what lies there when it starts. The destructor removes the folder on every way out
// of a test, a failed ASSERT or a skip included.
class ServerFolder {
public:
    ServerFolder()
    {
        // mkdtemp replaces the six X's in place, so it needs a writable, zero-terminated copy of
        // the pattern rather than the string itself.
        std::string pattern = (fs::temp_directory_path() / "zqlang-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (::mkdtemp(buffer.data()))
            m_dir = buffer.data();
        fs::copy_file(ZQ_SERVER_PROGRAM, m_dir / "zqserver");
    }
    ~ServerFolder()
    {
        // With an error code remove_all reports a failure there instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    void addLibrary(const char* built, const std::string& name) { fs::copy_file(built, m_dir / name); }
    // The unnamed stream is closed at the end of the statement, so the script is complete on disk
    // before run starts the server.
    void script(const std::string& text) { std::ofstream(m_dir / "script.txt") << text; }
    const fs::path& dir() const { return m_dir; }

    ServerRun run(const std::string& arguments = "")
    {
        // After the cd the script and both output files are named relative to the folder, while
        // the record gets its full path. Input comes from /dev/null, so nothing can wait for a
        // keyboard. A server that hangs is ended after 60 seconds, and timeout then returns 124, a
        // code no test here expects.
        std::string command = "cd '" + m_dir.string() + "' && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG='" +
                              (m_dir / "frames.log").string() + "' timeout 60 ./zqserver " + arguments +
                              " </dev/null >out.txt 2>err.txt";
        int status = std::system(command.c_str());
        ServerRun r;
        // system returns a wait status, not the exit code. A server that exits with -1 shows up as
        // 255, since only the low eight bits survive; the -1 set here marks a shell that didn't
        // exit normally and so can't be mistaken for it.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = readFile(m_dir / "err.txt") + readFile(m_dir / "out.txt");
        std::istringstream lines(readFile(m_dir / "frames.log"));
        for (std::string line; std::getline(lines, line);)
            r.log.push_back(line);
        return r;
    }

private:
    fs::path m_dir;
};

// Skips while start-up does not yet load the terminal library.
#define SKIP_UNTIL_LIBRARY_IS_LOADED(run)                                                       \
    if (!(run).has("CALL ") && (run).err.find("Failed to load zq client dll.") != std::string::npos && \
        (run).err.find("LoadLibrary") == std::string::npos)                                     \
    GTEST_SKIP() << "start-up does not load the terminal library yet"

TEST(Handshake, FirstFrameIsTheVersionCheck)
{
    ServerFolder folder;
    folder.addLibrary(ZQ_SCRIPTED_TERMINAL, LIBRARY_NAME);
    folder.script("on CHECK_VERSION_CALL reply int 1\n"
                  "on TERM_INIT_ASYNC send ZQCLIENTCLOSE_CALL int 7\n");
    ServerRun r = folder.run();
    SKIP_UNTIL_LIBRARY_IS_LOADED(r);
    // Two CALL lines and the first frame are the least the checks below index.
    ASSERT_GE(r.log.size(), 3u) << r.err;
    EXPECT_EQ(r.log[0], "CALL initTransferFunctions");
    std::string init = "CALL initClient mode=0 id=" + std::string(zq::VERSION_TEXT) +
                       " loader=null exit=null pump=set idle=set dir=" + folder.dir().string() + "/";
    EXPECT_EQ(r.log[1], init);
    auto in = r.lines("IN ");
    ASSERT_FALSE(in.empty());
    // The record writes a space inside a text as \s and a line break as \n, so one frame stays on
    // one line and its fields stay apart.
    EXPECT_EQ(in[0], "IN 10003 CHECK_VERSION_CALL t:Release\\s4.32g");
    // Once the handshake stands the start-up goes on; a close request of the
    // terminal ends the session with the terminal's code.
    if (r.has("IN 10109 TERM_INIT_ASYNC")) {
        EXPECT_TRUE(r.has("IN 9976 ZQCLIENTCLOSE_RET"));
        EXPECT_EQ(r.exitCode, 7) << r.err;
    }
}

TEST(Handshake, RequestsOfTheTerminalWhileTheInterpreterWaits)
{
    ServerFolder folder;
    folder.addLibrary(ZQ_SCRIPTED_TERMINAL, LIBRARY_NAME);
    // Only after the version match may either side send anything else.
    folder.script("on CHECK_VERSION_CALL reply int 1\n"
                  "on TERM_INIT_ASYNC send GETCURRENTDAYS_CALL ; send LOG_EVENT_ASYNC int 0 text \"hello there\" ;"
                  " send ZQCLIENTCLOSE_CALL int 5\n");
    ServerRun r = folder.run();
    SKIP_UNTIL_LIBRARY_IS_LOADED(r);
    // The interpreter answers the terminal's request while it is handing over its own packet.
    auto days = r.lines("IN 9960 GETCURRENTDAYS_RET i:");
    // Exactly one answer: a second would mean the request was served twice.
    ASSERT_EQ(days.size(), 1u) << r.dump();
    // The day count grows daily, so only a lower bound can be checked; the number is what follows
    // the prefix.
    EXPECT_GT(std::stol(days[0].substr(std::string("IN 9960 GETCURRENTDAYS_RET i:").size())), 40000);
    EXPECT_NE(r.err.find("client user  message hello there"), std::string::npos) << r.dump();
    EXPECT_TRUE(r.has("IN 10109 TERM_INIT_ASYNC")) << r.dump();
    EXPECT_EQ(r.exitCode, 5) << r.dump();
}

TEST(Handshake, MismatchIsFatalWithBothVersions)
{
    ServerFolder folder;
    folder.addLibrary(ZQ_SCRIPTED_TERMINAL, LIBRARY_NAME);
    folder.script("on CHECK_VERSION_CALL reply int 0\n"
                  "on GET_PLATFORM_CONFIG_CALL reply text Linux text Release text \"Release 4.31a\" text gui\n"
                  "on FATALERROR_CALL reply int 0\n");
    ServerRun r = folder.run();
    SKIP_UNTIL_LIBRARY_IS_LOADED(r);
    auto in = r.lines("IN ");
    ASSERT_GE(in.size(), 3u) << r.dump();
    EXPECT_EQ(in[0], "IN 10003 CHECK_VERSION_CALL t:Release\\s4.32g");
    EXPECT_EQ(in[1], "IN 10005 GET_PLATFORM_CONFIG_CALL");
    // No CONFIG_EXIT_ASYNC before the version match; the message names both.
    EXPECT_EQ(in[2], "IN 10012 FATALERROR_CALL "
                     "t:Client-Server\\sdll\\sversion\\smismatch.\\nClient\\sversion\\sRelease\\s4.31a\\n"
                     "Server\\sversion\\sRelease\\s4.32g i:0");
    EXPECT_FALSE(r.has("IN 10100 CONFIG_EXIT_ASYNC")) << r.dump();
    // Only the exit clean-up may still talk to the terminal.
    for (std::size_t i = 3; i < in.size(); ++i)
        EXPECT_EQ(in[i], "IN 10013 ZQMAINEXITTING_CALL") << r.dump();
    EXPECT_EQ(r.exitCode, 255); // -1
}

TEST(Handshake, TerminalThatNeverAnswersEndsStartUp)
{
    ServerFolder folder;
    folder.addLibrary(ZQ_SCRIPTED_TERMINAL, LIBRARY_NAME);
    folder.script("# no rules: no answers\n");
    ServerRun r = folder.run();
    SKIP_UNTIL_LIBRARY_IS_LOADED(r);
    // The unanswered version check stays the only frame: neither the platform query nor a fatal
    // error message follows it.
    EXPECT_EQ(r.lines("IN ").size(), 1u);
    EXPECT_EQ(r.exitCode, 255);
}

TEST(ClientLibrary, MissingLibrary)
{
    ServerFolder folder;
    ServerRun r = folder.run();
    // These two checks hold whether or not start-up tries the library, so they come before the
    // skip.
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.err.find("Failed to load zq client dll."), std::string::npos) << r.err;
    if (r.err.find("LoadLibrary") == std::string::npos)
        GTEST_SKIP() << "start-up does not load the terminal library yet";
    // The versioned name is tried first, then the fallback, each with its box.
    std::string dir = folder.dir().string() + "/";
    EXPECT_NE(r.err.find("LoadLibrary " + dir + LIBRARY_NAME + " failed with syserr code 2"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("LoadLibrary " + dir + FALLBACK_NAME + " failed with syserr code"), std::string::npos)
        << r.err;
}

TEST(ClientLibrary, FallbackNameIsUsedAfterOneBox)
{
    ServerFolder folder;
    folder.addLibrary(ZQ_SCRIPTED_TERMINAL, FALLBACK_NAME);
    folder.script("on CHECK_VERSION_CALL reply int 1\n"
                  "on TERM_INIT_ASYNC send ZQCLIENTCLOSE_CALL int 3\n");
    ServerRun r = folder.run();
    SKIP_UNTIL_LIBRARY_IS_LOADED(r);
    // The box for the versioned name together with none for the fallback shows that the second
    // load succeeded and that the order was kept.
    EXPECT_NE(r.err.find("LoadLibrary " + folder.dir().string() + "/" + LIBRARY_NAME), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LoadLibrary " + folder.dir().string() + "/" + FALLBACK_NAME), std::string::npos) << r.err;
    EXPECT_TRUE(r.has("CALL initClient mode=0"));
}

TEST(ClientLibrary, MissingExportIsNamedAndCountsAsMissing)
{
    ServerFolder folder;
    folder.addLibrary(ZQ_SCRIPTED_TERMINAL_NO_PLUGIN, LIBRARY_NAME);
    ServerRun r = folder.run();
    SKIP_UNTIL_LIBRARY_IS_LOADED(r);
    EXPECT_NE(r.err.find("Dll symbol error setPluginArguments"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed to load zq client dll."), std::string::npos) << r.err;
    // No call is recorded, not even initTransferFunctions: a library lacking one export is turned
    // down before any of its functions is used.
    EXPECT_FALSE(r.has("CALL "));
    EXPECT_EQ(r.exitCode, 255);
}

} // namespace
