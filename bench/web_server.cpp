// Web-server channels under load, side by side with Python's http.server:
// a Veltrane program that answers small requests in a loop (run by the real
// zqserver beside the scripted terminal of tests/lang), and the same tiny
// handler in Python (ThreadingHTTPServer), both over HTTPS on loopback with
// one throwaway certificate, loaded in one run by the same client: C
// threads with a keep-alive libcurl connection each. A third row shows the
// ceiling of this client and kit on the machine: libmicrohttpd answering
// the same requests from C.
//
//   build/bin/bench_web_server [seconds per server] [connections]
//
// Prints requests per second and latency percentiles (milliseconds).
#include "harness.h"
#include "harness_web.h"

#include <curl/curl.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
};

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_web_server: %s failed\n", what);
    std::exit(1);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Connections threads ask the URL again and again for the seconds given.
Load drive(const std::string& url, const std::string& caFile, int seconds, int connections)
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

// The Veltrane side: the program answers until a request carries stop=1.
Load loadProgram(const zqlang::TestCertificate& cert, int seconds, int connections)
{
    zqlang::Console c;
    const int port = zqlang::freeTcpPort();
    c.file("zqconfig.sys", "HTTPS " + std::to_string(port) + "\n");
    c.file("httpserver.pem", cert.certificate + cert.key);
    c.type({"10 DIM B$*100", "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=100,WAIT=120\", DISPLAY, OUTIN",
            "30 READ #1, USING 90: B$ EOF 40", "40 IF FILE$(1, \"POST-VAR-stop\") = \"1\" THEN STOP",
            "50 PRINT #1: \"hello\"", "60 GOTO 30", "90 FORM V 100", "RUN"});
    const pid_t pid = c.start();
    if (!zqlang::waitForPort(port, 30))
        die("the Veltrane server");
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/app?ZQ_FUNC=x";
    const Load load = drive(base, cert.certificatePath, seconds, connections);
    zqlang::runCommand("curl -s --max-time 10 --cacert '" + cert.certificatePath + "' '" + base + "&stop=1' >/dev/null");
    c.finish(pid);
    return load;
}

Load loadPython(const zqlang::TestCertificate& cert, int seconds, int connections)
{
    zqlang::PeerProcess peer({"python3", zqlang::testDataFile("http_peer.py"), "--tls", "TLS", cert.certificatePath,
                              cert.keyPath},
                             {"TLS"});
    const int port = peer.port("TLS");
    if (!port)
        die("the Python server");
    return drive("https://127.0.0.1:" + std::to_string(port) + "/app?ZQ_FUNC=x", cert.certificatePath, seconds,
                 connections);
}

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

Load loadKitInC(const zqlang::TestCertificate& cert, int seconds, int connections)
{
    const int port = zqlang::freeTcpPort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    MHD_Daemon* d = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                                         MHD_USE_TLS,
                                     0, nullptr, nullptr, answerInC, nullptr, MHD_OPTION_SOCK_ADDR, &address,
                                     MHD_OPTION_HTTPS_MEM_CERT, cert.certificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
                                     cert.key.c_str(), MHD_OPTION_END);
    if (!d)
        die("the C server");
    const Load load =
        drive("https://127.0.0.1:" + std::to_string(port) + "/app?ZQ_FUNC=x", cert.certificatePath, seconds, connections);
    MHD_stop_daemon(d);
    return load;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 8;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char tmpl[] = "/tmp/zqwebbenchXXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const zqlang::TestCertificate cert = zqlang::makeTestCertificate(dir, "bench");
    const Load program = loadProgram(cert, seconds, connections);
    const Load python = loadPython(cert, seconds, connections);
    const Load kit = loadKitInC(cert, seconds, connections);
    std::printf("small requests over HTTPS (keep-alive), %d connections, %d s each\n", connections, seconds);
    std::printf("%-36s %10s %8s %8s %8s %7s\n", "", "req/s", "p50 ms", "p90 ms", "p99 ms", "errors");
    auto row = [](const char* name, const Load& l) {
        std::printf("%-36s %10.0f %8.3f %8.3f %8.3f %7ld\n", name, l.perSecond, l.p50, l.p90, l.p99, l.errors);
    };
    row("Veltrane program (zqserver)", program);
    row("Python http.server (threading)", python);
    row("libmicrohttpd answering in C", kit);
    if (python.perSecond > 0)
        std::printf("Veltrane / Python: %.1fx\n", program.perSecond / python.perSecond);
    curl_global_cleanup();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
