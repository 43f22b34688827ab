/*
 * Runs zqserver sessions for tests: typed lines become a script for the scripted terminal, a shell
 * command runs the session in a temporary folder, and the record left in frames.log is read back
 * and decoded. Control goes from prepare, which writes the script, through the shell command to
 * collect, which fills the ConsoleRun that tests query. Over TLS, prepare also starts a listener,
 * and endOverLink fetches the server's exit status from a file before stopping it. Successive
 * sessions of one Console share the folder, so results of an earlier one must be cleared before
 * the next starts.
 */
#include "harness.h"

#include "tests/client/e2e_support.h"
#include "tests/shared/tls_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zqlang {

namespace fs = std::filesystem;

namespace {

const std::string LIBRARY_NAME = std::string("zqclientdll") + ZQ_LIBRARY_VERSION + "-Linux-Release-gui.so";

// Wire layout of the whole status line: ten 16-byte attributes, the display
// mode, then the field texts at their widths.
constexpr int STATUS_ATTRIBUTES_BYTES = 10 * 16 + 4;
// The widths add up to 161, so a full record is 164 + 161 = 325 bytes. Field 2, for example,
// starts at 164 + 8 + 30 = 202. Field 8 has width 0 and so comes out empty in a whole-line update.
constexpr int STATUS_WIDTHS[10] = {8, 30, 5, 9, 9, 3, 10, 6, 0, 81};

// A missing file reads as "", which the callers rely on: endOverLink polls a file that may not
// exist yet, and collect reads logs that a failed session may not have left.
std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string hexOf(const std::string& bytes)
{
    std::string out;
    char two[3];
    // The loop variable is unsigned so that bytes from 0x80 up print as two digits; a negative
    // char would be widened to eight and cut off by the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

// A counted string as the terminal serialises it: 32-bit big-endian length
// and the bytes.
std::string countedHex(const std::string& text)
{
    std::string counted;
    // "RUN" has length 3 and becomes 00000003 followed by 52554E.
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    counted += char(n >> 24);
    counted += char(n >> 16);
    counted += char(n >> 8);
    counted += char(n);
    return hexOf(counted + text);
}

// Splitting at blanks keeps a text argument whole because the record writes a blank inside it as
// \s, which decodeArgument turns back.
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string bytesOfHex(const std::string& hex)
{
    std::string out;
    // Takes two digits at a time; a single digit left over at the end is dropped.
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        out += char(std::strtol(hex.substr(k, 2).c_str(), nullptr, 16));
    return out;
}

// Fields are fixed-width: the blanks around a text are padding.
std::string trimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    // Leading blanks go as well, but leading zero bytes stay. A text of blanks alone becomes "".
    std::size_t lead = s.find_first_not_of(' ');
    return lead == std::string::npos ? std::string() : s.substr(lead);
}

// Status-line events in order: (field, text) pairs, a whole-line update
// giving all ten, and -1 for each prompt.
std::vector<std::pair<int, std::string>> statusEvents(const std::vector<std::string>& frames)
{
    std::vector<std::pair<int, std::string>> events;
    for (const auto& f : frames) {
        auto w = splitWords(f);
        // A record line reads: direction, request number, request name, arguments. Lines too short
        // to hold a name are passed over, so w[2] can be read below.
        if (w.size() < 3 || w[0] != "IN")
            continue;
        if (w[2] == "SLUPDATE_PART_ASYNC" && w.size() >= 6 && w[3].rfind("i:", 0) == 0) {
            events.emplace_back(std::stoi(w[3].substr(2)), trimRight(decodeArgument(w[5])));
        } else if (w[2] == "SLUPDATE_ALL_ASYNC" && w.size() >= 4) {
            std::string record = decodeArgument(w[3]);
            std::size_t at = STATUS_ATTRIBUTES_BYTES;
            for (int i = 0; i < 10; ++i) {
                // substr throws when it starts past the end, so a record that is cut short gives
                // "" for the fields it doesn't reach. Ten events are still produced.
                std::string text = at < record.size() ? record.substr(at, STATUS_WIDTHS[i]) : std::string();
                // A zero byte ends the text early; whatever follows it within the field's width is
                // not part of the text.
                if (std::size_t zero = text.find('\0'); zero != std::string::npos)
                    text.resize(zero);
                events.emplace_back(i, trimRight(text));
                at += STATUS_WIDTHS[i];
            }
        } else if (w[2] == "LINPUT_CALL") {
            events.emplace_back(-1, "");
        }
    }
    return events;
}

// ---- the client/server site -------------------------------------------------------

constexpr const char* LINK_LABEL = "console";

// zqlistener and zqclient lie beside zqserver in the build.
std::string programBeside(const char* name)
{
    return (fs::path(ZQ_SERVER_PROGRAM).parent_path() / name).string();
}
constexpr auto LISTENER_START_LIMIT = std::chrono::seconds(20);
constexpr auto SERVER_END_LIMIT = std::chrono::seconds(60);
constexpr auto POLL = std::chrono::milliseconds(20);

// What every session over TLS of this program shares: the installation's
// certificate and key, a user with a password made up for the run, the
// listener's password file and the file the scripted terminal reads the
// password from. Made on first use, removed when the program ends.
struct LinkSite {
    fs::path dir;
    zq::testing::CertificatePair pair;
    std::string user;
    // Empty means the site is complete. startListener checks it before using any other member.
    std::string failure;  // why the site could not be made
};

const LinkSite& linkSite()
{
    // The static is initialised once, so later consoles reuse the same certificate and password,
    // and a failure is kept for them too instead of being tried again.
    static const LinkSite site = [] {
        LinkSite s;
        std::string pattern = (fs::temp_directory_path() / "zqlang-site-XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, so pattern holds the real path
        // afterwards.
        if (!::mkdtemp(pattern.data())) {
            s.failure = "no folder for the site";
            return s;
        }
        s.dir = pattern;
        std::atexit([] { fs::remove_all(linkSite().dir); });
        s.pair = zq::testing::makeCertificate(s.dir, "zqserver");
        if (s.pair.cert.empty()) {
            s.failure = "the openssl tool could not make a certificate";
            return s;
        }
        s.user = zq::e2e::firstLine(zq::e2e::run("id -un"));
        // Twelve random bytes give 24 hex digits. With no other characters in it, the password can
        // stand unquoted in the shell command below.
        const std::string password =
            zq::e2e::firstLine(zq::e2e::run("od -An -N12 -tx1 /dev/urandom | tr -d ' \\n'"));
        const std::string entry = zq::e2e::firstLine(zq::e2e::run(
            "printf '%s\\n' " + password + " | '" + programBeside("zqlistener") + "' --hash-password"));
        // The prefix check tells a real entry from an error message or empty output, which is then
        // quoted in the failure.
        if (password.empty() || entry.rfind("pbkdf2-sha256:", 0) != 0) {
            s.failure = "no password entry: " + entry;
            return s;
        }
        const auto write = [&](const char* name, const std::string& text) {
            const fs::path path = s.dir / name;
            std::ofstream(path) << text << "\n";
            ::chmod(path.c_str(), 0600);
        };
        // The listener gets the hashed entry after the user name, while the scripted terminal gets
        // the plain password in a file of its own. Both must come from the same password or the
        // login fails.
        write("passwd", s.user + ":" + entry);
        write("password", password);
        return s;
    }();
    return site;
}

} // namespace

std::string linkName(Link link) { return link == Link::TLS ? "OverTls" : "InProcess"; }

// The prefix names the kind: t: is escaped text, x: is hex bytes and i: is a number, returned as
// its digits. Any other word, such as null, gives "".
std::string decodeArgument(const std::string& argument)
{
    if (argument.rfind("t:", 0) == 0) {
        std::string out;
        for (std::size_t i = 2; i < argument.size(); ++i) {
            // A backslash that is the last character has nothing to escape and is kept as it
            // stands.
            if (argument[i] == '\\' && i + 1 < argument.size()) {
                char c = argument[++i];
                // \s is a blank and \n a newline; any other escaped character stands for itself,
                // so a doubled backslash gives one.
                out += c == 's' ? ' ' : c == 'n' ? '\n' : c;
            } else {
                out += argument[i];
            }
        }
        return out;
    }
    if (argument.rfind("x:", 0) == 0)
        return bytesOfHex(argument.substr(2));
    if (argument.rfind("i:", 0) == 0)
        return argument.substr(2);
    return std::string();
}

std::vector<std::string> ConsoleRun::lines(const std::string& prefix) const
{
    std::vector<std::string> result;
    for (const auto& l : frames)
        if (l.compare(0, prefix.size(), prefix) == 0)
            result.push_back(l);
    return result;
}

// Updates of a single field and of the whole line both count, so a text repeated by a whole-line
// update appears again here.
std::vector<std::string> ConsoleRun::statusHistory(int field) const
{
    std::vector<std::string> texts;
    for (const auto& [n, text] : statusEvents(frames))
        if (n == field)
            texts.push_back(text);
    return texts;
}

std::string ConsoleRun::statusField(int field) const
{
    auto h = statusHistory(field);
    return h.empty() ? std::string() : h.back();
}

// Replays the events and remembers the field's latest text until the wanted prompt comes. With the
// events field 2 = "A", prompt, field 2 = "6", prompt, asking for prompt 0 gives "A" and prompt 1
// gives "6".
std::string ConsoleRun::statusAtPrompt(int field, int prompt) const
{
    std::string text;
    int seen = -1;
    for (const auto& [n, t] : statusEvents(frames)) {
        if (n == -1) {
            if (++seen == prompt)
                return text;
        } else if (n == field) {
            text = t;
        }
    }
    // A marker instead of "", so that a test expecting an empty field doesn't pass when the
    // session ended before that prompt.
    return "<no prompt " + std::to_string(prompt) + ">";
}

// The prefix includes the request number, whereas statusEvents goes by the name alone.
int ConsoleRun::prompts() const { return static_cast<int>(lines("IN 10017 LINPUT_CALL").size()); }

std::vector<std::string> ConsoleRun::screenTexts() const
{
    std::vector<std::string> texts;
    for (const auto& f : frames) {
        auto w = splitWords(f);
        // Matches every request whose name begins with SCREEN, whatever follows.
        if (w.size() < 3 || w[0] != "IN" || w[2].rfind("SCREEN", 0) != 0)
            continue;
        for (std::size_t i = 3; i < w.size(); ++i) {
            if (w[i].rfind("t:", 0) == 0) {
                texts.push_back(decodeArgument(w[i]));
            } else if (w[i].rfind("x:", 0) == 0) {
                // Screen text travels as bytes: keep byte arguments that are
                // all printable, as the text they carry.
                std::string bytes = decodeArgument(w[i]);
                // One byte outside 0x20 to 0x7E rules out the whole argument, which keeps binary
                // data such as attributes from passing for text.
                bool printable = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
                });
                if (printable)
                    texts.push_back(trimRight(bytes));
            }
        }
    }
    return texts;
}

std::vector<std::string> ConsoleRun::shownTexts() const
{
    std::vector<std::string> shown = screenTexts();
    // Empty entries come from empty text arguments and from byte arguments of blanks alone, which
    // screenTexts trims to nothing.
    std::erase_if(shown, [](const std::string& text) { return text.empty(); });
    return shown;
}

// Only the first text holding the prefix counts. With prefix "N=", the text "N= 42" gives 42, as
// atoi skips blanks; if no digits follow, the result is 0, not -1.
int ConsoleRun::shownNumber(const std::string& prefix) const
{
    for (const std::string& text : shownTexts()) {
        const std::size_t at = text.find(prefix);
        if (at != std::string::npos)
            return std::atoi(text.c_str() + at + prefix.size());
    }
    return -1;
}

std::vector<std::string> ConsoleRun::screenTextsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& t : screenTexts())
        if (t.rfind(prefix, 0) == 0)
            found.push_back(t);
    return found;
}

bool ConsoleRun::shows(const std::string& text) const
{
    // Each text is searched by itself, so a message the server sends in two pieces is not found as
    // one.
    auto texts = screenTexts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

std::string ConsoleRun::dump() const
{
    std::string text = "exit " + std::to_string(exitCode) + "\n" + err + "--- frames:\n";
    for (const auto& l : frames)
        text += l + "\n";
    return text;
}

Console::Console(Link link) : m_link(link)
{
    std::string pattern = (fs::temp_directory_path() / "zqconsole-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()))
        m_dir = buffer.data();
    // Another build's zqserver, to set it beside this one.
    const char* other = std::getenv("ZQ_CONSOLE_SERVER");
    // An empty ZQ_CONSOLE_SERVER counts as unset. The copy throws when its source is missing, so a
    // wrong path shows up here and not as a session without output.
    fs::copy_file(other && *other ? other : ZQ_SERVER_PROGRAM, m_dir / "zqserver");
    fs::copy_file(ZQ_SCRIPTED_TERMINAL, m_dir / LIBRARY_NAME);
    // The real launcher loads the library that lies beside it.
    if (m_link == Link::TLS)
        fs::copy_file(programBeside("zqclient"), m_dir / "zqclient");
}

Console::~Console()
{
    // The listener goes first, since its configuration and log lie in the folder about to be
    // removed.
    stopListener();
    // With an error code remove_all doesn't throw for a file it can't delete, which in a
    // destructor would end the program.
    std::error_code ignored;
    if (!std::getenv("ZQ_KEEP_CONSOLE_DIR"))
        fs::remove_all(m_dir, ignored);
}

Console& Console::type(const std::string& line)
{
    m_lines.push_back(line);
    return *this;
}

Console& Console::type(std::initializer_list<std::string> lines)
{
    for (const auto& line : lines)
        m_lines.push_back(line);
    return *this;
}

Console& Console::type(const std::vector<std::string>& lines)
{
    m_lines.insert(m_lines.end(), lines.begin(), lines.end());
    return *this;
}

Console& Console::rule(const std::string& text)
{
    // Each rule needs a line of its own, because prepare puts its default rules directly after
    // this text.
    m_rules += text + "\n";
    return *this;
}

Console& Console::file(const std::string& name, const std::string& content)
{
    std::ofstream(m_dir / name, std::ios::binary) << content;
    return *this;
}

// The files in the folder stay, and so do the settings of runAs and through.
Console& Console::clear()
{
    m_lines.clear();
    m_rules.clear();
    return *this;
}

Console& Console::runAs(unsigned uid, unsigned gid)
{
    // mkdtemp makes the folder accessible to its owner alone; another user could neither enter it
    // nor write files there.
    fs::permissions(m_dir, fs::perms::all);
    // The trailing blank matters: the text is placed directly before the program in the command
    // line.
    m_runAs = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --clear-groups ";
    return *this;
}

Console& Console::through(const std::string& command)
{
    m_through = command.empty() ? command : command + " ";
    return *this;
}

std::string Console::read(const std::string& name) const { return readWhole(m_dir / name); }

bool Console::exists(const std::string& name) const { return fs::exists(m_dir / name); }

std::string Console::prepare(const std::string& arguments)
{
    // Rules given by the test come first, so they win over the defaults.
    std::string script = m_rules + "on CHECK_VERSION_CALL reply int 1\n"
                                   "on SESSIONID_CALL reply int 0 int 0 int 0\n"
                                   "on CONFIGWAIT_CALL reply int 0\n"
                                   "on KEYBOARD_CALL reply int 0\n";
    // One rule per typed line, each used once, so the k-th prompt gets the k-th line. "RUN" is
    // sent as hex 0000000352554E.
    for (const auto& line : m_lines)
        script += "on LINPUT_CALL once reply int 0 null null hex " + countedHex(line) + " int 0\n";
    // No more lines: the terminal closes the session.
    script += "on LINPUT_CALL send ZQCLIENTCLOSE_CALL int 0\n";
    std::ofstream(m_dir / "script.txt") << script;
    // Without this, a session that fails before recording anything would show the frames of the
    // one before.
    fs::remove(m_dir / "frames.log");
    // When the listener fails there is still a command to run, one that fails at once. It keeps
    // the word exec that run replaces, and collect reports the reason from m_linkFailure.
    if (m_link == Link::TLS)
        return startListener(arguments) ? launcherCommand() : "exec false";

    // exec makes the shell become the program, which is why the process id from start is the
    // server's own and a signal sent to it reaches the server.
    return "cd '" + m_dir.string() + "' && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG='" +
           (m_dir / "frames.log").string() + "' exec " + m_runAs + m_through + "./zqserver " + arguments + " </dev/null >out.txt 2>err.txt";
}

bool Console::startListener(const std::string& arguments)
{
    stopListener();
    m_linkFailure.clear();
    const LinkSite& site = linkSite();
    if (!site.failure.empty()) {
        m_linkFailure = site.failure;
        return false;
    }
    // A leftover exit.txt above all must go: endOverLink would take it for the end of the new
    // session and return the old status.
    for (const char* stale : {"exit.txt", "out.txt", "err.txt", "client.txt", "listener.log"})
        fs::remove(m_dir / stale);
    // The interpreter as the listener starts it: its output and exit status
    // where a session in process leaves them.
    const fs::path serve = m_dir / "serve.sh";
    // The server is run without exec, as the shell has to live on to write its status. The file
    // names are relative and need the session's folder as the working directory.
    std::ofstream(serve) << "#!/bin/sh\n" << m_runAs << "./zqserver \"$@\" </dev/null >out.txt 2>err.txt\n"
                         << "echo $? >exit.txt\n";
    fs::permissions(serve, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    m_port = zq::testing::freePort();
    // LABEL joins the name the launcher asks for, the folder and, when there are any, the
    // arguments, as in console:/tmp/x:ARGS. The name must match the one in launcherCommand.
    std::ofstream(m_dir / "zqlistener.conf")
        << "PORT=" << m_port << "\nLOCAL=1\nSERVER=" << serve.string() << "\nCERT=" << site.pair.cert
        << "\nKEY=" << site.pair.key << "\nPASSWORD_FILE=" << (site.dir / "passwd").string()
        << "\nLOG=" << (m_dir / "listener.log").string() << "\nLABEL=" << LINK_LABEL << ":" << m_dir.string()
        << (arguments.empty() ? "" : ":" + arguments) << "\n";
    // These strings are made before the fork, so the child has nothing left to do but redirect its
    // output and become the listener.
    const std::string listener = programBeside("zqlistener");
    const std::string config = (m_dir / "zqlistener.conf").string();
    const std::string output = (m_dir / "listener.out").string();
    m_listener = ::fork();
    if (m_listener == 0) {
        std::freopen(output.c_str(), "w", stdout);
        std::freopen(output.c_str(), "a", stderr);
        ::execl(listener.c_str(), listener.c_str(), "-f", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The first two checks avoid a pointless wait. A child that couldn't start the program exits
    // with 127, which is noticed here only as the time limit running out.
    if (m_port == 0 || m_listener < 0 ||
        !zq::e2e::waitFor([&] { return zq::testing::accepts(m_port); }, LISTENER_START_LIMIT, POLL)) {
        m_linkFailure = "the listener did not start: " + readWhole(output);
        return false;
    }
    return true;
}

std::string Console::launcherCommand() const
{
    const LinkSite& site = linkSite();
    // The script and record variables are the same as in process, so collect finds the frames in
    // the same place. The site's own certificate is given as the trusted one, since the listener
    // presents it.
    return "cd '" + m_dir.string() + "' && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG='" +
           (m_dir / "frames.log").string() + "' ZQ_TLS_TRUST='" + site.pair.cert + "' ZQ_SCRIPT_USER='" + site.user +
           "' ZQ_SCRIPT_PASSWORD_FILE='" + (site.dir / "password").string() + "' exec ./zqclient 127.0.0.1:" +
           std::to_string(m_port) + " " + LINK_LABEL + " </dev/null >client.txt 2>&1";
}

// The launcher has ended; the interpreter ends by itself after the terminal
// closed the session. Its exit status as a wait status.
int Console::endOverLink(int launcherStatus)
{
    int status = launcherStatus;
    if (m_linkFailure.empty()) {
        const fs::path exitFile = m_dir / "exit.txt";
        // The shell creates exit.txt before echo fills it, so existence is not enough; the newline
        // shows that the number is complete.
        const auto ended = [&] { return readWhole(exitFile).find('\n') != std::string::npos; };
        // The shift builds what waitpid would give: "3" becomes 768, from which collect gets 3
        // again. A server killed by signal 11 leaves 139, the shell's number for it.
        if (zq::e2e::waitFor(ended, SERVER_END_LIMIT, POLL))
            status = std::atoi(readWhole(exitFile).c_str()) << 8;
        else
            m_linkFailure = "the interpreter did not end";
    }
    stopListener();
    return status;
}

void Console::stopListener()
{
    // Also protects the kill below: 0 or -1 as a process id would signal a whole group or every
    // process it may.
    if (m_listener <= 0)
        return;
    ::kill(m_listener, SIGTERM);
    // Waiting reaps the child, and a wait interrupted by a signal is taken up again.
    while (::waitpid(m_listener, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Makes a second call harmless; the destructor calls this after endOverLink already has.
    m_listener = -1;
}

ConsoleRun Console::run(const std::string& arguments)
{
    std::string command = prepare(arguments);
    // A session that hangs ends after a minute (benchmarks at full size may
    // set ZQ_CONSOLE_SECONDS for longer).
    const char* seconds = std::getenv("ZQ_CONSOLE_SECONDS");
    // Text that isn't a number, zero and negative values fall back to 60.
    const int limit = seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60;
    // "exec ./zqserver" becomes "timeout 60 ./zqserver". Over TLS the limit applies to the
    // launcher, and endOverLink has its own for the server.
    command.replace(command.find("exec "), 5, "timeout " + std::to_string(limit) + " ");
    const int status = std::system(command.c_str());
    return collect(m_link == Link::TLS ? endOverLink(status) : status);
}

pid_t Console::start(const std::string& arguments)
{
    // Must come before the fork: over TLS it starts the listener, whose process id and port have
    // to be set in this process for finish.
    const std::string command = prepare(arguments);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

ConsoleRun Console::finish(pid_t pid)
{
    rusage usage{};
    return finish(pid, usage);
}

ConsoleRun Console::finish(pid_t pid, rusage& usage)
{
    int status = 0;
    // wait4 returns the resources used by this one process, which over TLS is the launcher.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return collect(m_link == Link::TLS ? endOverLink(status) : status);
}

ConsoleRun Console::collect(int status) const
{
    ConsoleRun r;
    // A process ended by a signal has no exit code and shows as -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readWhole(m_dir / "err.txt") + readWhole(m_dir / "out.txt");
    if (m_link == Link::TLS) {
        // ADD_FAILURE marks the test as failed but lets it go on, so the caller still gets the
        // ConsoleRun.
        if (!m_linkFailure.empty())
            ADD_FAILURE() << "over TLS: " << m_linkFailure << "\nlistener:\n"
                          << readWhole(m_dir / "listener.log") << "\nlauncher:\n" << readWhole(m_dir / "client.txt");
        r.err += readWhole(m_dir / "listener.log") + readWhole(m_dir / "client.txt");
    }
    std::istringstream lines(readWhole(m_dir / "frames.log"));
    for (std::string line; std::getline(lines, line);)
        r.frames.push_back(line);
    // A request the real terminal would refuse fails the test that made it.
    for (const auto& line : r.lines("REFUSED"))
        ADD_FAILURE() << "the terminal refused a request: " << line;
    return r;
}

} // namespace zqlang
