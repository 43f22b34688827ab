/*
 * Checks the client's small helpers by calling them directly and comparing exact results, with
 * weight on the limits: full buffers, missing variables, refused values. Several helpers depend on
 * state that outlives a test, namely environment variables, the application name and the recorded
 * terminal session. The tests that touch it therefore set it up first, through EnvGuard,
 * resetApplicationName or resetTerminal. The semaphore test alone needs a second thread, and the
 * log test reads its results from the packets the recording host collected.
 */
#include "terminal_fixture.h"

#include "zqs/client/clientutils.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/syserr.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace zq::testing {
namespace {

using namespace zq::client;

TEST(BuildIdentity, Texts)
{
    const char* a = getVersionText();
    EXPECT_STREQ(a, "Release 4.32g");
    EXPECT_EQ(getVersionText(), a);  // one static buffer
    EXPECT_EQ(getListenerVersionNumber(), 23);
    EXPECT_STREQ(getBuildConfiguration(), "Release");
}

TEST(ClientUtils, PathSeparator)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string(511, 'a'), std::string(511, 'a')},
        {std::string(510, 'a'), std::string(510, 'a') + "/"},
        {"/tmp/", "/tmp/"},
        {"/tmp", "/tmp/"},
    };
    // The buffer holds 512 bytes with the terminator. At 510 characters the separator still fits
    // (510 + 1 + 1 = 512); at 511 there is no room and the text stays as it was. A separator
    // already present is not doubled.
    for (const Case& c : cases) {
        char buffer[512];
        std::strcpy(buffer, c.in.c_str());
        appendPathSeparator(buffer);
        EXPECT_EQ(buffer, c.out);
    }
}

// Restores environment variables on scope exit.
struct EnvGuard {
    // Values are copied, since later setenv calls may overwrite what getenv points to. Names are
    // kept as bare pointers and must outlive the guard, which string literals do.
    explicit EnvGuard(std::initializer_list<const char*> names)
    {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            saved.push_back({n, v ? std::string(v) : std::string(), v != nullptr});
        }
    }
    ~EnvGuard()
    {
        for (auto& s : saved) {
            if (s.had)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
    }
    struct Saved {
        const char* name;
        std::string value;
        // Tells a variable that was unset from one set to empty text, so that the destructor
        // removes the first and restores the second.
        bool had;
    };
    std::vector<Saved> saved;
};

TEST(ClientUtils, LocalDataFolder)
{
    // Taken before the first change, so both variables come back however the test ends.
    EnvGuard guard{"XDG_DATA_HOME", "HOME"};
    char out[512];
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(getLocalAppDataFolder(out, sizeof out), 904);

    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(getLocalAppDataFolder(out, sizeof out), 0);
    EXPECT_STREQ(out, "/home/someone/.local/share/RQT/");
    EXPECT_EQ(getLocalAppDataFolder(out, 10), 4129);

    ::setenv("XDG_DATA_HOME", "/data", 1);
    // HOME is still set here, so this also shows that XDG_DATA_HOME takes precedence.
    EXPECT_EQ(appendToLocalAppDataFolder("new.so", out, sizeof out), 0);
    EXPECT_STREQ(out, "/data/RQT/new.so");
    // "/data/RQT/new.so" is 16 characters and needs 17 bytes with its terminator, so a capacity of
    // 16 is one short.
    EXPECT_EQ(appendToLocalAppDataFolder("new.so", out, 16), 4129);
}

TEST(ClientUtils, FileTimes)
{
    // File times count units of 100 nanoseconds from 1601, and this value is the start of 1970.
    // The 1.5 seconds below therefore add 15000000 units.
    EXPECT_EQ(fileTimeToSeconds(116444736000000000ULL), 0.0);
    EXPECT_EQ(secondsToFileTime(1.5), 116444736000000000ULL + 15000000ULL);
    EXPECT_DOUBLE_EQ(fileTimeToSeconds(secondsToFileTime(1700000000.25)), 1700000000.25);
    // Subtracting the 1970 offset in unsigned arithmetic would wrap to a huge positive number
    // here.
    EXPECT_LT(fileTimeToSeconds(0), 0.0);  // before 1970 stays negative
}

TEST(ClientUtils, TextHelpers)
{
    // An array and not a pointer to a literal, because the helpers change the text in place. The
    // blank inside the text must survive the trimming.
    char t[] = "Ab c \t\r\n";
    trimTrailingBlanks(t);
    EXPECT_STREQ(t, "Ab c");
    EXPECT_EQ(upperCaseText(t), 4);
    EXPECT_STREQ(t, "AB C");
    EXPECT_EQ(lowerCaseText(t), 4);
    EXPECT_STREQ(t, "ab c");
}

TEST(ClientUtils, ApplicationTitleIsTheInterpretersNameOrOurs)
{
    resetApplicationName();
    EXPECT_EQ(getApplicationTitle(), "Veltrane!");
    EXPECT_EQ(setApplicationName("Order Entry"), 0);
    EXPECT_EQ(getApplicationTitle(), "Order Entry");
    // Too long: refused, the name in force stays.
    EXPECT_EQ(setApplicationName(std::string(101, 'N').c_str()), 4129);
    EXPECT_EQ(getApplicationTitle(), "Order Entry");
    EXPECT_EQ(setApplicationName(std::string(100, 'N').c_str()), 0);
    EXPECT_EQ(getApplicationTitle(), std::string(100, 'N'));
    // No name: ours again.
    EXPECT_EQ(setApplicationName(""), 0);
    EXPECT_EQ(getApplicationTitle(), "Veltrane!");
}

TEST(ClientUtils, SemaphoreCountsToOneAtMost)
{
    zqSemaphore s;
    s.release();
    s.release();  // stays at 1
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
    // The thread takes the single count, raises passes to 1 and then blocks in its second wait.
    // Had both releases counted, it would reach 2 without further help.
    ASSERT_EQ(startThread(
                  [](void* p) {
                      auto* st = static_cast<std::pair<zqSemaphore*, std::atomic<int>*>*>(p);
                      st->first->wait();
                      ++*st->second;
                      st->first->wait();
                      ++*st->second;
                  },
                  new std::pair<zqSemaphore*, std::atomic<int>*>(&s, &passes)),
              0);
    for (int i = 0; i < 200 && passes < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Nothing more happens: a second pass would have come by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passes.load(), 1);  // the second release did not count
    // This lets the thread finish; it works through pointers to s and passes, which live in this
    // function's frame.
    s.release();
    for (int i = 0; i < 200 && passes < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(passes.load(), 2);
    (void)stop;
}

TEST(ClientLog, LinesAreCutSentByLevelAndKeepTheError)
{
    resetTerminal();
    client::transport().clientLogLevel = 5;
    setLanguageError(4152);
    // Remembered before any logging, so the check further down shows that writing a log line
    // leaves the pending error alone.
    const std::uint32_t slot = lastErrorSlot();
    logEvent(6, "above the client level");
    EXPECT_TRUE(recordingHost().sent.empty());
    // Longer than a log line may be: of the 6000 characters 4999 are sent.
    const std::string big(6000, 'x');
    logEvent(5, "%s", big.c_str());
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].code, LOG_EVENT_ASYNC);
    EXPECT_EQ(recordingHost().sent[0].args.intAt(0), 5);
    EXPECT_EQ(recordingHost().sent[0].text(1).size(), 4999u);
    EXPECT_EQ(lastErrorSlot(), slot);

    // Nothing goes before the version match.
    resetTerminal(false);
    logEvent(0, "early");
    EXPECT_TRUE(recordingHost().sent.empty());
    EXPECT_TRUE(recordingHost().exitCodes.empty());
}

TEST(ClientUtils, LibraryLoadingReportsFailures)
{
    resetTerminal();
    EXPECT_EQ(loadLibraryReporting("/nonexistent/libnothing.so", false), nullptr);
    void* libm = loadLibraryReporting("libm.so.6", false);
    ASSERT_NE(libm, nullptr);
    EXPECT_EQ(getProcAddressReporting(libm, "no_such_symbol_here", false), nullptr);
    EXPECT_NE(getProcAddressReporting(libm, "cos", false), nullptr);
}

} // namespace
} // namespace zq::testing

TEST(ClientUtils, NumberIntoCountedBuffer)
{
    zq::NumberSettings settings;
    struct Case {
        double number;
        int capacity;
        int result;
        const char* text;
    };
    // The capacity limits the text: "1.25" needs four characters, so 3 gives 58. A null text marks
    // a case where only the result is checked.
    const Case cases[] = {
        {12.5, 10, 0, "12.5"},
        {-3, 10, 0, "-3"},
        {1.25, 3, 58, nullptr},
        {1e40, 40, 2, nullptr},
    };
    for (const Case& c : cases) {
        std::uint8_t buffer[64] = {};
        EXPECT_EQ(zq::client::formatNumberToBuffer(c.number, buffer, c.capacity, settings), c.result) << c.number;
        if (c.text) {
            std::uint32_t length = 0;
            // The record starts with a four-byte length and the characters follow at offset 4, so
            // the text is rebuilt from that length and no terminator is relied on.
            std::memcpy(&length, buffer, sizeof length);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 4), length), c.text);
        }
    }
    char small[4];
    // As with snprintf, the result is the full length of 5, although only three characters and the
    // terminator fit into four bytes.
    EXPECT_EQ(zq::client::formatText(small, sizeof small, "%d", 12345), 5);
    EXPECT_STREQ(small, "123");
}
