// The terminal library update end to end: the real zqlistener starts the
// real zqserver for a zqclient whose library reports another release; the
// interpreter sends the library beside it over a slowed loopback proxy, and
// the launcher executes itself again to run the updated library on the same
// connection. Unsigned libraries are refused; signed ones take over, and
// the program runs to its end; Cancel in the update dialog ends the
// terminal with -1; a reconnect through the listener mid-run loses nothing.
#include "tests/client/clientserver_site.h"
#include "tests/client/screen_grab.h"
#include "tests/client/tcp_proxy.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <sstream>
#include <sys/stat.h>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

constexpr const char* LIBRARY = "zqclientdll432r-Linux-Release-gui.so";
constexpr const char* UPDATE_TITLE = "^Updating Veltrane! component$";
constexpr int LINES = 40;
// Slow enough for the library to take several seconds, so that the update
// dialog shows and its gauge is seen to grow.
constexpr std::uint64_t SLOW_LINE_BYTES_PER_SECOND = 1500000;

// The numbered lines; halfway the interpreter drops the link and meets the
// terminal again through the listener.
std::string program() { return numberedLinesProgram(LINES, "0.05", "EXECUTE \"DEBUG INTERNAL RECONNECT\""); }

std::vector<std::string> expectedLines() { return numberedLines(LINES); }

unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

unsigned long inodeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// "path inode" of the first mapping of path in a /proc/<pid>/maps text.
std::string mappedFile(const std::string& maps, const std::string& path)
{
    std::istringstream in(maps);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0)
            continue;
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode;
        fields >> range >> permissions >> offset >> device >> inode;
        return path + " " + inode;
    }
    return "";
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Pixels of the gauge's fill: clearly blue.
int bluePixels(const std::vector<std::uint8_t>& rgb)
{
    int n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += rgb[i + 2] > 150 && rgb[i + 2] > rgb[i] + 60 && rgb[i + 2] > rgb[i + 1] + 30;
    return n;
}

class ClientLibraryUpdate : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        ASSERT_TRUE(fs::exists(fs::path(ZQ_OTHER_RELEASE_DIR) / LIBRARY)) << "the library of another release";
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\ninterpreter's standard error:\n%s\n", diagnostics().c_str(),
                         readFile(dir / "listener.out").c_str());
        proxy.reset();
        // The interpreter of a session the test ended would wait for its
        // terminal until its reconnect time.
        if (const pid_t pid = serverPid(); pid > 0)
            ::kill(pid, SIGTERM);
        close(HasFailure());
        if (!serverDir.empty() && !HasFailure())
            fs::remove_all(serverDir);
    }

    // The site, with an interpreter of its own beside this release's library
    // (signed with the site's key when asked), behind a proxy.
    void openSite(bool signedLibrary, std::uint64_t rate)
    {
        serverDir = fs::temp_directory_path() / ("zq-upd-server-" + std::to_string(::getpid()));
        fs::remove_all(serverDir);
        fs::create_directories(serverDir);
        server = (serverDir / "zqserver").string();
        ASSERT_EQ(open("upd", program(), "CLIENT_SERVER RECONNECT_AFTER=20 RECONNECT_TIME=20\n"), "");
        fs::copy_file(fs::path(bin) / "zqserver", server);
        fs::copy_file(fs::path(bin) / LIBRARY, serverDir / LIBRARY);
        if (signedLibrary) {
            ASSERT_TRUE(sign(serverDir / LIBRARY));
        }
        proxy = std::make_unique<TcpProxy>(port);
        proxy->setRate(rate);
        setTerminalPort(proxy->port());
        updates = dir / "client" / "data" / "RQT" / "updates";
    }
    // The command the README gives the installation.
    bool sign(const fs::path& file) const
    {
        return std::system(("openssl dgst -sha256 -sign '" + site.key + "' -out '" + file.string() + ".sig' '" +
                            file.string() + "'")
                               .c_str()) == 0;
    }
    // zqclient beside the library of the other release, logged in.
    bool startOldClient()
    {
        const fs::path old = dir / "old";
        fs::create_directories(old);
        fs::copy_file(fs::path(bin) / "zqclient", old / "zqclient");
        fs::copy_file(fs::path(ZQ_OTHER_RELEASE_DIR) / LIBRARY, old / LIBRARY);
        fs::copy_file(site.cert, dir / "client" / "zqserver.crt");
        ::setenv("XDG_DATA_HOME", (dir / "client" / "data").c_str(), 1);
        client = spawnIn(dir / "client", {(old / "zqclient").string()}, dir / "client.out",
                         (dir / "client" / "config").string());
        return enterPassword(SITE_PASSWORD);
    }
    // Before the version match the interpreter has read no configuration:
    // it writes errors to its standard error, which the listener's output
    // holds, and the terminal writes its update messages to its own.
    std::string interpreterErrors() const { return readFile(dir / "listener.out"); }
    std::string terminalOutput() const { return readFile(dir / "client.out"); }
    std::string mapped() const { return client > 0 ? readFile("/proc/" + std::to_string(client) + "/maps") : ""; }
    std::string session() const { return readFile(dir / "app" / "session.log"); }
    std::vector<std::string> linesOf(const fs::path& file) const { return lines(readFile(file)); }

    fs::path serverDir;
    fs::path updates;
    std::unique_ptr<TcpProxy> proxy;
};

TEST_F(ClientLibraryUpdate, AnUnsignedLibraryIsRefusedAndNeverLoaded)
{
    openSite(false, 0);
    ASSERT_TRUE(startOldClient()) << diagnostics();
    const std::string failed = std::string("Failed loading updated client dll ") + LIBRARY + ".";
    ASSERT_TRUE(waitFor([&] { return interpreterErrors().find(failed) != std::string::npos; }, 120s))
        << diagnostics();
    EXPECT_TRUE(fs::exists(updates / LIBRARY)) << "the file arrived";
    EXPECT_NE(terminalOutput().find("is not signed: it is not loaded."), std::string::npos) << diagnostics();
    EXPECT_EQ(mapped().find(updates.string()), std::string::npos) << "the terminal never loaded it";
    EXPECT_NE(mapped().find((dir / "old" / LIBRARY).string()), std::string::npos);
}

// A kept copy of the wrong release lies in the update folder under the
// right name, signed: it is tried once, then the interpreter's own library
// is sent and takes over. The dialog shows its gauge growing meanwhile;
// later in the run the link is dropped and mended through the listener.
TEST_F(ClientLibraryUpdate, ASignedLibraryTakesOverTheConnectionAndTheProgramRunsToItsEnd)
{
    openSite(true, SLOW_LINE_BYTES_PER_SECOND);
    fs::create_directories(updates);
    fs::permissions(dir / "client" / "data", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(dir / "client" / "data" / "RQT", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(updates, fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(fs::path(ZQ_OTHER_RELEASE_DIR) / LIBRARY, updates / LIBRARY);
    ASSERT_TRUE(sign(updates / LIBRARY));
    ASSERT_TRUE(startOldClient()) << diagnostics();
    const pid_t pid = client;

    std::vector<Geometry> shown;
    ASSERT_TRUE(waitFor([&] { return !(shown = visibleWindows(UPDATE_TITLE)).empty(); }, 120s, 20ms))
        << diagnostics();
    const Geometry dialog = shown.front();
    // Painted with its text at once, without being moved.
    const wxImage picture = paintedPicture(UPDATE_TITLE);
    savePng(picture, "e2e_update_mapped.png");
    EXPECT_LT(blackShare(picture), 0.25) << "the dialog is black; see e2e_update_mapped.png";
    EXPECT_GT(inkShare(picture), 0.002) << "the dialog shows no text; see e2e_update_mapped.png";
    // No waiting for the session at rest here: the gauge moves all along.
    const auto first = zq::testing::grabScreenRgb(dialog.x, dialog.y, dialog.width, dialog.height);
    // The transfer goes on behind the slowed proxy: the gauge grows.
    std::vector<std::uint8_t> second;
    waitFor(
        [&] {
            second = zq::testing::grabScreenRgb(dialog.x, dialog.y, dialog.width, dialog.height);
            return second != first && bluePixels(second) > bluePixels(first);
        },
        20s, 100ms);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << "the dialog changed as the transfer went on";
    EXPECT_GT(bluePixels(second), bluePixels(first)) << "the gauge's fill grew";

    // Once the library sent has the connection, the process maps it (the
    // kept copy had the same name but another file).
    ASSERT_TRUE(waitFor([&] { return count(terminalOutput(), "The updated library has the connection") == 2; },
                        120s))
        << diagnostics();
    const std::string maps = mapped();
    const std::string mappedLibrary = mappedFile(maps, (updates / LIBRARY).string());
    const bool oldGone = maps.find((dir / "old" / LIBRARY).string()) == std::string::npos;

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 180s)) << diagnostics();
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
    // The kept copy was loaded first and handed the connection; it still
    // reported another release, so the signature and the library came once.
    const std::string terminal = terminalOutput();
    EXPECT_EQ(count(terminal, "Loading the updated library"), 2u) << terminal;
    EXPECT_EQ(count(terminal, "Receiving "), 2u) << terminal;
    EXPECT_EQ(count(terminal, "The TLS session with the interpreter ended cleanly"), 2u) << terminal;
    EXPECT_EQ(count(terminal, "The updated library has the connection"), 2u) << terminal;
    const std::string log = session();
    EXPECT_NE(log.find("Dropping the terminal connection to reconnect through the listener."), std::string::npos);
    EXPECT_EQ(count(log, "Reconnected to the terminal."), 1u) << "the one the program asked for";
    EXPECT_EQ(count(listenerLog(), "terminal handed back to its interpreter"), 1u)
        << "the hand-overs needed no reconnect";

    EXPECT_EQ(client, pid) << "the same process, executed again";
    EXPECT_EQ(mappedLibrary, (updates / LIBRARY).string() + " " + std::to_string(inodeOf(updates / LIBRARY)))
        << "the library sent, not the kept copy it replaced";
    EXPECT_TRUE(oldGone) << "the old library is no longer mapped";
    EXPECT_EQ(modeOf(updates), 0700u);
    EXPECT_EQ(modeOf(updates / LIBRARY), 0600u);
    EXPECT_EQ(modeOf(updates / (std::string(LIBRARY) + ".sig")), 0600u);
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// The link breaks just after the old library ended its TLS session: the
// new one cannot make its own on the socket it inherited, so both ends meet
// again through the listener with the reconnect id, and the session goes on.
TEST_F(ClientLibraryUpdate, AFailedHandshakeOnTheHandedOverSocketMeetsAgainThroughTheListener)
{
    openSite(true, 0);
    ASSERT_TRUE(startOldClient()) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return terminalOutput().find("ended cleanly") != std::string::npos; }, 120s, 10ms))
        << diagnostics();
    proxy->dropAll();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 180s)) << diagnostics();
    EXPECT_NE(terminalOutput().find("The updated library meets the interpreter again through the listener."),
              std::string::npos)
        << terminalOutput();
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
    EXPECT_EQ(count(listenerLog(), "terminal handed back to its interpreter"), 2u)
        << "the hand-over's and the program's";
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

TEST_F(ClientLibraryUpdate, CancelInTheUpdateDialogEndsTheTerminal)
{
    openSite(true, SLOW_LINE_BYTES_PER_SECOND);
    ASSERT_TRUE(startOldClient()) << diagnostics();
    std::vector<Geometry> shown;
    ASSERT_TRUE(waitFor([&] { return !(shown = visibleWindows(UPDATE_TITLE)).empty(); }, 120s)) << diagnostics();
    // The dialog painted, so that its button takes the click; the gauge
    // keeps moving, so the session is never at rest.
    paintedPicture(UPDATE_TITLE);
    if (const auto placed = visibleWindows(UPDATE_TITLE); !placed.empty())
        shown = placed;
    const Geometry dialog = shown.front();
    // Cancel sits in the middle of the dialog's foot.
    click(dialog.x + dialog.width / 2, dialog.y + dialog.height - 25);
    EXPECT_EQ(endedWith(client, 30s), 255) << diagnostics();
    EXPECT_FALSE(fs::exists(updates / LIBRARY)) << "nothing of a cancelled transfer is kept";
}

} // namespace
