// SPOOLCMD templates with values put in: whatever quotes surround a token,
// its value must reach the commands as text and change nothing else. Each
// command is run twice under /bin/sh, once with plain markers for the values
// and once with the fuzzed values, and recorder programs note every command
// that runs with its arguments: the two records must be the same once the
// markers are read as the values.
//
// Input: template, queue, printer, program and spool file, separated by zero
// bytes. The template's bytes 1-7 stand for the seven tokens; of the rest
// only a small alphabet of shell syntax and the letters a, b, x is kept (a
// and b are the recorders; no redirection, background job or assignment, so
// a run writes nothing but the record).
#include "zqs/shared/errnums.h"
#include "zqs/spool/spoolcmd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* TOKENS[] = {"[NAME=]", "[QUEUE]", "[PRINTER]", "[COPIES]", "[SPOOLFILE]", "[PROGRAM]", "[WSID]"};
constexpr const char* KEPT = " '\"\\$(){}`;|!#*?[]abx-,/\t";
constexpr const char* PREFIX = "zqspoolfuzz-";

// The folder of one run: recorders in bin/, the record in log, an empty
// folder to run in. Folders of runs that ended without cleaning up go.
struct Scratch {
    fs::path root, bin, work, log, errors;
    Scratch()
    {
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), e)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(PREFIX, 0) != 0)
                continue;
            const long pid = std::atol(name.c_str() + std::strlen(PREFIX));
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0)
                fs::remove_all(entry.path(), e);
        }
        root = fs::temp_directory_path() / (PREFIX + std::to_string(::getpid()));
        bin = root / "bin";
        work = root / "work";
        log = root / "log";
        errors = root / "errors";
        fs::create_directories(bin);
        fs::create_directories(work);
        for (const char* name : {"a", "b"}) {
            const fs::path p = bin / name;
            std::ofstream(p) << "#!/bin/sh\n{ printf '%s\\001' \"${0##*/}\" \"$@\"; printf '\\002'; } >> '"
                             << log.string() << "'\n";
            fs::permissions(p, fs::perms::owner_all);
        }
    }
    ~Scratch()
    {
        std::error_code e;
        fs::remove_all(root, e);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the recorders noted while command ran under /bin/sh; false when
// the shell or a command in it could not be started (no process left, the
// folder gone) or the shell was killed, which says nothing about quoting.
bool run(const std::string& command, std::string& record)
{
    Scratch& s = scratch();
    std::error_code gone;
    fs::remove(s.log, gone);
    // The child reports a failed chdir or exec through a pipe that closes
    // by itself when the shell starts.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (::chdir(s.work.c_str()) == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int errors = ::open(s.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(errors, 2);
            const std::string path = "PATH=" + s.bin.string();
            char* env[] = {const_cast<char*>(path.c_str()), nullptr};
            ::execle("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr), env);
        }
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return false;
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != 0 || waited != pid || !WIFEXITED(status) || readAll(s.errors).find("Cannot fork") != std::string::npos)
        return false;
    record = readAll(s.log);
    return true;
}

// The records one by one, in order: the commands of a pipeline run side by
// side, so the order they wrote in is no matter.
std::vector<std::string> sorted(const std::string& all)
{
    std::vector<std::string> records(1);
    for (char c : all) {
        records.back() += c;
        if (c == '\x02')
            records.emplace_back();
    }
    std::sort(records.begin(), records.end());
    return records;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 5)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    parts.resize(5);
    std::string templ = "a ";
    for (unsigned char c : parts[0]) {
        if (c >= 1 && c <= 7)
            templ += TOKENS[c - 1];
        else if (c != 0 && std::strchr(KEPT, c))
            templ += static_cast<char>(c);
    }
    // The shell's own process numbers differ from run to run.
    if (templ.find("$$") != std::string::npos || templ.find("$!") != std::string::npos)
        return 0;
    const std::string& queue = parts[1];
    const std::string& printer = parts[2];
    const std::string& program = parts[3];
    const std::string& spoolFile = parts[4];
    const char* markers[] = {"QQQQ", "PPPP", "GGGG", "SSSS"};
    // The queue is what the name holds between its colon and first slash.
    if (queue.empty() || queue.find('/') != std::string::npos || queue[0] == '@' || program.empty())
        return 0;
    for (const std::string* v : {&queue, &printer, &program, &spoolFile})
        for (const char* m : markers)
            if (v->find(m) != std::string::npos || v->find('\x01') != std::string::npos ||
                v->find('\x02') != std::string::npos)
                return 0;

    zq::SpoolTokens marked, real;
    marked.recordedName = std::string("PRN:") + markers[0] + "/" + markers[1];
    marked.program = markers[2];
    marked.spoolFile = markers[3];
    real.recordedName = "PRN:" + queue + "/" + printer;
    real.program = program;
    real.spoolFile = spoolFile;
    marked.copies = real.copies = 2;
    marked.wsid = real.wsid = 7;

    std::string withMarkers = templ, withValues = templ;
    const int m = zq::applySpoolTokens(withMarkers, marked);
    const int v = zq::applySpoolTokens(withValues, real);
    // Refusing depends on where a token stands, never on its value (a value
    // may still be too long, or hold a line end).
    if (m == zq::ERR_SPOOLING)
        check(v != 0);
    if (m != 0 || v != 0)
        return 0;
    // A run that could not start is a skipped input, not a difference.
    std::string expected, actual;
    if (!run(withMarkers, expected) || !run(withValues, actual))
        return 0;
    expected = replaceAll(expected, markers[0], queue);
    expected = replaceAll(expected, markers[1], printer);
    expected = replaceAll(expected, markers[2], program);
    expected = replaceAll(expected, markers[3], spoolFile);
    check(sorted(actual) == sorted(expected));
    return 0;
}
