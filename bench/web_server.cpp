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
#include "harness.h"
#include "harness_web.h"

#include <curl/curl.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <fstream>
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
