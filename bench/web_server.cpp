// Web-server channels under load, side by side with Python's http.server:
// a Veltrane program that answers small requests in a loop (run by the real
// zqserver beside the scripted terminal of tests/lang), and the same tiny
// handler in Python (ThreadingHTTPServer), both over HTTPS on loopback with
// one throwaway certificate (programs get only HTTPS requests), loaded in
// one run by the same client at each connection count. A third row shows
// the ceiling of the client and kit on the machine: libmicrohttpd
// answering the same requests from C, configured as the web kit is.
//
// The client is wrk when it is on PATH (a load tool in C that costs the
// machine far less than the servers it loads); otherwise C threads with a
// keep-alive libcurl connection each, which at one connection are slower
// than the C ceiling they should measure.
//
//   build/bin/bench_web_server [seconds] [connection counts, e.g. 1,8,32] [wrk|curl]
//
// With ZQ_BENCH_C_EPOLL set the C row runs libmicrohttpd on one epoll
// thread instead: what one thread doing all the connections' TLS and I/O
// (as the interpreter would if it served the connections itself) reaches.
//
// Every connection comes from 127.0.0.1, as through a reverse proxy: the
// program runs twice, with the default bounds of one address (32
// connections, 16 requests waiting; requests past them count as errors)
// and with them raised for a proxy (PROXY_LIMITS).
//
// Prints requests per second and latency percentiles (milliseconds), and
// the load average before and after.
//
//   build/bin/bench_web_server one-address <another build's zqserver> [seconds] [rounds]
//
// sets this build's program beside another build's (the previous release)
// at the default bounds, 32 wrk connections from 127.0.0.1 (a proxy, an
// office behind NAT), kept alive and with a new connection for each
// request, in interleaved rounds: requests answered a second, 503s (past
// the 16 requests of one address waiting), connections closed before an
// answer (refused at the address's bound) and the server's CPU time for
// each request answered.
//
//   build/bin/bench_web_server cost [seconds] [rounds] [name=<another build's zqserver> ...]
//
// sets this build's server beside other builds' at the default bounds, 32
// kept-alive wrk connections from 127.0.0.1, in interleaved rounds with a
// fresh server of each build every round: a 1 MiB document over plain
// HTTP, written whole and written 4 KiB at a time (one pair of files for
// every build), and 1 MB program answers over HTTPS asked again at once
// when refused past the 16 requests of one address waiting. Prints
// answers a second, 503s a second, the server's user and system CPU time
// for each answer and for each request and wrk's for each answer, then
// every pair of builds' ratios round by round; with ZQ_BENCH_CALLS set,
// then as many rounds counting the system calls and context switches a
// request (perf stat's trace points, else strace -c). Name this build
// again (twin=build/bin/zqserver) to see what identical builds differ by.
#include "harness.h"
#include "harness_web.h"

#include <curl/curl.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Load {
    double perSecond = 0;
    double p50 = 0, p90 = 0, p99 = 0;
    long errors = 0;
    // wrk only: requests done, those answered other than 2xx, and
    // connections that failed (closed before an answer among them).
    long requests = 0, non2xx = 0, socketErrors = 0;
};

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_web_server: %s failed\n", what);
    std::exit(1);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Connections threads ask the URL again and again for the seconds given.
Load driveWithCurl(const std::string& url, const std::string& caFile, int seconds, int connections)
{
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < connections; ++t) {
        threads.emplace_back([&, t] {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            auto& mine = latencies[static_cast<std::size_t>(t)];
            while (!stop.load()) {
                const auto before = Clock::now();
                long status = 0;
                if (curl_easy_perform(easy) != CURLE_OK ||
                    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                    ++errors;
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            }
            curl_easy_cleanup(easy);
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& th : threads)
        th.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& v : latencies)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Load load;
    load.errors = errors.load();
    if (all.empty())
        return load;
    load.perSecond = static_cast<double>(all.size()) / elapsed;
    auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    load.p50 = at(0.50);
    load.p90 = at(0.90);
    load.p99 = at(0.99);
    return load;
}

// wrk's figure in milliseconds ("812.00us", "1.23ms", "2.01s").
double wrkMs(const std::string& text)
{
    const double v = std::atof(text.c_str());
    if (text.find("us") != std::string::npos)
        return v / 1000;
    if (text.find("ms") != std::string::npos)
        return v;
    if (text.find('s') != std::string::npos)
        return v * 1000;
    return v;
}

Load driveWithWrk(const std::string& url, int seconds, int connections, const std::string& extra = "")
{
    const int threads = std::min(connections, 8); // one per core of this machine at most
    const std::string out = zqlang::runCommand("wrk --latency -t" + std::to_string(threads) + " -c" +
                                               std::to_string(connections) + " -d" + std::to_string(seconds) + "s " +
                                               extra + " '" + url + "' 2>&1");
    Load load;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "50%")
            load.p50 = wrkMs(second);
        else if (first == "90%")
            load.p90 = wrkMs(second);
        else if (first == "99%")
            load.p99 = wrkMs(second);
        else if (first == "Requests/sec:")
            load.perSecond = std::atof(second.c_str());
        else if (first == "Non-2xx")
            load.non2xx += std::atol(line.substr(line.find(':') + 1).c_str());
        else if (first == "Socket") { // "Socket errors: connect 0, read 0, write 0, timeout 0"
            for (const char* kind : {"connect ", "read ", "write ", "timeout "})
                if (const std::size_t at = line.find(kind); at != std::string::npos)
                    load.socketErrors += std::atol(line.c_str() + at + std::strlen(kind));
        } else if (second == "requests") // "12345 requests in 5.00s, 1.2MB read"
            load.requests = std::atol(first.c_str());
    }
    load.errors = load.non2xx + load.socketErrors;
    // Requests answered (2xx) a second: a refusal comes back at once.
    if (load.requests > 0)
        load.perSecond *= static_cast<double>(load.requests - load.non2xx) / static_cast<double>(load.requests);
    if (load.perSecond == 0)
        std::fprintf(stderr, "wrk said:\n%s\n", out.c_str());
    return load;
}

bool g_useWrk = false;

Load drive(const std::string& url, const std::string& caFile, int seconds, int connections)
{
    return g_useWrk ? driveWithWrk(url, seconds, connections) : driveWithCurl(url, caFile, seconds, connections);
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The bounds of one address raised to the totals, as a site behind a
// reverse proxy sets them: every connection of the load comes from
// 127.0.0.1.
constexpr const char* PROXY_LIMITS = "HTTP_MAX_CONNECTIONS_PER_ADDRESS 256\nHTTP_MAX_WAITING_PER_ADDRESS 64\n";

// The Veltrane side: the program answers until a request carries stop=1.
class ProgramServer {
public:
    explicit ProgramServer(const zqlang::TestCertificate& cert, const std::string& settings = "") : m_cert(cert)
    {
        const int port = zqlang::freeTcpPort();
        m_console.file("zqconfig.sys", "HTTPS " + std::to_string(port) + "\n" + settings);
        m_console.file("httpserver.pem", cert.certificate + cert.key);
        m_console.type({"10 DIM B$*100", "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=100,WAIT=600\", DISPLAY, OUTIN",
                        "30 READ #1, USING 90: B$ EOF 40", "40 IF FILE$(1, \"POST-VAR-stop\") = \"1\" THEN STOP",
                        "50 PRINT #1: \"hello\"", "60 GOTO 30", "90 FORM V 100", "RUN"});
        m_pid = m_console.start();
        if (!zqlang::waitForPort(port, 30))
            die("the Veltrane server");
        m_url = "https://127.0.0.1:" + std::to_string(port) + "/app?ZQ_FUNC=x";
    }
    ~ProgramServer()
    {
        zqlang::runCommand("curl -s --max-time 10 --cacert '" + m_cert.certificatePath + "' '" + m_url +
                           "&stop=1' >/dev/null");
        m_console.finish(m_pid);
    }
    const std::string& url() const { return m_url; }
    pid_t pid() const { return m_pid; }

private:
    const zqlang::TestCertificate& m_cert;
    zqlang::Console m_console;
    pid_t m_pid = -1;
    std::string m_url;
};

class PythonServer {
public:
    explicit PythonServer(const zqlang::TestCertificate& cert)
        : m_peer({"python3", zqlang::testDataFile("http_peer.py"), "--tls", "TLS", cert.certificatePath, cert.keyPath},
                 {"TLS"})
    {
        if (!m_peer.port("TLS"))
            die("the Python server");
        m_url = "https://127.0.0.1:" + std::to_string(m_peer.port("TLS")) + "/app?ZQ_FUNC=x";
    }
    const std::string& url() const { return m_url; }

private:
    zqlang::PeerProcess m_peer;
    std::string m_url;
};

// The ceiling of this client and kit: libmicrohttpd itself answering in C
// (thread per connection, TLS, the same answer).
MHD_Result answerInC(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                     size_t*, void** state)
{
    if (*state == nullptr) {
        static int marker;
        *state = &marker;
        return MHD_YES;
    }
    static char HELLO[] = "hello\r\n";
    MHD_Response* r = MHD_create_response_from_buffer(sizeof HELLO - 1, HELLO, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(r, "Content-Type", "text/html");
    const MHD_Result q = MHD_queue_response(connection, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return q;
}

// Thread per connection with poll, TLS 1.2 and 1.3: as the web kit runs.
class KitInC {
public:
    explicit KitInC(const zqlang::TestCertificate& cert)
    {
        const int port = zqlang::freeTcpPort();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const unsigned perConnection =
            MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
        const unsigned epoll = MHD_USE_EPOLL_INTERNAL_THREAD;
        const unsigned mode = std::getenv("ZQ_BENCH_C_EPOLL") ? epoll : perConnection;
        m_daemon = MHD_start_daemon(mode | MHD_USE_TLS,
                                    0, nullptr, nullptr, answerInC, nullptr, MHD_OPTION_SOCK_ADDR, &address,
                                    MHD_OPTION_HTTPS_MEM_CERT, cert.certificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
                                    cert.key.c_str(), MHD_OPTION_HTTPS_PRIORITIES,
                                    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", MHD_OPTION_END);
        if (!m_daemon)
            die("the C server");
        m_url = "https://127.0.0.1:" + std::to_string(port) + "/app?ZQ_FUNC=x";
    }
    ~KitInC() { MHD_stop_daemon(m_daemon); }
    KitInC(const KitInC&) = delete;
    KitInC& operator=(const KitInC&) = delete;
    const std::string& url() const { return m_url; }

private:
    MHD_Daemon* m_daemon = nullptr;
    std::string m_url;
};

// 32 connections from one address at the default bounds, this build's
// program beside another build's, kept alive and reconnecting for each
// request, in interleaved rounds.
int oneAddress(const std::string& previous, int seconds, int rounds)
{
    constexpr int CONNECTIONS = 32;
    char tmpl[] = "/tmp/zqwebbenchXXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const zqlang::TestCertificate cert = zqlang::makeTestCertificate(dir, "bench");
    std::printf("%d connections from one address at the default bounds, wrk, %d s each, %d rounds\n", CONNECTIONS,
                seconds, rounds);
    std::printf("load average before: %s\n", loadAverage().c_str());
    {
        ProgramServer current(cert);
        ::setenv("ZQ_CONSOLE_SERVER", previous.c_str(), 1);
        ProgramServer before(cert);
        ::unsetenv("ZQ_CONSOLE_SERVER");
        struct Mode {
            const char* name;
            const char* wrkOptions;
        };
        const Mode modes[] = {{"kept alive", ""}, {"a connection a request", "-H 'Connection: close'"}};
        std::printf("%-12s %-24s %10s %8s %8s %10s\n", "build", "connections", "answered/s", "503s", "closed",
                    "CPU us/rq");
        const std::pair<const char*, const ProgramServer*> builds[] = {{"this", &current}, {"previous", &before}};
        for (int round = 0; round < rounds; ++round)
            for (const Mode& mode : modes)
                for (int b = 0; b < 2; ++b) { // each goes first in every other round: a change of load hits both
                    const auto& [name, server] = builds[(b + round) % 2];
                    const auto cpuBefore = zqlang::cpuTimeOf(server->pid());
                    const Load l = driveWithWrk(server->url(), seconds, CONNECTIONS, mode.wrkOptions);
                    const double cpu = static_cast<double>((zqlang::cpuTimeOf(server->pid()) - cpuBefore).count());
                    const long answered = l.requests - l.non2xx;
                    std::printf("%-12s %-24s %10.0f %8ld %8ld %10.0f\n", name, mode.name, l.perSecond, l.non2xx,
                                l.socketErrors, answered > 0 ? cpu / static_cast<double>(answered) : 0.0);
                    std::fflush(stdout);
                }
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}

// A server's CPU time so far, user and system apart (microseconds).
struct CpuSplit {
    double user = 0, system = 0;
};

CpuSplit cpuSplitOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CpuSplit cpu;
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return cpu;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    const double tick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i == 11)
            cpu.user = std::stod(field) * tick;
        else if (i == 12)
            cpu.system = std::stod(field) * tick;
    return cpu;
}

// A build's zqserver for the cost rows: plain HTTP and HTTPS at the
// default bounds, the documents given (linked into its documents folder,
// so that every build sends the same file from the same page cache), and
// a program whose every answer is 1 MB (128 lines of 8 KB).
class CostServer {
public:
    // zqserver: another build's, or empty for this build's.
    CostServer(const zqlang::TestCertificate& cert, const std::string& zqserver,
               const std::vector<fs::path>& documents)
        : m_cert(cert), m_chosen(choose(zqserver))
    {
        ::unsetenv("ZQ_CONSOLE_SERVER");
        const int plain = zqlang::freeTcpPort();
        const int secure = zqlang::freeTcpPort();
        m_console.file("zqconfig.sys", "HTTP " + std::to_string(plain) + "\nHTTPS " + std::to_string(secure) + "\n");
        m_console.file("httpserver.pem", cert.certificate + cert.key);
        fs::create_directories(m_console.dir() / "www");
        for (const fs::path& d : documents) {
            std::error_code linkFailed;
            const fs::path here = m_console.dir() / "www" / d.filename();
            fs::create_hard_link(d, here, linkFailed);
            if (!linkFailed)
                continue;
            // Another file system (TMPDIR elsewhere): a copy, cached as the copy wrote it.
            std::fprintf(stderr, "bench_web_server: %s copied, not shared: %s\n", d.filename().c_str(),
                         linkFailed.message().c_str());
            fs::copy_file(d, here);
        }
        m_console.type({"10 DIM B$*100, L$*8192", "20 L$ = \"x\"", "30 FOR I = 1 TO 13 : L$ = L$ & L$ : NEXT I",
                        "40 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=9000,WAIT=600\", DISPLAY, OUTIN",
                        "50 READ #1, USING 90: B$ EOF 60", "60 IF FILE$(1, \"POST-VAR-stop\") = \"1\" THEN STOP",
                        "70 FOR I = 1 TO 128 : PRINT #1: L$ : NEXT I", "80 GOTO 50", "90 FORM V 100", "RUN"});
        m_pid = m_console.start();
        if (!zqlang::waitForPort(secure, 30) || !zqlang::waitForPort(plain, 30))
            die("a server of the cost rows");
        m_documents = "http://127.0.0.1:" + std::to_string(plain) + "/";
        m_program = "https://127.0.0.1:" + std::to_string(secure) + "/app?ZQ_FUNC=x";
    }
    ~CostServer()
    {
        zqlang::runCommand("curl -s --max-time 10 -o /dev/null --cacert '" + m_cert.certificatePath + "' '" +
                           m_program + "&stop=1'");
        m_console.finish(m_pid);
    }
    CostServer(const CostServer&) = delete;
    CostServer& operator=(const CostServer&) = delete;
    std::string documentUrl(const fs::path& document) const { return m_documents + document.filename().string(); }
    const std::string& programUrl() const { return m_program; }
    pid_t pid() const { return m_pid; }

private:
    // The console copies the zqserver named by ZQ_CONSOLE_SERVER (this
    // build's when unset) into its folder as it is made.
    static bool choose(const std::string& zqserver)
    {
        if (zqserver.empty())
            ::unsetenv("ZQ_CONSOLE_SERVER");
        else
            ::setenv("ZQ_CONSOLE_SERVER", zqserver.c_str(), 1);
        return true;
    }

    const zqlang::TestCertificate& m_cert;
    bool m_chosen;
    zqlang::Console m_console;
    pid_t m_pid = -1;
    std::string m_documents, m_program;
};

// A document of the cost rows, written in pieces of the size given: a file
// system that caches a file in folios as large as its writes (ext4 does)
// keeps one written whole in one large folio and one written 4 KiB at a
// time in 4 KiB folios, and sending those costs the kernel more (see
// folioLayout).
fs::path writeDocument(const fs::path& path, std::size_t size, std::size_t piece)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("writing a document of the cost rows");
    const std::string bytes(piece, 'l');
    for (std::size_t done = 0; done < size; done += piece)
        if (::write(fd, bytes.data(), std::min(piece, size - done)) < 0)
            die("writing a document of the cost rows");
    ::close(fd);
    return path;
}

// How the page cache holds a file: its folios by size ("1 x 1024 KiB"),
// read off /proc/kpageflags (root only; "unknown" otherwise). The kernel
// time of sending a file moves with it, whichever program sends it.
std::string folioLayout(const fs::path& file)
{
    constexpr std::size_t PAGE = 4096;
    constexpr std::uint64_t COMPOUND_HEAD = 1ULL << 15, COMPOUND_TAIL = 1ULL << 16, PFN_BITS = (1ULL << 55) - 1;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const int flags = ::open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
    struct stat st {};
    std::string layout = "unknown";
    void* mapped = MAP_FAILED;
    if (fd >= 0 && pagemap >= 0 && flags >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0)
        mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) {
        const auto* bytes = static_cast<const volatile unsigned char*>(mapped);
        const std::size_t pages = (static_cast<std::size_t>(st.st_size) + PAGE - 1) / PAGE;
        std::map<std::size_t, int> folios; // pages a folio -> how many
        std::size_t run = 0;
        bool known = true;
        for (std::size_t i = 0; i < pages && known; ++i) {
            (void)bytes[i * PAGE]; // in the mapping, so pagemap has it
            std::uint64_t entry = 0, f = 0;
            const auto at = static_cast<off_t>((reinterpret_cast<std::uintptr_t>(mapped) / PAGE + i) * 8);
            known = ::pread(pagemap, &entry, 8, at) == 8 && (entry & PFN_BITS) != 0 &&
                    ::pread(flags, &f, 8, static_cast<off_t>((entry & PFN_BITS) * 8)) == 8;
            if (run > 0 && !(f & COMPOUND_TAIL)) {
                ++folios[run];
                run = 0;
            }
            run += (f & (COMPOUND_HEAD | COMPOUND_TAIL)) ? 1 : 0;
            if (!(f & (COMPOUND_HEAD | COMPOUND_TAIL)))
                ++folios[1];
        }
        if (run > 0)
            ++folios[run];
        if (known) {
            layout.clear();
            for (const auto& [size, count] : folios)
                layout += (layout.empty() ? "" : " + ") + std::to_string(count) + " x " +
                          std::to_string(size * PAGE / 1024) + " KiB";
        }
        ::munmap(mapped, static_cast<std::size_t>(st.st_size));
    }
    for (const int d : {fd, pagemap, flags})
        if (d >= 0)
            ::close(d);
    return layout;
}

// Processes that spin until the end of the cost rows, for a figure at a
// load the benchmark sets itself (ZQ_BENCH_BUSY).
class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// The system calls counted for the cost rows, by name.
const char* const COUNTED_CALLS[] = {"futex", "ioctl", "getsockopt", "setsockopt", "poll", "sendfile64", "sendmsg",
                                     "sendto", "recvfrom", "read", "write", "close", "shutdown"};

// The system calls of a process and its threads (those it starts too)
// while wrk loads it, by name ("all" for the sum), and its context
// switches: perf stat's counts of the system's trace points, which cost
// the process almost nothing; strace -c -f when perf cannot count them
// (it slows every call, and with it how often locks are found taken).
std::map<std::string, long> systemCallsDuring(pid_t pid, const std::function<void()>& load)
{
    const std::string out = "/tmp/zqwebbench-calls-" + std::to_string(pid);
    const bool perf = zqlang::runCommand("perf stat -e raw_syscalls:sys_enter true 2>&1").find("raw_syscalls") !=
                      std::string::npos;
    std::vector<std::string> args;
    if (perf) {
        std::string events = "raw_syscalls:sys_enter,context-switches";
        for (const char* name : COUNTED_CALLS)
            events += std::string(",syscalls:sys_enter_") + name;
        args = {"perf", "stat", "-x", ",", "-o", out, "-e", events, "-p", std::to_string(pid)};
    } else {
        args = {"strace", "-f", "-c", "-o", out, "-p", std::to_string(pid)};
    }
    const pid_t counter = ::fork();
    if (counter == 0) {
        if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0)
            ::dup2(quiet, 2); // strace says a line for each thread it lets go
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // attached to every thread
    load();
    ::kill(counter, SIGINT);
    ::waitpid(counter, nullptr, 0);
    std::map<std::string, long> calls;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (perf) { // "123,,syscalls:sys_enter_futex,..."
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ',');)
                f.push_back(field);
            if (f.size() < 3 || f[0].empty() || !std::isdigit(static_cast<unsigned char>(f[0][0])))
                continue;
            std::string name = f[2];
            if (name == "raw_syscalls:sys_enter")
                name = "all";
            else if (const std::size_t at = name.find("sys_enter_"); at != std::string::npos)
                name = name.substr(at + 10);
            calls[name] = std::atol(f[0].c_str());
            continue;
        }
        std::istringstream words(line); // "% time seconds usecs/call calls [errors] name"
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[0][0])))
            calls[w.back() == "total" ? "all" : w.back()] = std::atol(w[3].c_str());
    }
    std::remove(out.c_str());
    return calls;
}

// One build's CPU time an answer in one row (microseconds): its server's,
// and the load client's (wrk, whose process does part of the kernel's
// work of a transfer over loopback: see webCost).
struct RowCost {
    double user = 0, system = 0, client = 0;
};

// The CPU time of this process's waited-for children so far (wrk's, once
// each run ends), microseconds.
double childrenCpu()
{
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    const auto us = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return us(r.ru_utime) + us(r.ru_stime);
}

// Each build's CPU time an answer beside every build named before it, a
// ratio for each round (the two ran a minute apart at most, under the
// same load): least and most, their geometric mean, and in how many
// rounds it was the higher.
void printPaired(const std::vector<std::pair<std::string, std::string>>& builds,
                 const std::vector<std::string>& rows, const std::vector<std::vector<std::vector<RowCost>>>& costs)
{
    // The ratios' geometric mean and its interval of about 95% (two
    // standard errors of the mean of their logarithms) say more than any
    // one round: two processes of one build differ by a third in some.
    const auto spread = [](std::vector<double> r) {
        std::sort(r.begin(), r.end());
        const int higher = static_cast<int>(std::count_if(r.begin(), r.end(), [](double x) { return x > 1; }));
        const double n = static_cast<double>(r.size());
        double mean = 0, squares = 0;
        for (const double x : r)
            mean += std::log(x) / n;
        for (const double x : r)
            squares += (std::log(x) - mean) * (std::log(x) - mean);
        const double error = r.size() > 1 ? 2 * std::sqrt(squares / (n - 1) / n) : 0;
        char text[128];
        std::snprintf(text, sizeof text, "%.2f-%.2f, geometric mean %.3f (%.3f-%.3f), higher in %d of %zu",
                      r.front(), r.back(), std::exp(mean), std::exp(mean - error), std::exp(mean + error), higher,
                      r.size());
        return std::string(text);
    };
    std::printf("CPU time an answer of one build over another's, one ratio a round:\n");
    for (std::size_t w = 0; w < rows.size(); ++w)
        for (std::size_t b = 1; b < builds.size(); ++b)
            for (std::size_t a = 0; a < b; ++a) {
                std::vector<double> total, system, withClient;
                for (std::size_t round = 0; round < costs[w][b].size(); ++round) {
                    const RowCost& mine = costs[w][b][round];
                    const RowCost& other = costs[w][a][round];
                    total.push_back((mine.user + mine.system) / std::max(1e-9, other.user + other.system));
                    system.push_back(mine.system / std::max(1e-9, other.system));
                    withClient.push_back((mine.user + mine.system + mine.client) /
                                         std::max(1e-9, other.user + other.system + other.client));
                }
                if (!total.empty())
                    std::printf("  %s / %s, %s: server %s; its system time %s; server and wrk %s\n",
                                builds[b].first.c_str(), builds[a].first.c_str(), rows[w].c_str(),
                                spread(total).c_str(), spread(system).c_str(), spread(withClient).c_str());
            }
}

// What each build's server costs at its default bounds, in interleaved
// rounds, each build going first in turn, 32 kept-alive connections: a
// 1 MiB document over plain HTTP, written whole and written 4 KiB at a
// time (the same two files for every build, see CostServer), and 1 MB
// program answers over HTTPS asked for again and again by connections of
// one address (16 wait at most: the rest are refused past the bound and
// ask again at once). ZQ_BENCH_ROWS keeps the rows whose name holds it
// ("document", say); ZQ_BENCH_BUSY starts that many spinning processes
// for the run. With ZQ_BENCH_CALLS set, as many rounds again count the
// system calls a request.
int webCost(const std::vector<std::pair<std::string, std::string>>& builds, int seconds, int rounds)
{
    constexpr int CONNECTIONS = 32;
    constexpr std::size_t LONG_FILE = 1 << 20;
    char tmpl[] = "/tmp/zqwebbenchXXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const zqlang::TestCertificate cert = zqlang::makeTestCertificate(dir, "bench");
    const fs::path whole = writeDocument(dir / "long.bin", LONG_FILE, LONG_FILE);
    const fs::path pieces = writeDocument(dir / "pieces.bin", LONG_FILE, 4096);
    const char* busyText = std::getenv("ZQ_BENCH_BUSY");
    const int busy = busyText ? std::max(0, std::atoi(busyText)) : 0;
    std::printf("cost rows: %d kept-alive connections, wrk, %d s each, %d rounds, %d busy processes\n", CONNECTIONS,
                seconds, rounds, busy);
    const BusyProcesses spinning(busy);
    std::printf("load average before: %s\n", loadAverage().c_str());
    const auto sayLayout = [&] {
        std::printf("page cache: document written whole %s; written 4 KiB at a time %s\n",
                    folioLayout(whole).c_str(), folioLayout(pieces).c_str());
    };
    sayLayout();
    {
        // A fresh process of each build every round, started in turn
        // (ZQ_BENCH_KEEP keeps the first ones): two processes of one
        // build measured side by side here differ by up to a third in
        // CPU time an answer, and a process keeps its lot for minutes.
        const std::size_t n = builds.size();
        std::vector<std::unique_ptr<CostServer>> servers(n);
        const auto startServers = [&](int round) {
            for (auto& s : servers)
                s.reset();
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t b = (k + static_cast<std::size_t>(round)) % n;
                servers[b] = std::make_unique<CostServer>(cert, builds[b].second, std::vector<fs::path>{whole, pieces});
            }
        };
        const bool keep = std::getenv("ZQ_BENCH_KEEP") != nullptr;
        startServers(0);
        struct Workload {
            std::string name;
            std::function<std::string(const CostServer&)> url;
        };
        const Workload all[] = {
            {"1 MiB document, HTTP", [&](const CostServer& s) { return s.documentUrl(whole); }},
            {"1 MiB document, 4 KiB folios", [&](const CostServer& s) { return s.documentUrl(pieces); }},
            {"1 MB program answers", [](const CostServer& s) { return s.programUrl(); }},
        };
        const char* wanted = std::getenv("ZQ_BENCH_ROWS");
        std::vector<Workload> workloads;
        std::vector<std::string> rows;
        for (const Workload& w : all)
            if (!wanted || w.name.find(wanted) != std::string::npos) {
                workloads.push_back(w);
                rows.push_back(w.name);
            }
        std::printf("%-10s %-28s %11s %9s %15s %14s %11s %14s\n", "build", "load", "answered/s", "503s/s",
                    "user us/answer", "sys us/answer", "us/request", "wrk us/answer");
        std::vector<std::vector<std::vector<RowCost>>> costs(workloads.size(),
                                                             std::vector<std::vector<RowCost>>(n));
        for (int round = 0; round < rounds; ++round) {
            if (!keep && round > 0)
                startServers(round);
            for (std::size_t w = 0; w < workloads.size(); ++w)
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t b = (k + static_cast<std::size_t>(round)) % n;
                    const CostServer& server = *servers[b];
                    const CpuSplit before = cpuSplitOf(server.pid());
                    const double clientBefore = childrenCpu();
                    const Load l = driveWithWrk(workloads[w].url(server), seconds, CONNECTIONS);
                    const CpuSplit after = cpuSplitOf(server.pid());
                    const double client = childrenCpu() - clientBefore;
                    const double answered = static_cast<double>(std::max(1L, l.requests - l.non2xx));
                    const double user = after.user - before.user, system = after.system - before.system;
                    costs[w][b].push_back({user / answered, system / answered, client / answered});
                    std::printf("%-10s %-28s %11.0f %9.0f %15.0f %14.0f %11.1f %14.0f\n", builds[b].first.c_str(),
                                workloads[w].name.c_str(), l.perSecond, static_cast<double>(l.non2xx) / seconds,
                                user / answered, system / answered,
                                (user + system) / static_cast<double>(std::max(1L, l.requests)), client / answered);
                    std::fflush(stdout);
                }
        }
        if (n > 1)
            printPaired(builds, rows, costs);
        if (std::getenv("ZQ_BENCH_CALLS"))
            for (int round = 0; round < rounds; ++round)
                for (const Workload& w : workloads)
                    for (std::size_t k = 0; k < n; ++k) {
                        const std::size_t b = (k + static_cast<std::size_t>(round)) % n;
                        Load l;
                        const auto calls = systemCallsDuring(servers[b]->pid(), [&] {
                            l = driveWithWrk(w.url(*servers[b]), seconds, CONNECTIONS);
                        });
                        const double requests = static_cast<double>(std::max(1L, l.requests));
                        std::printf("%-10s %-28s %ld requests (%ld refused), a request:", builds[b].first.c_str(),
                                    w.name.c_str(), l.requests, l.non2xx);
                        for (const auto& [name, count] : calls)
                            if (count > 0)
                                std::printf(" %s %.2f", name.c_str(), static_cast<double>(count) / requests);
                        std::printf("\n");
                        std::fflush(stdout);
                    }
    }
    sayLayout();
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}

std::vector<int> connectionCounts(const char* text)
{
    std::vector<int> counts;
    for (const char* p = text; *p;) {
        const int n = std::atoi(p);
        if (n > 0)
            counts.push_back(n);
        while (*p && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return counts;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "cost") {
        std::vector<std::pair<std::string, std::string>> builds{{"this", ZQ_SERVER_PROGRAM}};
        for (int i = 4; i < argc; ++i) {
            const std::string arg = argv[i];
            const std::size_t eq = arg.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "usage: bench_web_server cost [seconds] [rounds] [name=zqserver ...]\n");
                return 2;
            }
            builds.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        }
        return webCost(builds, argc > 2 ? std::atoi(argv[2]) : 5, argc > 3 ? std::atoi(argv[3]) : 3);
    }
    if (argc > 2 && std::string(argv[1]) == "one-address")
        return oneAddress(argv[2], argc > 3 ? std::atoi(argv[3]) : 5, argc > 4 ? std::atoi(argv[4]) : 3);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::vector<int> counts = connectionCounts(argc > 2 ? argv[2] : "1,8,32");
    const std::string client = argc > 3 ? argv[3] : "";
    g_useWrk = client == "wrk" ||
               (client.empty() && zqlang::runCommand("command -v wrk").find("wrk") != std::string::npos);
    if (counts.empty() || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_web_server [seconds] [connection counts, e.g. 1,8,32] [wrk|curl]\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char tmpl[] = "/tmp/zqwebbenchXXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const zqlang::TestCertificate cert = zqlang::makeTestCertificate(dir, "bench");
    std::printf("small requests over HTTPS (keep-alive), %d s each, client: %s\n", seconds,
                g_useWrk ? "wrk" : "libcurl threads");
    std::printf("load average before: %s\n", loadAverage().c_str());
    {
        ProgramServer program(cert);
        ProgramServer proxied(cert, PROXY_LIMITS);
        PythonServer python(cert);
        KitInC kit(cert);
        for (const int connections : counts) {
            // Interleaved, so that a change in the machine's load hits all three alike.
            const Load p = drive(program.url(), cert.certificatePath, seconds, connections);
            const Load q = drive(proxied.url(), cert.certificatePath, seconds, connections);
            const Load y = drive(python.url(), cert.certificatePath, seconds, connections);
            const Load k = drive(kit.url(), cert.certificatePath, seconds, connections);
            std::printf("\n%d connection%s (load average %s)\n", connections, connections == 1 ? "" : "s",
                        loadAverage().c_str());
            std::printf("%-36s %10s %8s %8s %8s %7s\n", "", "req/s", "p50 ms", "p90 ms", "p99 ms", "errors");
            auto row = [](const char* name, const Load& l) {
                std::printf("%-36s %10.0f %8.3f %8.3f %8.3f %7ld\n", name, l.perSecond, l.p50, l.p90, l.p99, l.errors);
            };
            row("Veltrane program (zqserver)", p);
            row("  limits of one address for a proxy", q);
            row("Python http.server (threading)", y);
            row("libmicrohttpd answering in C", k);
            if (y.perSecond > 0 && k.perSecond > 0)
                std::printf("program / Python: %.1fx   C / Python: %.1fx   program / C: %.2f\n",
                            p.perSecond / y.perSecond, k.perSecond / y.perSecond, p.perSecond / k.perSecond);
            std::fflush(stdout);
        }
    }
    std::printf("\nload average after: %s\n", loadAverage().c_str());
    curl_global_cleanup();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
