// Many sessions sharing one PostgreSQL table: N zqserver processes (8 by
// default) run the same program for S seconds (60 by default), each
// transaction reading a counter with SELECT ... FOR UPDATE through one SQL
// channel and writing it back increased through another, between BEGIN and
// COMMIT on the session's connection. Afterwards the counters must add up
// to the transactions the sessions report: no update lost.
//
//   bench_database_scale [processes] [seconds]
//
// A control run of a few seconds leaves FOR UPDATE out; it is expected to
// lose updates, which shows that the check would see a loss.
#include "database_sessions.h"

#include <algorithm>
#include <cstdlib>

using dbsessions::Direct;
using dbsessions::Outcome;
using dbsessions::runSessions;
using zqodbc::OdbcEnvironment;
using zqodbc::PostgresServer;

int main(int argc, char** argv)
{
    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    if (!OdbcEnvironment::instance().unavailable().empty()) {
        std::fprintf(stderr, "%s\n", OdbcEnvironment::instance().unavailable().c_str());
        return 1;
    }
    PostgresServer server;
    if (!server.start("scalepg")) {
        std::fprintf(stderr, "%s\n%s\n", server.unavailable().c_str(), server.log().c_str());
        return 1;
    }
    Direct db(server, "scalepg");
    if (!db.ok()) {
        std::fprintf(stderr, "cannot connect to the test server\n");
        return 1;
    }
    const Outcome locked = runSessions(server, "scalepg", db, processes, seconds, true);
    std::printf("%d zqserver sessions, %d s, SELECT ... FOR UPDATE: %lld transactions reported, counters add up "
                "to %lld, %lld lost (%.0f transactions/s)\n",
                processes, seconds, locked.reported, locked.counted, locked.reported - locked.counted,
                static_cast<double>(locked.reported) / seconds);
    const int controlSeconds = std::min(seconds, 5);
    const Outcome control = runSessions(server, "scalepg", db, processes, controlSeconds, false);
    std::printf("control, %d s without FOR UPDATE: %lld transactions reported, counters add up to %lld, %lld lost\n",
                controlSeconds, control.reported, control.counted, control.reported - control.counted);
    const bool sound = locked.failedSessions == 0 && locked.reported > 0 && locked.reported == locked.counted;
    std::printf("%s\n", sound ? "no update lost" : "FAILED: updates were lost or sessions failed");
    return sound ? 0 : 1;
}
