// The console harness: runs the real zqserver beside the scripted terminal,
// types lines at its READY prompt and collects what reached the terminal.
//
//   zqlang::Console c;
//   c.type({"10 LET X = 1", "20 LET Y = 1 / 0"}).type("RUN");
//   zqlang::ConsoleRun r = c.run();
//   EXPECT_EQ(r.statusAtPrompt(2, 3), "6");   // error field when line 4 was asked for
//   EXPECT_EQ(r.statusAtPrompt(3, 3), "00020:01");
//
// Files the session reads go in with file(); files it wrote are read back
// with read() (the folder is the default drive's current directory).
//
// After the last typed line the terminal closes the session, so every run
// ends by itself. ZQ_CONSOLE_SERVER names another zqserver to run instead
// of this build's (a benchmark setting two builds side by side).
//
// A console made with Link::TLS runs the same session over the
// client/server link: zqlistener (on a free loopback port, with the
// installation's certificate and a password file made once per test
// program) starts zqserver in the folder, and zqclient there loads the
// scripted terminal, which logs in over TLS and answers from the same
// script into the same record. The interpreter's output, log and exit
// status are kept as in process.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace zqlang {

struct ConsoleRun {
    int exitCode = 0;
    std::string err;                 // the server's own output and log
    std::vector<std::string> frames; // the scripted terminal's record

    // Record lines that start with prefix.
    std::vector<std::string> lines(const std::string& prefix) const;
    bool has(const std::string& prefix) const { return !lines(prefix).empty(); }
    // Every text status-line field n was given, in order.
    std::vector<std::string> statusHistory(int field) const;
    // The text field n holds at the end ("" when never set).
    std::string statusField(int field) const;
    // The texts of status-line field n after the k-th prompt (k from 0):
    // what the user saw when typing line k+1.
    std::string statusAtPrompt(int field, int prompt) const;
    // Number of prompts (line input requests) the session showed.
    int prompts() const;
    // The texts the server put on the screen (SCREEN requests), in order.
    std::vector<std::string> screenTexts() const;
    // The screen texts that hold something, in order.
    std::vector<std::string> shownTexts() const;
    // Whether some screen text holds text.
    bool shows(const std::string& text) const;
    // The number after prefix in the first screen text holding it, or -1.
    int shownNumber(const std::string& prefix) const;
    // The screen texts that start with prefix, in order.
    std::vector<std::string> screenTextsStartingWith(const std::string& prefix) const;
    std::string dump() const;
};

// How the scripted terminal reaches the interpreter.
enum class Link { IN_PROCESS, TLS };
std::string linkName(Link link);
// How test names and messages show a link.
inline void PrintTo(Link link, std::ostream* out) { *out << linkName(link); }

class Console {
public:
    explicit Console(Link link = Link::IN_PROCESS);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A line typed at the next prompt (Enter).
    Console& type(const std::string& line);
    // Several lines, one prompt each (a program's text, for instance).
    Console& type(std::initializer_list<std::string> lines);
    Console& type(const std::vector<std::string>& lines);
    // Extra script rules for the scripted terminal, one per line.
    Console& rule(const std::string& text);
    // A file in the session's folder (the default drive's directory).
    Console& file(const std::string& name, const std::string& content);
    // Forgets the typed lines and rules, for another session in the same
    // folder.
    Console& clear();
    // The next sessions run as this user and group (the test runs as root;
    // the folder is made open to them).
    Console& runAs(unsigned uid, unsigned gid);
    // The next sessions start zqserver through this command (a tool that
    // measures it, for instance), which is given the program and its
    // arguments.
    Console& through(const std::string& command);

    ConsoleRun run(const std::string& arguments = "");
    // The same session started without waiting, for a test that ends it
    // itself (the process id is zqserver's own); finish() waits for it and
    // collects what reached the terminal.
    pid_t start(const std::string& arguments = "");
    ConsoleRun finish(pid_t pid);
    // The same, with the resources the session's process used.
    ConsoleRun finish(pid_t pid, rusage& usage);

    const std::filesystem::path& dir() const { return m_dir; }
    // Contents of a file in the folder; "" when missing.
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    // The script of the scripted terminal and the command that runs the
    // session with it (zqserver's output to out.txt and err.txt).
    std::string prepare(const std::string& arguments);
    ConsoleRun collect(int status) const;
    // Over TLS: the listener's files and the listener itself (false with
    // the reason in diagnostics when it did not start), the launcher's
    // command, and the end of a session (the interpreter's exit status).
    bool startListener(const std::string& arguments);
    std::string launcherCommand() const;
    int endOverLink(int launcherStatus);
    void stopListener();

    Link m_link;
    std::filesystem::path m_dir;
    pid_t m_listener = -1;
    int m_port = 0;
    std::string m_linkFailure;
    std::vector<std::string> m_lines;
    std::string m_rules;
    std::string m_runAs; // the command that runs zqserver as another user, or ""
    std::string m_through; // the command zqserver is started through, or ""
};

// Decodes one argument of the record ("t:Hello\sthere" -> "Hello there").
std::string decodeArgument(const std::string& argument);

} // namespace zqlang
