// Keyed files on the terminal's machine ("@:" names), through the real
// zqserver with the real terminal library on the virtual display: every
// kind of keyed access on each index engine, INDEX and SORT building files
// there and INDEX VERIFY of what they left, RENAME, DROP and FREE, writers
// killed before and after their held-back changes were written out that
// lose no WRITE that had returned, and two sessions sharing one file that
// lose no update, key files outside their data file's folder (also key
// files named from the terminal's current folder beside a data file named
// from the root), and one
// file refused a second way in (its "@:" name and its own). The programs
// report through files they write; the session's folder is the terminal's
// current directory, so "@:k.dat" lies beside them.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zq::e2e;

struct Engine {
    const char* name;
    const char* config; // zqconfig.sys lines
};

const Engine ENGINES[] = {{"Version1", ""}, {"Version2", "OPTION 22\n"}, {"Isam", "OPTION 5\n"}};

std::string lines(const std::vector<std::string>& program)
{
    std::string text;
    for (const std::string& l : program)
        text += l + "\n";
    return text;
}

SessionOptions runOptions()
{
    SessionOptions o;
    o.server.argument = "PROC run.prc";
    return o;
}

// A session that runs prog.txt from the command line and ends.
class ProgramRun : public Session {
public:
    explicit ProgramRun(const std::string& tag) : Session(tag, runOptions()) {}

    std::string start(const Engine& e, const std::vector<std::string>& program)
    {
        configure(e.config);
        write("prog.txt", lines(program));
        write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
        // The start-up window does not wait (started today already), and the
        // program may be done before the frame could be looked for.
        return launch(ZQ_BIN_DIR);
    }
    // Ends the session at once, its program done (a session ended in order
    // leaves settings with which the next one in its folder does not start
    // its procedure).
    void end()
    {
        if (server() > 0)
            ::kill(server(), SIGKILL);
        kill();
    }
    ~ProgramRun() override { end(); }

    // Waits for the program's last file, or for the session to end without it.
    bool finished(const std::string& name, std::chrono::seconds limit = 120s)
    {
        auto done = [&] { return read(name).find("END") != std::string::npos; };
        int status = 0;
        waitFor([&] { return done() || ended(0ms, status); }, limit, 200ms);
        return done();
    }
};

// ---- every operation ----

const std::vector<std::string> EVERY_OPERATION = {
    "5 DIM P$*80, Q$*80, L$*80, R$*80",
    "10 OPEN #9: \"NAME=out.txt,REPLACE,RECL=200\", DISPLAY, OUTPUT",
    "20 OPEN #1: \"NAME=@:k.dat,KFNAME=@:k.key,KPS=1,KLN=4,RECL=20,NEW\", INTERNAL, OUTIN, KEYED",
    "30 CLOSE #1:",
    "40 OPEN #1: \"NAME=@:k.dat,KFNAME=@:k.key\", INTERNAL, OUTIN, KEYED",
    "50 OPEN #2: \"NAME=@:k.dat,KFNAME=@:k2.key,KPS=5,KLN=4,RECL=20,USE\", INTERNAL, OUTIN, KEYED",
    "60 FOR I = 1 TO 6",
    "70 READ K$, S$",
    "80 WRITE #1, USING 900: K$, S$, I",
    "90 NEXT I",
    "100 DATA M001,ZZ01,C003,AA07,X010,MM02,C001,QQ04,A000,BB03,M000,CC09",
    "110 READ #1, USING 900, KEY=\"C003\": K$, S$, N",
    "120 PRINT #9: \"A:\";K$;N",
    "130 READ #1, USING 900, SEARCH>=\"N\": K$, S$, N",
    "140 PRINT #9: \"B:\";K$;N",
    "150 RESTORE #1:",
    "160 READ #1, USING 900: K$, S$, N EOF 190",
    "170 P$ = P$ & K$ & \" \"",
    "180 GOTO 160",
    "190 PRINT #9: \"C:\";P$",
    "200 RESTORE #2:",
    "210 READ #2, USING 900: K$, S$, N EOF 240",
    "220 Q$ = Q$ & S$ & \" \"",
    "230 GOTO 210",
    "240 PRINT #9: \"D:\";Q$",
    "250 READ #1, USING 900, KEY=\"X010\": K$, S$, N",
    "260 REWRITE #1, USING 900: \"B555\", \"AB00\", 77",
    "270 READ #2, USING 900, KEY=\"AB00\": K$, S$, N",
    "280 PRINT #9: \"E:\";K$;N",
    "290 READ #1, USING 900, KEY=\"C001\": K$, S$, N",
    "300 DELETE #1:",
    "310 READ #1, USING 900, KEY=\"C001\": K$, S$, N NOKEY 340",
    "320 PRINT #9: \"F:FOUND\"",
    "330 GOTO 350",
    "340 PRINT #9: \"F:\";ERR",
    "350 READ #2, USING 900, KEY=\"QQ04\": K$, S$, N NOKEY 380",
    "360 PRINT #9: \"G:FOUND\"",
    "370 GOTO 390",
    "380 PRINT #9: \"G:\";ERR",
    "390 READ #1, USING 900, LAST: K$, S$, N",
    "400 PRINT #9: \"H:\";K$;N",
    "410 READ #1, USING 900, PRIOR: K$, S$, N",
    "420 PRINT #9: \"I:\";K$;N",
    "430 READ #2, USING 900, FIRST: K$, S$, N",
    "440 PRINT #9: \"J:\";S$;N",
    "450 READ #1, USING 910, KEY=\"M000\", KEYONLY: K$, R",
    "460 PRINT #9: \"K:\";K$;R",
    "470 CLOSE #1:",
    "480 CLOSE #2:",
    "500 ON ERROR GOTO 990",
    "510 E = 0",
    "512 EXECUTE \"INDEX @:k.dat @:k.key 1 4 VERIFY -N\"",
    "514 PRINT #9: \"V1:\"; E",
    "520 E = 0",
    "522 EXECUTE \"INDEX @:k.dat @:k2.key 5 4 VERIFY -N\"",
    "524 PRINT #9: \"V2:\"; E",
    "530 E = 0",
    "532 EXECUTE \"INDEX @:k.dat @:k2.key 1 4 VERIFY -N\"",
    "534 PRINT #9: \"V3:\"; E",
    // A key file built there, checked, and read through.
    "540 E = 0",
    "542 EXECUTE \"INDEX @:k.dat @:k3.key 5 4 -N\"",
    "544 PRINT #9: \"V4:\"; E",
    "546 E = 0",
    "548 EXECUTE \"INDEX @:k.dat @:k3.key 5 4 VERIFY -N\"",
    "550 PRINT #9: \"V5:\"; E",
    "552 OPEN #3: \"NAME=@:k.dat,KFNAME=@:k3.key\", INTERNAL, INPUT, KEYED",
    "554 READ #3, USING 900: K$, S$, N EOF 560",
    "556 L$ = L$ & S$ & \" \"",
    "558 GOTO 554",
    "560 CLOSE #3:",
    "562 PRINT #9: \"L:\"; L$",
    // SORT from there to records and to a key file there.
    "570 E = 0",
    "572 EXECUTE \"SORT sortr.txt -N\"",
    "574 PRINT #9: \"SR:\"; E",
    "576 E = 0",
    "578 EXECUTE \"SORT sorti.txt -N\"",
    "580 PRINT #9: \"SI:\"; E",
    "582 E = 0",
    "584 EXECUTE \"INDEX @:k.dat @:si.key 1 4 VERIFY -N\"",
    "586 PRINT #9: \"V6:\"; E",
    "588 OPEN #3: \"NAME=@:sr.dat\", INTERNAL, INPUT, SEQUENTIAL",
    "590 READ #3, USING 900: K$, S$, N EOF 596",
    "592 R$ = R$ & K$ & \" \"",
    "594 GOTO 590",
    "596 CLOSE #3:",
    "598 PRINT #9: \"R:\"; R$",
    // FREE of a file open here is refused; RENAME, DROP and FREE take the
    // journal with them.
    "600 OPEN #5: \"NAME=@:j.dat,KFNAME=@:j.key,KPS=1,KLN=4,RECL=20,NEW\", INTERNAL, OUTIN, KEYED",
    "602 WRITE #5, USING 900: \"J001\", \"JJ01\", 1",
    "604 E = 0",
    "606 EXECUTE \"FREE @:j.dat\"",
    "608 PRINT #9: \"X1:\"; E",
    "610 CLOSE #5:",
    "612 E = 0",
    "614 EXECUTE \"RENAME @:j.dat @:jr.dat\"",
    "616 PRINT #9: \"X2:\"; E",
    "620 OPEN #5: \"NAME=@:jr.dat,KFNAME=@:j.key\", INTERNAL, OUTIN, KEYED",
    "622 WRITE #5, USING 900: \"J002\", \"JJ02\", 2",
    "624 CLOSE #5:",
    "626 E = 0",
    "628 EXECUTE \"DROP @:jr.dat\"",
    "630 PRINT #9: \"X3:\"; E",
    "640 OPEN #5: \"NAME=@:jf.dat,KFNAME=@:jf.key,KPS=1,KLN=4,RECL=20,NEW\", INTERNAL, OUTIN, KEYED",
    "642 WRITE #5, USING 900: \"J003\", \"JJ03\", 3",
    "644 CLOSE #5:",
    "646 E = 0",
    "648 EXECUTE \"FREE @:jf.dat\"",
    "650 PRINT #9: \"X4:\"; E",
    "690 PRINT #9: \"END\"",
    "692 CLOSE #9:",
    "694 STOP",
    "900 FORM C 4, C 4, N 4",
    "910 FORM C 4, B 4",
    "990 E = ERR",
    "992 CONTINUE",
};

class TerminalKeyedFiles : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is not installed";
    }
};

TEST_P(TerminalKeyedFiles, EveryOperationThenVerify)
{
    ProgramRun s(std::string("keyterm-") + GetParam().name);
    if (std::getenv("ZQ_KEEP_TEST_DIR"))
        s.keep();
    s.write("sortr.txt", "FILE @:k.dat,,,@:sr.dat,,,,,R,N,REPLACE\nMASK 5,4,C,A\n");
    s.write("sorti.txt", "FILE @:k.dat,,,@:si.key,,,,,I,N,REPLACE\nMASK 1,4,C,A\n");
    const std::string failed = s.start(GetParam(), EVERY_OPERATION);
    ASSERT_TRUE(failed.empty()) << failed << "\n" << s.log();
    ASSERT_TRUE(s.finished("out.txt")) << s.read("out.txt") << "\n" << s.log();
    const std::string out = s.read("out.txt");
    for (const char* want :
         {"A:C003 2", "B:X010 3", "C:A000 C001 C003 M000 M001 X010", "D:AA07 BB03 CC09 MM02 QQ04 ZZ01", "E:B555 77",
          "F: 4272", "G: 4272", "H:M001 1", "I:M000 6", "J:AA07 2", "K:M000 6", "V1: 0", "V2: 0", "V4: 0", "V5: 0",
          "L:AA07 AB00 BB03 CC09 ZZ01", "SR: 0", "SI: 0", "V6: 0", "R:C003 B555 A000 M000 M001", "X1: 4148", "X2: 0",
          "X3: 0", "X4: 0"})
        EXPECT_NE(out.find(want), std::string::npos) << GetParam().name << ": " << want << "\n" << out;
    // The second key file describes other keys than those asked for.
    EXPECT_EQ(out.find("V3: 0"), std::string::npos) << out;
    // Everything lies on the terminal's side; no work file is left.
    for (const char* name : {"k.dat", "k.key", "k2.key", "k3.key", "si.key", "sr.dat", "jr.dat", ".k.dat.zqj"})
        EXPECT_TRUE(s.exists(name)) << name;
    for (const char* name : {"k3.key.zqnew", "si.key.zqnew", "sr.dat.zqnew", "jf.dat", ".j.dat.zqj", ".jr.dat.zqj",
                             ".jf.dat.zqj"})
        EXPECT_FALSE(s.exists(name)) << name;
    // The journal was emptied by its writer's close: its header alone.
    const std::string journal = s.read(".k.dat.zqj");
    ASSERT_EQ(journal.size(), 16u);
    EXPECT_EQ(journal.substr(0, 3), "ZQJ");
}

// ---- a writer killed at random ----

constexpr const char* KEY_EXPRESSION = "STR$(10000000 + MOD(I * 7919, 9999991))";

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Whole records of an internal file.
std::size_t recordCount(const std::string& file, int recl)
{
    if (file.size() < 15)
        return 0;
    const std::size_t headerLen = static_cast<unsigned char>(file[11]) | static_cast<unsigned char>(file[12]) << 8;
    return file.size() < headerLen ? 0 : (file.size() - headerLen) / static_cast<std::size_t>(recl + 1);
}

// A writer holds back up to 2,048 new records and their key pages, its
// changes safe in the journal: it is killed before its first write-out,
// after one and after two (the counts it reached are printed), each time
// the next writer's OPEN finishing what the last one left; further kill
// points come early again. Every WRITE that returned was noted (in pN.dat,
// on this machine's side, shared so that no note waits in the writer's
// memory); the checker finds each by both keys.
struct KillPoint {
    int first;  // the writer's first record number
    int notes;  // killed once this many of its WRITEs are noted
};
const KillPoint KILL_POINTS[] = {{1, 200},       {1000001, 2200}, {2000001, 4300},
                                 {3000001, 300}, {4000001, 500},  {5000001, 150}};
constexpr int MOST_KILLS = static_cast<int>(std::size(KILL_POINTS));
// WRITEs past its kill point a writer makes before it slows down: each kill
// point lies at least twice as far from the next write-out.
constexpr int FULL_SPEED = 800;

// How long after its kill point writer n is killed: a write takes several
// requests to the terminal, and kills at delays that differ from writer
// to writer and from run to run land in different ones.
std::chrono::milliseconds killDelay(int n)
{
    return std::chrono::milliseconds(1 + (::getpid() + 7 * n) % 23);
}

// The keyed file the killed writers write: the data file and its two key
// files, by their "@:" names.
struct KeyedNames {
    std::string data = "@:d.dat", key = "@:d.key", key2 = "@:d2.key";
};

// A name the tests give from the root ("@:/w/d.dat") is one from the root
// of the session's folder, which is the terminal's current folder (as the
// terminal has it, without symbolic links).
std::string fromRootOf(const fs::path& dir, const std::string& name)
{
    return name.rfind("@:/", 0) == 0 ? "@:" + (fs::canonical(dir) / name.substr(3)).string() : name;
}
KeyedNames fromRootOf(const fs::path& dir, KeyedNames f)
{
    for (std::string* name : {&f.data, &f.key, &f.key2})
        *name = fromRootOf(dir, *name);
    return f;
}

std::vector<std::string> killedWriter(int n, const KillPoint& k, const KeyedNames& f)
{
    std::vector<std::string> program;
    if (n == 1)
        program = {"10 OPEN #1: \"NAME=" + f.data + ",KFNAME=" + f.key + ",KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
                   "12 CLOSE #1:"};
    const std::string notes = "p" + std::to_string(n) + ".dat";
    for (const std::string& line :
         {"14 OPEN #1: \"NAME=" + f.data + ",KFNAME=" + f.key + "\", INTERNAL, OUTIN, KEYED",
          "16 OPEN #3: \"NAME=" + f.data + ",KFNAME=" + f.key2 + ",KPS=9,KLN=8,RECL=40,USE\", INTERNAL, OUTIN, KEYED",
          "20 OPEN #2: \"NAME=" + notes + ",RECL=8,NEW,SHR\", INTERNAL, OUTPUT",
          "30 FOR I = " + std::to_string(k.first) + " TO " + std::to_string(k.first + 8999999),
          std::string("40 WRITE #1, USING 190: ") + KEY_EXPRESSION + ", STR$(20000000 + I), \"payload\"",
          std::string("50 WRITE #2, USING 191: I"),
          // Past the kill point it writes on at full speed for a while, so
          // that the kill lands inside a write (a sleep takes longer than
          // many writes), then slows down, so that it lands before the next
          // write-out even on a busy machine.
          "55 IF I >= " + std::to_string(k.first + k.notes + FULL_SPEED) + " AND MOD(I, 16) = 0 THEN X = SLEEP(0.001)",
          std::string("60 NEXT I"),
          std::string("190 FORM C 8, C 8, C 24"), std::string("191 FORM N 8")})
        program.push_back(line);
    return program;
}

// Writers killed at the first `kills` kill points, each after the last,
// then a check of every WRITE they noted by both keys and INDEX VERIFY of
// both key files.
void killThenCheck(const std::string& tag, const Engine& engine, const KeyedNames& given, int kills)
{
    ASSERT_LE(kills, MOST_KILLS);
    // Every session works in one folder: all are made before any starts
    // (a session empties its folder when it is made).
    ProgramRun c(tag);
    const KeyedNames f = fromRootOf(c.dir(), given);
    std::vector<std::unique_ptr<ProgramRun>> writers;
    for (int n = 0; n < kills; ++n) {
        writers.push_back(std::make_unique<ProgramRun>(tag));
        writers.back()->keep(); // the folder goes with c
    }
    for (const std::string& name : {f.data, f.key, f.key2})
        fs::create_directories((c.dir() / name.substr(2)).parent_path());
    std::size_t noted = 0;
    for (int n = 1; n <= kills; ++n) {
        ProgramRun& w = *writers[static_cast<std::size_t>(n - 1)];
        const KillPoint& k = KILL_POINTS[n - 1];
        const std::string notes = "p" + std::to_string(n) + ".dat";
        const std::string failed = w.start(engine, killedWriter(n, k, f));
        ASSERT_TRUE(failed.empty()) << failed << "\n" << w.log();
        ASSERT_TRUE(waitFor([&] { return recordCount(w.read(notes), 8) >= static_cast<std::size_t>(k.notes); }, 120s,
                            10ms))
            << n << "\n" << w.log();
        // A moment later than a note lands, so the kill falls anywhere in a write.
        std::this_thread::sleep_for(killDelay(n));
        ::kill(w.server(), SIGKILL);
        w.kill();
        const std::size_t mine = recordCount(w.read(notes), 8);
        std::printf("writer %d killed %d ms after its kill point, with %zu noted WRITEs\n", n,
                    static_cast<int>(killDelay(n).count()), mine);
        std::fflush(stdout);
        noted += mine;
    }

    const std::string started = c.start(
        engine,
        {"5 DIM T$*24", "8 OPEN #9: \"NAME=out.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT", "9 F = 1",
         "10 OPEN #3: \"NAME=p\" & STR$(F) & \".dat\", INTERNAL, INPUT, SEQUENTIAL",
         "20 OPEN #1: \"NAME=" + f.data + ",KFNAME=" + f.key + "\", INTERNAL, INPUT, KEYED",
         "22 OPEN #4: \"NAME=" + f.data + ",KFNAME=" + f.key2 + "\", INTERNAL, INPUT, KEYED", "30 READ #3, USING 191: I EOF 92",
         std::string("40 K$ = ") + KEY_EXPRESSION, "45 L$ = STR$(20000000 + I)",
         "50 READ #1, USING 190, KEY=K$: X$, Y$, T$ NOKEY 80", "52 READ #4, USING 190, KEY=L$: X$, Y$, T$ NOKEY 80",
         "55 IF X$ <> K$ OR Y$ <> L$ THEN PRINT #9: \"WRONG \"; K$",
         "60 N = N + 1", "70 GOTO 30", "80 PRINT #9: \"MISSING \"; K$", "85 M = M + 1", "90 GOTO 30",
         "92 CLOSE #3:", "93 CLOSE #1:", "94 CLOSE #4:", "95 F = F + 1",
         "96 IF F <= " + std::to_string(kills) + " THEN GOTO 10",
         "100 PRINT #9: \"CHECKED\"; N; M", "103 ON ERROR GOTO 140",
         "105 EXECUTE \"INDEX " + f.data + " " + f.key + " 1 8 VERIFY -N\"", "106 PRINT #9: \"VERIFY 0\"",
         "107 EXECUTE \"INDEX " + f.data + " " + f.key2 + " 9 8 VERIFY -N\"", "108 PRINT #9: \"VERIFY 0\"",
         "110 PRINT #9: \"END\"", "120 CLOSE #9:", "130 STOP", "140 PRINT #9: \"VERIFY\"; ERR", "150 GOTO 110",
         "190 FORM C 8, C 8, C 24", "191 FORM N 8"});
    ASSERT_TRUE(started.empty()) << started << "\n" << c.log();
    ASSERT_TRUE(c.finished("out.txt")) << c.read("out.txt") << "\n" << c.log();
    const std::string out = c.read("out.txt");
    EXPECT_NE(out.find("CHECKED " + std::to_string(noted) + "  0"), std::string::npos)
        << engine.name << ", " << noted << " noted:\n" << out;
    EXPECT_EQ(out.find("WRONG"), std::string::npos) << out;
    EXPECT_EQ(count(out, "VERIFY 0"), 2) << out;
}

TEST_P(TerminalKeyedFiles, AKilledWriterLosesNoCompletedWrite)
{
    killThenCheck(std::string("keyterm-kill-") + GetParam().name, GetParam(), KeyedNames{}, 3);
}

// ---- a key file outside its data file's folder ----

// Where the data file lies (from the terminal's current folder, which is
// the session's, or from the root) beside key files named from that
// current folder.
struct OutsideLayout {
    const char* name;
    const char* data;
};
const OutsideLayout OUTSIDE_LAYOUTS[] = {{"relative", "@:w/o.dat"}, {"fromroot", "@:/w/o.dat"}};

// Its pages go through a companion journal beside it: every change is
// made, and a writer killed before and after its held-back changes went
// out loses nothing (the data file lies in w/, one key file above it).
TEST_P(TerminalKeyedFiles, AKeyFileOutsideTheDataFilesFolderTakesEveryChange)
{
    for (const OutsideLayout& layout : OUTSIDE_LAYOUTS) {
        SCOPED_TRACE(layout.name);
        ProgramRun s(std::string("keyterm-outside-") + layout.name + "-" + GetParam().name);
        fs::create_directories(s.dir() / "w");
        const std::string data = fromRootOf(s.dir(), layout.data);
        const std::string failed = s.start(
            GetParam(),
            {"5 ON ERROR GOTO 990", "10 OPEN #9: \"NAME=out.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
             "20 OPEN #1: \"NAME=" + data + ",KFNAME=@:o.key,KPS=1,KLN=4,RECL=20,NEW\", INTERNAL, OUTIN, KEYED",
             "22 CLOSE #1:", "24 OPEN #1: \"NAME=" + data + ",KFNAME=@:o.key\", INTERNAL, OUTIN, KEYED",
             "30 OPEN #2: \"NAME=" + data + ",KFNAME=@:w/o2.key,KPS=5,KLN=4,RECL=20,USE\", INTERNAL, OUTIN, KEYED",
             "40 FOR I = 1 TO 300", "50 WRITE #1, USING 900: STR$(1000 + I), STR$(5000 + I), I", "60 NEXT I",
             "70 READ #1, USING 900, KEY=\"1007\": K$, S$, N", "80 REWRITE #1, USING 900: \"0007\", S$, N",
             "90 READ #1, USING 900, KEY=\"1008\": K$, S$, N", "100 DELETE #1:",
             "110 READ #1, USING 900, KEY=\"0007\": K$, S$, N", "120 PRINT #9: \"A:\"; S$; N",
             "130 E = 0", "132 READ #2, USING 900, KEY=\"5008\": K$, S$, N", "134 PRINT #9: \"B:\"; E",
             "140 CLOSE #1:", "142 CLOSE #2:",
             "150 OPEN #1: \"NAME=" + data + ",KFNAME=@:o.key\", INTERNAL, INPUT, KEYED",
             "160 READ #1, USING 900: K$, S$, N EOF 180", "170 C = C + 1", "172 GOTO 160", "180 PRINT #9: \"C:\"; C",
             "182 CLOSE #1:", "190 E = 0", "192 EXECUTE \"INDEX " + data + " @:o.key 1 4 VERIFY -N\"",
             "194 PRINT #9: \"V1:\"; E", "196 E = 0", "198 EXECUTE \"INDEX " + data + " @:w/o2.key 5 4 VERIFY -N\"",
             "200 PRINT #9: \"V2:\"; E", "690 PRINT #9: \"END\"", "692 CLOSE #9:", "694 STOP",
             "900 FORM C 4, C 4, N 4", "990 E = ERR", "992 CONTINUE"});
        ASSERT_TRUE(failed.empty()) << failed << "\n" << s.log();
        ASSERT_TRUE(s.finished("out.txt")) << s.read("out.txt") << "\n" << s.log();
        const std::string out = s.read("out.txt");
        for (const char* want : {"A:5007 7", "B: 4272", "C: 299", "V1: 0", "V2: 0"})
            EXPECT_NE(out.find(want), std::string::npos) << GetParam().name << ": " << want << "\n" << out;
        EXPECT_TRUE(s.exists(".o.key.zqk")) << "the companion journal lies beside the key file";
        EXPECT_FALSE(s.exists("w/.o2.key.zqk")) << "a key file in the data file's folder needs none";
        EXPECT_TRUE(s.exists("w/.o.dat.zqj"));
    }
}

// A key file named from the terminal's current folder stays the one
// opened, and its companion with it, when the program moves that folder
// before it writes.
TEST(TerminalKeyedFileLayouts, AKeyFileFromTheCurrentFolderStaysWhereItWasOpened)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    ProgramRun s("keyterm-moved");
    fs::create_directories(s.dir() / "w");
    fs::create_directories(s.dir() / "d");
    const std::string data = fromRootOf(s.dir(), "@:/w/m.dat"), home = fs::canonical(s.dir()).string();
    const std::string failed = s.start(
        ENGINES[0],
        {"5 ON ERROR GOTO 990", "10 OPEN #9: \"NAME=out.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
         "20 OPEN #1: \"NAME=" + data + ",KFNAME=@:m.key,KPS=1,KLN=4,RECL=20,NEW\", INTERNAL, OUTIN, KEYED",
         "30 EXECUTE \"CONFIG CLIENT_CURRENT_DIR " + home + "/d\"", "32 PRINT #9: \"M:\"; E",
         "34 OPEN #8: \"NAME=@:moved.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "36 CLOSE #8:",
         "40 FOR I = 1 TO 200", "50 WRITE #1, USING 900: STR$(1000 + I), STR$(5000 + I), I", "60 NEXT I",
         "70 READ #1, USING 900, KEY=\"1007\": K$, S$, N", "80 REWRITE #1, USING 900: \"0007\", S$, N",
         "90 READ #1, USING 900, KEY=\"1008\": K$, S$, N", "100 DELETE #1:", "110 CLOSE #1:",
         "120 EXECUTE \"CONFIG CLIENT_CURRENT_DIR " + home + "\"",
         "130 OPEN #1: \"NAME=" + data + ",KFNAME=@:m.key\", INTERNAL, INPUT, KEYED",
         "140 READ #1, USING 900: K$, S$, N EOF 160", "150 C = C + 1", "152 GOTO 140", "160 PRINT #9: \"C:\"; C",
         "170 READ #1, USING 900, KEY=\"0007\": K$, S$, N", "172 PRINT #9: \"A:\"; S$; N", "180 CLOSE #1:",
         "190 E = 0", "192 EXECUTE \"INDEX " + data + " @:m.key 1 4 VERIFY -N\"", "194 PRINT #9: \"V:\"; E",
         "690 PRINT #9: \"END\"", "692 CLOSE #9:", "694 STOP", "900 FORM C 4, C 4, N 4", "990 E = ERR",
         "992 CONTINUE"});
    ASSERT_TRUE(failed.empty()) << failed << "\n" << s.log();
    ASSERT_TRUE(s.finished("out.txt")) << s.read("out.txt") << "\n" << s.log();
    const std::string out = s.read("out.txt");
    for (const char* want : {"M: 0", "C: 199", "A:5007 7", "V: 0"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_TRUE(s.exists(".m.key.zqk"));
    // The folder did move: a new file lands there, and nothing else.
    std::vector<std::string> moved;
    for (const auto& e : fs::directory_iterator(s.dir() / "d"))
        moved.push_back(e.path().filename().string());
    EXPECT_EQ(moved, std::vector<std::string>{"moved.txt"});
}

// A WRITE seals the key file's pages in its companion before the data
// file's journal names them: writers are killed at every kill point, in
// different requests of a write, and none leaves a key without its record.
TEST_P(TerminalKeyedFiles, AKilledWriterOfAnOutsideKeyFileLosesNoCompletedWrite)
{
    KeyedNames outside;
    outside.data = "@:w/d.dat";
    outside.key = "@:k/d.key";
    outside.key2 = "@:w/d2.key";
    killThenCheck(std::string("keyterm-outkill-") + GetParam().name, GetParam(), outside, MOST_KILLS);
}

// The data file named from the root, its key files from the terminal's
// current folder: one there (through its companion, named by the full path
// the terminal gives), one in the data file's folder (named by the data
// file's journal as any other there).
TEST_P(TerminalKeyedFiles, AKilledWriterOfAKeyFileNamedFromTheCurrentFolderLosesNoCompletedWrite)
{
    KeyedNames fromRoot;
    fromRoot.data = "@:/w/d.dat";
    fromRoot.key = "@:d.key";
    fromRoot.key2 = "@:w/d2.key";
    killThenCheck(std::string("keyterm-rootkill-") + GetParam().name, GetParam(), fromRoot, MOST_KILLS);
}

// ---- two sessions sharing one file ----

// Each session adds its own records and counts in one shared record,
// locked from its read to its rewrite, as many times. It says when its
// file is open and starts when the test says so.
constexpr int ROUNDS = 150;

std::vector<std::string> sharer(const std::string& tag)
{
    return {"1 OPEN #1: \"NAME=@:c.dat,KFNAME=@:c.key,SHR\", INTERNAL, OUTIN, KEYED",
            "2 OPEN #8: \"NAME=ready" + tag + ".txt,REPLACE,RECL=10\", DISPLAY, OUTPUT",
            "3 CLOSE #8:",
            "4 OPEN #8: \"NAME=go.txt\", DISPLAY, INPUT IOERR 7",
            "5 CLOSE #8:",
            "6 GOTO 20",
            "7 X = SLEEP(1)",
            "8 GOTO 4",
            "20 FOR I = 1 TO " + std::to_string(ROUNDS),
            "30 READ #1, USING 90, KEY=\"COUNT\": K$, N",
            "40 REWRITE #1, USING 90: K$, N + 1",
            "50 WRITE #1, USING 90: \"" + tag + "\" & STR$(1000 + I), I",
            "60 NEXT I",
            "70 CLOSE #1:",
            "75 ON ERROR GOTO 95",
            "80 OPEN #9: \"NAME=@:" + tag + ".txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
            "82 PRINT #9: \"END\"",
            "84 CLOSE #9:",
            "86 STOP",
            "90 FORM C 5, N 6",
            "95 E = ERR",
            "96 OPEN #7: \"NAME=@:err" + tag + ".txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
            "97 PRINT #7: E; LINE",
            "98 CLOSE #7:",
            "99 STOP"};
}

// The shared file "@:c.dat" with its key file and one record, COUNT 0.
void makeSharedFile(ProgramRun& made, const Engine& e)
{
    const std::string failed = made.start(
        e, {"10 OPEN #1: \"NAME=@:c.dat,KFNAME=@:c.key,KPS=1,KLN=5,RECL=11,NEW\", INTERNAL, OUTIN, KEYED",
            "20 WRITE #1, USING 90: \"COUNT\", 0", "30 CLOSE #1:",
            "40 OPEN #9: \"NAME=made.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT", "50 PRINT #9: \"END\"",
            "60 CLOSE #9:", "70 STOP", "90 FORM C 5, N 6"});
    ASSERT_TRUE(failed.empty()) << failed;
    ASSERT_TRUE(made.finished("made.txt")) << made.log();
    made.end();
}

TEST_P(TerminalKeyedFiles, TwoSessionsSharingLoseNoUpdate)
{
    const std::string tag = std::string("keyterm-share-") + GetParam().name;
    ProgramRun made(tag), a(tag), b(tag), c(tag);
    a.keep();
    b.keep();
    c.keep(); // the folder goes with made
    if (std::getenv("ZQ_KEEP_TEST_DIR"))
        made.keep();
    ASSERT_NO_FATAL_FAILURE(makeSharedFile(made, GetParam()));

    std::string failed = a.start(GetParam(), sharer("a"));
    ASSERT_TRUE(failed.empty()) << failed << a.log();
    ASSERT_TRUE(waitFor([&] { return a.exists("readya.txt"); }, 60s)) << a.log();
    failed = b.start(GetParam(), sharer("b"));
    ASSERT_TRUE(failed.empty()) << failed << b.log();
    ASSERT_TRUE(waitFor([&] { return b.exists("readyb.txt"); }, 60s)) << b.log();
    a.write("go.txt", "go");
    ASSERT_TRUE(a.finished("a.txt", 300s)) << a.log();
    ASSERT_TRUE(b.finished("b.txt", 300s)) << b.log();
    a.end();
    b.end();

    failed = c.start(GetParam(), {"10 OPEN #1: \"NAME=@:c.dat,KFNAME=@:c.key\", INTERNAL, INPUT, KEYED",
                                  "15 OPEN #9: \"NAME=out.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
                                  "20 READ #1, USING 90: K$, N EOF 50",
                                  "30 IF K$ = \"COUNT\" THEN PRINT #9: \"COUNT\"; N",
                                  "35 IF K$ <> \"COUNT\" THEN R = R + 1", "40 GOTO 20", "50 PRINT #9: \"RECORDS\"; R",
                                  "51 CLOSE #1:", "52 ON ERROR GOTO 85", "55 EXECUTE \"INDEX @:c.dat @:c.key 1 5 VERIFY -N\"",
                                  "56 PRINT #9: \"VERIFY 0\"", "60 PRINT #9: \"END\"", "70 CLOSE #9:", "80 STOP",
                                  "85 PRINT #9: \"VERIFY\"; ERR", "87 GOTO 60", "90 FORM C 5, N 6"});
    ASSERT_TRUE(failed.empty()) << failed;
    ASSERT_TRUE(c.finished("out.txt")) << c.log();
    const std::string out = c.read("out.txt");
    EXPECT_NE(out.find("COUNT " + std::to_string(2 * ROUNDS)), std::string::npos) << out;
    EXPECT_NE(out.find("RECORDS " + std::to_string(2 * ROUNDS)), std::string::npos) << out;
    EXPECT_NE(out.find("VERIFY 0"), std::string::npos) << out;
}

// ---- COPY and a file another session holds ----

// A session holds "@:h.dat" and its server-side twin "hs.dat" NOSHR; a
// second one copies onto and from each, then onto "@:h.dat" again once the
// holder is gone. Both sides give the same answers.
TEST(TerminalFileShares, CopyRefusedWhileAnotherSessionHoldsTheFile)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    const std::string tag = "keyterm-copy";
    ProgramRun holder(tag), copier(tag);
    holder.keep(); // the folder goes with copier
    for (const char* name : {"h.dat", "hs.dat"})
        copier.write(name, "held contents\n");
    copier.write("src.txt", "new contents\n");
    std::string failed = holder.start(ENGINES[0], {"10 OPEN #1: \"NAME=@:h.dat,NOSHR\", DISPLAY, INPUT",
                                                   "20 OPEN #2: \"NAME=hs.dat,NOSHR\", DISPLAY, INPUT",
                                                   "30 OPEN #8: \"NAME=ready.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT",
                                                   "40 CLOSE #8:", "50 X = SLEEP(1)", "60 GOTO 50"});
    ASSERT_TRUE(failed.empty()) << failed << holder.log();
    ASSERT_TRUE(waitFor([&] { return holder.exists("ready.txt"); }, 60s)) << holder.log();

    failed = copier.start(
        ENGINES[0],
        {"5 ON ERROR GOTO 990", "10 OPEN #9: \"NAME=out.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
         "20 FOR C = 1 TO 4", "30 READ A$, B$", "40 E = 0", "50 EXECUTE \"COPY \" & A$ & \" \" & B$ & \" -N\"",
         "60 PRINT #9: A$; \" \"; B$; \"=\"; E", "70 NEXT C",
         "80 DATA \"src.txt\",\"@:h.dat\",\"@:h.dat\",\"cp1.txt\",\"src.txt\",\"hs.dat\",\"hs.dat\",\"cp2.txt\"",
         "90 OPEN #8: \"NAME=asked.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "92 CLOSE #8:",
         "100 OPEN #8: \"NAME=free.txt\", DISPLAY, INPUT IOERR 120", "110 CLOSE #8:", "112 GOTO 130",
         "120 X = SLEEP(0.2)", "122 GOTO 100", "130 E = 0", "140 EXECUTE \"COPY src.txt @:h.dat -N\"",
         "150 PRINT #9: \"FREE=\"; E", "160 PRINT #9: \"END\"", "170 CLOSE #9:", "180 STOP", "990 E = ERR",
         "992 CONTINUE"});
    ASSERT_TRUE(failed.empty()) << failed << copier.log();
    ASSERT_TRUE(waitFor([&] { return copier.exists("asked.txt"); }, 120s)) << copier.read("out.txt") << copier.log();
    EXPECT_EQ(copier.read("h.dat"), "held contents\n");
    EXPECT_EQ(copier.read("hs.dat"), "held contents\n");
    holder.end();
    copier.write("free.txt", "free");
    ASSERT_TRUE(copier.finished("out.txt")) << copier.read("out.txt") << copier.log();
    const std::string out = copier.read("out.txt");
    for (const char* want : {"src.txt @:h.dat= 4148", "@:h.dat cp1.txt= 4148", "src.txt hs.dat= 4148",
                             "hs.dat cp2.txt= 4148", "FREE= 0"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(copier.read("h.dat"), "new contents\n");
    EXPECT_FALSE(copier.exists("cp1.txt"));
    for (const auto& e : fs::directory_iterator(copier.dir()))
        EXPECT_EQ(e.path().filename().string().find("zqcopy"), std::string::npos) << e.path();
}

// In stand-alone mode "@:b.dat" and "b.dat" are one file: while it is open
// one way, an OPEN the other way is refused with the sharing error, and
// once it is closed the
// other way opens it and finds what the first wrote.
TEST(TerminalFileShares, OneFileIsNotOpenBothByItsTerminalNameAndItsOwn)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    ProgramRun s("keyterm-bothways");
    const std::string failed = s.start(
        ENGINES[0],
        {"5 ON ERROR GOTO 990", "10 OPEN #9: \"NAME=out.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
         "20 OPEN #1: \"NAME=@:b.dat,KFNAME=@:b.key,KPS=1,KLN=4,RECL=20,NEW\", INTERNAL, OUTIN, KEYED",
         "30 WRITE #1, USING 900: \"B001\", \"SS01\", 1",
         "40 E = 0", "42 OPEN #2: \"NAME=b.dat,KFNAME=b.key\", INTERNAL, INPUT, KEYED", "44 PRINT #9: \"L:\"; E",
         "50 E = 0", "52 OPEN #3: \"NAME=b.dat\", INTERNAL, OUTIN, RELATIVE", "54 PRINT #9: \"R:\"; E",
         "70 CLOSE #1:",
         "80 OPEN #2: \"NAME=b.dat,KFNAME=b.key\", INTERNAL, OUTIN, KEYED",
         "82 READ #2, USING 900, KEY=\"B001\": K$, S$, N", "84 PRINT #9: \"K:\"; K$; N",
         "86 WRITE #2, USING 900: \"B002\", \"SS02\", 2",
         "90 E = 0", "92 OPEN #1: \"NAME=@:b.dat,KFNAME=@:b.key\", INTERNAL, INPUT, KEYED",
         "94 PRINT #9: \"M:\"; E", "96 CLOSE #2:",
         "100 OPEN #1: \"NAME=@:b.dat,KFNAME=@:b.key\", INTERNAL, INPUT, KEYED",
         "102 READ #1, USING 900, KEY=\"B002\": K$, S$, N", "104 PRINT #9: \"N:\"; K$; N", "106 CLOSE #1:",
         "690 PRINT #9: \"END\"", "692 CLOSE #9:", "694 STOP", "900 FORM C 4, C 4, N 4", "990 E = ERR",
         "992 CONTINUE"});
    ASSERT_TRUE(failed.empty()) << failed << "\n" << s.log();
    ASSERT_TRUE(s.finished("out.txt")) << s.read("out.txt") << "\n" << s.log();
    const std::string out = s.read("out.txt");
    for (const char* want : {"L: 4148", "R: 4148", "K:B001 1", "M: 4148", "N:B002 2"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

// A session sharing the file keeps its copy of the key file while nobody
// changes it, and sees another session's changes once one does: it reads,
// waits while the other writes a key and rewrites a record, then finds
// both, adds a key of its own over them and lists all three. (It reads
// through an INPUT channel, which leaves the record it read unlocked.)
TEST_P(TerminalKeyedFiles, ASharerSeesAnotherSessionsWrites)
{
    const std::string tag = std::string("keyterm-seen-") + GetParam().name;
    ProgramRun made(tag), a(tag), b(tag);
    a.keep();
    b.keep(); // the folder goes with made
    ASSERT_NO_FATAL_FAILURE(makeSharedFile(made, GetParam()));

    std::string failed = a.start(GetParam(),
                     {"1 DIM L$*80", "5 OPEN #1: \"NAME=@:c.dat,KFNAME=@:c.key,SHR\", INTERNAL, OUTIN, KEYED",
                      "6 OPEN #2: \"NAME=@:c.dat,KFNAME=@:c.key,SHR\", INTERNAL, INPUT, KEYED",
                      "8 OPEN #9: \"NAME=outa.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
                      "10 READ #2, USING 90, KEY=\"COUNT\": K$, N", "12 PRINT #9: \"A1:\"; N",
                      "14 READ #2, USING 90, KEY=\"COUNT\": K$, N", "16 PRINT #9: \"A2:\"; N",
                      "20 OPEN #8: \"NAME=readya.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "22 CLOSE #8:",
                      "30 OPEN #8: \"NAME=go.txt\", DISPLAY, INPUT IOERR 36", "32 CLOSE #8:", "34 GOTO 40",
                      "36 X = SLEEP(0.2)", "38 GOTO 30", "40 READ #2, USING 90, KEY=\"COUNT\": K$, N",
                      "42 PRINT #9: \"A3:\"; N", "44 READ #2, USING 90, KEY=\"BBBBB\": K$, N NOKEY 48",
                      "46 PRINT #9: \"A4:\"; N", "48 WRITE #1, USING 90: \"AAAAA\", 7", "50 RESTORE #1:",
                      "52 READ #1, USING 90: K$, N EOF 58", "54 L$ = L$ & K$ & \" \"", "56 GOTO 52",
                      "58 PRINT #9: \"L:\"; L$", "60 CLOSE #1:", "61 CLOSE #2:", "62 ON ERROR GOTO 80",
                      "64 EXECUTE \"INDEX @:c.dat @:c.key 1 5 VERIFY -N\"", "66 PRINT #9: \"VERIFY 0\"",
                      "70 PRINT #9: \"END\"", "72 CLOSE #9:", "74 STOP", "80 PRINT #9: \"VERIFY\"; ERR",
                      "82 GOTO 70", "90 FORM C 5, N 6"});
    ASSERT_TRUE(failed.empty()) << failed << a.log();
    ASSERT_TRUE(waitFor([&] { return a.exists("readya.txt"); }, 60s)) << a.log();
    failed = b.start(GetParam(), {"10 OPEN #1: \"NAME=@:c.dat,KFNAME=@:c.key,SHR\", INTERNAL, OUTIN, KEYED",
                                  "20 READ #1, USING 90, KEY=\"COUNT\": K$, N", "30 REWRITE #1, USING 90: K$, N + 5",
                                  "40 WRITE #1, USING 90: \"BBBBB\", 42", "50 CLOSE #1:",
                                  "60 OPEN #9: \"NAME=doneb.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT",
                                  "70 PRINT #9: \"END\"", "80 CLOSE #9:", "85 STOP", "90 FORM C 5, N 6"});
    ASSERT_TRUE(failed.empty()) << failed << b.log();
    ASSERT_TRUE(b.finished("doneb.txt")) << b.log();
    b.end();
    a.write("go.txt", "go");
    ASSERT_TRUE(a.finished("outa.txt")) << a.read("outa.txt") << a.log();
    const std::string out = a.read("outa.txt");
    for (const char* want : {"A1: 0", "A2: 0", "A3: 5", "A4: 42", "L:AAAAA BBBBB COUNT", "VERIFY 0"})
        EXPECT_NE(out.find(want), std::string::npos) << GetParam().name << ": " << want << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Engines, TerminalKeyedFiles, ::testing::ValuesIn(ENGINES),
                         [](const ::testing::TestParamInfo<Engine>& i) { return std::string(i.param.name); });

} // namespace
