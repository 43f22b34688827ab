// Keyed files under crashes and concurrent use (not part of the test run;
// tests/keyed runs short versions of both):
//
//   bench_keyed_reliability [kills] [seconds]
//
// Crash run, on each engine: a child writes keyed records (adding, and now
// and then rewriting or deleting its own) and is killed with SIGKILL at a
// random moment, kills times (200 unless given); after each kill the next
// utility in turn runs on the files as its command would (none, INDEX
// REPLACE of both key files, RENAME away and back, COPY, SORT), then the
// files are checked from their bytes: both key files verify, every live
// record is under both of its keys, no entry lacks its record, and every
// operation that had returned is there and in what RENAME, COPY or SORT
// made. The run reports the records lost, by utility (the goal is none).
// Concurrency run, on each engine: 2 and then 8 processes add, rewrite and
// delete records through one shared keyed file with two key files for
// seconds (60 unless given); afterwards the same check, and the records are
// exactly those the processes say they have.
#include "keyed_workload.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

int main(int argc, char** argv)
{
    const int kills = argc > 1 ? std::atoi(argv[1]) : 200;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    int failures = 0;
    for (int engine : {2, 1, 4}) {
        const char* name = engine == 1 ? "version 1" : engine == 2 ? "version 2" : "ISAM";
        {
            // Every kill is followed by the next utility in turn.
            const std::vector<keyedwork::After> afters = {keyedwork::After::NOTHING, keyedwork::After::INDEX,
                                                          keyedwork::After::RENAME, keyedwork::After::COPY,
                                                          keyedwork::After::SORT};
            char tmpl[] = "/tmp/zqcrashXXXXXX";
            std::string root = mkdtemp(tmpl);
            int survived = 0;
            long records = 0, total = 0;
            std::map<keyedwork::After, long> lost;
            const std::string fault = keyedwork::crashRun(root, engine, kills, afters, survived, records, lost);
            zq::closeProgramChannels(2, nullptr);
            std::string byUtility;
            for (keyedwork::After a : afters) {
                byUtility += std::string(byUtility.empty() ? "" : ", ") + keyedwork::afterName(a) + " " +
                             std::to_string(lost[a]);
                total += lost[a];
            }
            std::printf("crash, %-9s: %d kills, each followed in turn by nothing, INDEX REPLACE, RENAME, COPY or "
                        "SORT; %d lost nothing; records lost: %ld (goal 0; after %s); %ld records at the end%s%s\n",
                        name, kills, survived, total, byUtility.c_str(), records, fault.empty() ? "" : " - ",
                        fault.c_str());
            std::fflush(stdout);
            failures += fault.empty() && total == 0 ? 0 : 1;
            if (std::system(("rm -rf " + root).c_str()) != 0)
                return 2;
        }
        for (int processes : {2, 8}) {
            char tmpl2[] = "/tmp/zqstressXXXXXX";
            std::string root = mkdtemp(tmpl2);
            long ops = 0;
            const std::string fault = keyedwork::stressRun(root, engine, processes, seconds, ops);
            std::printf("concurrency, %-9s, %d processes, %.0f s: %ld operations (%.0f a second), %s%s\n", name,
                        processes, seconds, ops, ops / seconds, fault.empty() ? "every key checks" : "FAULT: ",
                        fault.c_str());
            std::fflush(stdout);
            failures += fault.empty() ? 0 : 1;
            if (std::system(("rm -rf " + root).c_str()) != 0)
                return 2;
        }
    }
    return failures ? 1 : 0;
}
