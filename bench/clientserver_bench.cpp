// Round trips and batched notifications between the real zqserver and the
// real terminal library: over loopback TLS (zqlistener, zqclient, a login)
// and, side by side, in one process (stand-alone mode). The program times
// itself through the files it writes:
//   ROUND_TRIPS times ENV$("MONITOR_COUNT"), one request and its reply each;
//   NOTIFICATIONS times MSG$(...), one status-line notification each (these
//   wait in the send batch over TLS).
//
// Needs an X display and xdotool:
//   scripts/xvfb-test.sh build/bin/bench_clientserver [round trips] [notifications]
// ZQ_BENCH_BIN_DIR names another folder of the programs to time.
#include "../tests/client/clientserver_site.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace zq::e2e;

std::string program(int roundTrips, int notifications)
{
    return marker(10, "t0") + "20 FOR I = 1 TO " + std::to_string(roundTrips) +
           "\n30 LET X$ = ENV$(\"MONITOR_COUNT\")\n40 NEXT I\n" + marker(50, "t1") + "70 FOR I = 1 TO " +
           std::to_string(notifications) + "\n80 LET Y$ = MSG$(STR$(I))\n90 NEXT I\n" + marker(100, "t2");
}

struct Figures {
    double roundTripsPerSecond = 0;
    double notificationsPerSecond = 0;
    std::string error;
};

template <class WrittenAt>
Figures figures(WrittenAt writtenAt, int roundTrips, int notifications)
{
    Figures f;
    const double t0 = writtenAt("t0"), t1 = writtenAt("t1"), t2 = writtenAt("t2");
    if (t0 < 0 || t1 <= t0 || t2 <= t1) {
        f.error = "the program's times are missing";
        return f;
    }
    f.roundTripsPerSecond = roundTrips / (t1 - t0);
    f.notificationsPerSecond = notifications / (t2 - t1);
    return f;
}

Figures overTls(int roundTrips, int notifications)
{
    ListenerSite site;
    Figures f;
    f.error = site.open("bench-cs", program(roundTrips, notifications));
    if (f.error.empty()) {
        site.startClient(site.site.cert);
        if (!site.enterPassword(SITE_PASSWORD))
            f.error = "no login dialog" + site.diagnostics();
        else if (!waitFor([&] { return fs::exists(site.dir / "app" / "t2"); }, std::chrono::minutes(10)))
            f.error = "the program did not finish" + site.diagnostics();
        else
            f = figures([&](const char* n) { return site.writtenAt(n); }, roundTrips, notifications);
    }
    site.close(!f.error.empty());
    return f;
}

Figures inProcess(const std::string& bin, int roundTrips, int notifications)
{
    Session session("bench-standalone");
    Figures f;
    f.error = session.start(bin, "", program(roundTrips, notifications));
    if (f.error.empty() && !waitFor([&] { return session.exists("t2"); }, std::chrono::minutes(10)))
        f.error = "the program did not finish" + session.log();
    if (f.error.empty())
        f = figures([&](const char* n) { return session.writtenAt(n); }, roundTrips, notifications);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") || !haveXdotool()) {
        std::fprintf(stderr, "needs an X display and xdotool (run under scripts/xvfb-test.sh)\n");
        return 2;
    }
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int notifications = argc > 2 ? std::atoi(argv[2]) : 200000;
    const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
    const std::string bin = other && *other ? other : ZQ_BIN_DIR;
    const Figures tls = overTls(roundTrips, notifications);
    const Figures local = inProcess(bin, roundTrips, notifications);
    std::printf("%-28s %18s %22s\n", "", "round trips/s", "notifications/s");
    auto row = [](const char* name, const Figures& f) {
        if (!f.error.empty())
            std::printf("%-28s failed: %s\n", name, f.error.c_str());
        else
            std::printf("%-28s %18.0f %22.0f\n", name, f.roundTripsPerSecond, f.notificationsPerSecond);
    };
    row("client/server over TLS", tls);
    row("stand-alone (in process)", local);
    return tls.error.empty() && local.error.empty() ? 0 : 1;
}
