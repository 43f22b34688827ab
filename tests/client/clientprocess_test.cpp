// Commands on the terminal's machine: CLIENTSHELL_CALL with its result,
// the main frame hidden while a command runs, the keys that end a command
// or are used up meanwhile, the command-shell key over the network and the
// PDF viewer, all through the shared launcher.
#include "terminal_fixture.h"

#include "zqs/client/clientprocess.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/print/printframework.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/launcher.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <wx/frame.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zq::testing {
namespace {

using namespace zq::client;
namespace fs = std::filesystem;

// Each test gets an empty folder of its own and a live main window before it runs. The folder name
// carries the process id, so test processes running side by side don't share files, and it is
// cleared on the way in as well as out, in case a run that died left one behind.
class ClientProcessTest : public TerminalLibraryTest {
protected:
    void SetUp() override
    {
        TerminalLibraryTest::SetUp();
        dir = fs::temp_directory_path() / ("zq-clientproc-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        MainWindowCall request;
        request.caption = "Shell";
        sendMainWindow(request);
        pumpFor(200);
    }
    void TearDown() override
    {
        // The tests install hooks that queue keys or count frames, so a hook left in place would
        // act on whatever pumps events next. This runs even when a test stops at a failed ASSERT.
        host().pendingEventsPump = nullptr;
        host().remoteMode = 0;
        fs::remove_all(dir);
        TerminalLibraryTest::TearDown();
    }

    // Plays the host's side of one call and returns the first argument of the reply. The reply is
    // looked for as soon as hostSends returns, so the command has to be finished by then. Without
    // a reply the test is marked failed and -99 only fills the return value.
    int clientShell(const std::string& command, int flags, int limit = NO_TIME_LIMIT)
    {
        // The loop below takes the first CLIENTSHELL_RET it meets, so a reply left from an earlier
        // call would be mistaken for this one's.
        recordingHost().sent.clear();
        hostSends(CLIENTSHELL_CALL, {remoteInt(0), remoteText(command.c_str()), remoteInt(flags), remoteInt(limit)});
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == CLIENTSHELL_RET)
                return p.args.intAt(0);
        ADD_FAILURE() << "no CLIENTSHELL_RET";
        return -99;
    }

    // A program on PATH that writes its arguments, one a line, into a file.
    std::string recorder(const std::string& name)
    {
        const fs::path script = dir / name;
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete before it is made executable and started.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << (dir / (name + ".args")).string()
                              << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }
    std::string arguments(const std::string& name)
    {
        const fs::path file = dir / (name + ".args");
        // The tests don't wait for the recorder to finish, so its file is polled for. Existence
        // alone is not enough: the shell creates the file empty when it sets up the redirection,
        // before the first echo.
        e2e::waitFor([&] { return fs::exists(file) && fs::file_size(file) > 0; }, std::chrono::seconds(10));
        return e2e::readFile(file);
    }

    fs::path dir;
};

TEST_F(ClientProcessTest, ClientShellRunsTheCommandAndReturnsItsResult)
{
    EXPECT_EQ(clientShell("exit 0", 0), 0);
    EXPECT_EQ(clientShell("exit 3", 0), 0);
    // The same command gave 0 above: a command's exit code counts only when this flag asks for it.
    EXPECT_EQ(clientShell("exit 3", SHELL_EXIT_CODE_ERROR), ERR_SHELL_RETURN_VALUE);
    EXPECT_EQ(clientShell("sleep 30", 0, 1), ERR_SHELL_TIMEOUT);
    EXPECT_NE(clientShell("zq-no-such-program", SHELL_DIRECT), 0);
    // From the client's current directory.
    ASSERT_EQ(setClientDirectory(dir.c_str(), nullptr), 0);
    EXPECT_EQ(clientShell("pwd > here.txt", 0), 0);
    // The temporary path may lead through symbolic links, so the expected side is resolved before
    // comparing.
    EXPECT_EQ(e2e::firstLine(e2e::readFile(dir / "here.txt")), fs::canonical(dir).string());
}

TEST_F(ClientProcessTest, TheFrameIsHiddenOnlyWhileACommandAsksForIt)
{
    // The hook captures nothing and can reach only static variables. They outlive the test body,
    // hence the explicit zeroing for a repeated run.
    static int hiddenSeen = 0, shownSeen = 0;
    hiddenSeen = shownSeen = 0;
    host().pendingEventsPump = [] {
        if (wxFrame* f = mainTerminalWindow())
            ++(f->IsShown() ? shownSeen : hiddenSeen);
    };
    EXPECT_EQ(clientShell("sleep 0.5", CLIENT_PROCESS_HIDE_FRAME), 0);
    // This also proves that the hook ran at all; without it, a shownSeen of 0 would hold just as
    // well if no events had been pumped.
    EXPECT_GT(hiddenSeen, 0);
    EXPECT_EQ(shownSeen, 0);
    ASSERT_NE(mainTerminalWindow(), nullptr);
    EXPECT_TRUE(mainTerminalWindow()->IsShown());

    hiddenSeen = shownSeen = 0;
    EXPECT_EQ(clientShell("sleep 0.3", 0), 0);
    EXPECT_EQ(hiddenSeen, 0);
    EXPECT_GT(shownSeen, 0);

    EXPECT_EQ(clientShell("sleep 0.3", CLIENT_PROCESS_MINIMIZE_FRAME), 0);
    // A window manager restores the frame when it gets to it.
    for (int i = 0; i < 20 && mainTerminalWindow()->IsIconized(); ++i)
        pumpFor(100);
    EXPECT_FALSE(mainTerminalWindow()->IsIconized());
    EXPECT_TRUE(mainTerminalWindow()->IsShown());
}

TEST_F(ClientProcessTest, TheAttentionKeyEndsTheCommandAndOtherKeysAreUsedUp)
{
    static int pumps = 0;
    static int key = 0;
    pumps = 0;
    key = KEY_ATTENTION_BREAK;
    host().pendingEventsPump = [] {
        // The key is queued exactly once, at the third pump, so it is not already waiting when the
        // command is sent.
        if (++pumps == 3)
            enqueueKeyCode(key);
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clientShell("sleep 30", 0), ERR_ATTENTION);
    // Well under the 30 seconds of the sleep, so the command was cut short and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // Restarting the count arms the same hook again; it reads key afresh and now queues
    // KEY_WAKE_UP.
    pumps = 0;
    key = KEY_WAKE_UP;
    EXPECT_EQ(clientShell("sleep 30", 0), ERR_DEBUGGER_BREAK);

    // Ordinary keys typed meanwhile are read and dropped.
    pumps = 0;
    key = 'x';
    host().pendingEventsPump = [] {
        ++pumps;
        if (pumps <= 3)
            enqueueKeyCode(key);
    };
    EXPECT_EQ(clientShell("sleep 1", 0), 0);
    // Unhooked first, so that the request below can't be handed an x queued by its own pumping.
    host().pendingEventsPump = nullptr;
    EXPECT_EQ(keyboardRequest(1, -1), KEY_NONE);
}

// Over the network the key starts the user's shell here, in a terminal
// window of its own.
TEST_F(ClientProcessTest, TheShellKeyStartsTheUsersShellInATerminalWindow)
{
    recorder("x-terminal-emulator");
    // The text is copied because setenv may invalidate the pointer getenv returned.
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
    setShellCommandPath("/bin/zq-user-shell");
    host().remoteMode = 1;
    enqueueKeyCode(KEY_COMMAND_SHELL);
    enqueueKeyCode('y');
    // The shell key was queued first, yet the request returns y: the key is acted on inside the
    // request and not delivered to the caller.
    EXPECT_EQ(keyboardRequest(1, -1), 'y');
    // The shell's path travels as command text for /bin/sh -c. It need not exist, since the
    // recorder found first on PATH only notes its arguments.
    EXPECT_EQ(arguments("x-terminal-emulator"), "-e\n/bin/sh\n-c\n/bin/zq-user-shell\n");
    ::setenv("PATH", savedPath.c_str(), 1);
    host().remoteMode = 0;

    ::setenv("SHELL", "/bin/zsh-of-the-user", 1);
    EXPECT_EQ(userShell(), "/bin/zsh-of-the-user");
    ::unsetenv("SHELL");
    EXPECT_EQ(userShell(), "/bin/sh");
}

TEST_F(ClientProcessTest, ThePdfViewerGetsTheFileAsOneWord)
{
    const std::string viewer = recorder("viewer");
    // The viewer setting is split at blanks into a program and its options, while the blanks and
    // the apostrophe in the file name must survive as one argument.
    startPdfViewer(viewer + " --page 2", "/tmp/a report's copy.pdf");
    EXPECT_EQ(arguments("viewer"), "--page\n2\n/tmp/a report's copy.pdf\n");
}

} // namespace
} // namespace zq::testing
