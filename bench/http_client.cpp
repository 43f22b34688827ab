// HTTP client channels side by side with libcurl in C, the curl tool and
// Python's urllib: N sequential GETs of a 1 KB document from a local web
// server (libmicrohttpd in this process, keep-alive), in one run.
//
//   build/bin/bench_http_client [requests]
//
// The Veltrane row is a program run by the real zqserver (beside the
// scripted terminal of tests/lang) that opens the URL as an HTTP client
// channel, reads the document and closes the channel N times, timed by the
// program itself with TIMER. Figures are microseconds per request.
#include "harness.h"

#include <curl/curl.h>
#include <microhttpd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Sixteen bytes a round, so 64 rounds give exactly 1024. The literal 1024s in runProgram (DIM,
// RECL, FORM and the LEN test) must change together with this size.
const std::string DOCUMENT = [] {
    std::string d;
    while (d.size() < 1024)
        d += "0123456789ABCDEF";
    return d;
}();

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_http_client: %s failed\n", what);
    std::exit(1);
}

// The library calls this more than once for a request, with *state null the first time. Method and
// path are ignored, so each request gets the same document.
MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                  size_t* uploadSize, void** state)
{
    // Only the address of marker matters: it is non-null and needs no freeing.
    if (*state == nullptr) { // headers only so far
        static int marker;
        *state = &marker;
        return MHD_YES;
    }
    *uploadSize = 0;
    // PERSISTENT means the library neither copies nor frees the buffer, so DOCUMENT has to outlive
    // the daemon. The cast only satisfies the signature.
    MHD_Response* r = MHD_create_response_from_buffer(DOCUMENT.size(), const_cast<char*>(DOCUMENT.data()),
                                                      MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(r, "Content-Type", "text/plain");
    const MHD_Result q = MHD_queue_response(connection, MHD_HTTP_OK, r);
    // Drops this function's reference; a queued response keeps its own until it is sent.
    MHD_destroy_response(r);
    return q;
}

double perRequest(Clock::time_point start, int n)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* total)
{
    *static_cast<std::size_t*>(total) += size * count;
    // Returning any other count would make libcurl abort the transfer.
    return size * count;
}

// One easy handle serves all the transfers, which lets libcurl reuse its connection.
double runLibcurl(const std::string& url, int n)
{
    CURL* easy = curl_easy_init();
    std::size_t total = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        if (curl_easy_perform(easy) != CURLE_OK)
            die("libcurl transfer");
    const double us = perRequest(start, n);
    curl_easy_cleanup(easy);
    // An HTTP error status still counts as CURLE_OK here, so the byte total is the check on
    // content: 1000 requests must bring 1024000 bytes.
    if (total != DOCUMENT.size() * static_cast<std::size_t>(n))
        die("libcurl byte count");
    return us;
}

// The time includes starting the shell and the tool, spread over n requests.
double runCommand(const std::string& command, int n)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        die(command.c_str());
    return perRequest(start, n);
}

double runCurlTool(const std::string& url, int n, const std::string& dir)
{
    const std::string list = dir + "/curl.cfg";
    std::ofstream out(list);
    for (int i = 0; i < n; ++i)
        out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    // Flushes the buffered lines, since curl reads the list next.
    out.close();
    return runCommand("curl -s -K '" + list + "'", n);
}

double runPython(const std::string& url, int n)
{
    // The newlines sit inside the shell's single quotes and reach Python as line breaks. urllib
    // opens a new connection for each request.
    return runCommand("python3 -c 'import urllib.request\nfor i in range(" + std::to_string(n) +
                          "):\n    urllib.request.urlopen(\"" + url + "\").read()'",
                      n);
}

// On a wrong length the program stops before its PRINT, so no ZQBENCH text appears and the run
// ends in die. With N = 1000, 0.25 s prints as 250.
double runProgram(const std::string& url, int n)
{
    zqlang::Console c;
    c.type({"10 DIM A$*1024", "20 N = " + std::to_string(n), "30 T0 = TIMER", "40 FOR I = 1 TO N",
            "50 OPEN #1: \"NAME=" + url + ",HTTP=CLIENT,RECL=1024\", DISPLAY, INPUT",
            "60 READ #1, USING 900: A$", "70 CLOSE #1:", "80 IF LEN(A$) <> 1024 THEN STOP", "90 NEXT I",
            "100 PRINT \"ZQBENCH\";(TIMER-T0)/N*1E6", "110 STOP", "900 FORM C 1024", "RUN"});
    const zqlang::ConsoleRun r = c.run();
    for (const std::string& s : r.screenTexts()) {
        double us = 0;
        // Matches from the start of the text, so one that merely contains ZQBENCH further in is
        // passed over.
        if (std::sscanf(s.c_str(), "ZQBENCH %lf", &us) == 1)
            return us;
    }
    std::fprintf(stderr, "%s\n", r.dump().c_str());
    die("program");
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in loopback is zero, so the system picks a free one, read back below. The daemon
    // answers on its own thread while main blocks in the clients.
    MHD_Daemon* server = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr,
                                          answer, nullptr, MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_END);
    if (!server)
        die("the web server");
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server, MHD_DAEMON_INFO_BIND_PORT);
    const std::string url = "http://127.0.0.1:" + std::to_string(info->port) + "/doc";
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/zqhttpbenchXXXXXX";
    const std::string dir = mkdtemp(tmpl);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    const double c = runLibcurl(url, n);
    const double program = runProgram(url, n);
    const double tool = runCurlTool(url, n, dir);
    const double python = runPython(url, n);
    std::printf("%d sequential GETs of a 1 KB document over loopback; microseconds per request\n", n);
    std::printf("%-34s %10s %8s\n", "", "us/req", "/libcurl");
    // The last column divides by libcurl's figure: 150 us against 50 prints 3.00.
    auto row = [&](const char* name, double us) { std::printf("%-34s %10.1f %8.2f\n", name, us, us / c); };
    row("libcurl easy loop (C)", c);
    row("Veltrane client channel (zqserver)", program);
    row("curl tool, one process", tool);
    row("Python urllib", python);
    // rmdir removes only an empty folder, so the list goes first.
    std::remove((dir + "/curl.cfg").c_str());
    ::rmdir(dir.c_str());
    MHD_stop_daemon(server);
    curl_global_cleanup();
    return 0;
}
