// Texts that programs hand to the built-in functions and to OPEN: the
// input's first three lines become S$, P$ and Q$ of a program that passes
// them to CNVRT$, VAL, DATE$/DATE and DAYS (values and pictures), XLATE$,
// STR2MAT and MAT2STR, OS_FILENAME$, EXISTS, FILE$ and FILE, and opens
// channels with them as OPEN strings (windows with their geometry, borders,
// captions and FKEY=, files, serial ports with their settings; a pseudo
// terminal stands in for the port). Each failure is counted and the run
// goes on, so every function sees every input.
//
// Input: text lines (S$, P$, Q$). An input that could name a file outside
// the session's folder is not run.
#include "program_run.h"
#include "quiet_terminal.h"

#include "zqs/exec/iostmt.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/closech.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace zq;

const char* const PROGRAM[] = {
    "5 ON ERROR GOTO 800",
    "10 OPEN #1: \"NAME=T.TXT,RECL=2000\", DISPLAY, INPUT",
    "20 DIM A$(8)*200, T$*2000, R$*2000, S$*2000, P$*2000, Q$*2000",
    "30 LINPUT #1: S$ EOF 40",
    "32 LINPUT #1: P$ EOF 40",
    "34 LINPUT #1: Q$ EOF 40",
    "40 LET N = VAL(P$)",
    "42 LET N = VAL(S$)",
    "50 LET R$ = CNVRT$(S$, N)",
    "52 LET R$ = CNVRT$(P$, LEN(S$) - 3.25)",
    "60 LET D = DAYS(S$, P$)",
    "62 LET D = DAYS(S$)",
    "64 LET D = DAYS(N, Q$)",
    "70 LET R$ = DATE$(N, S$)",
    "72 LET R$ = DATE$(S$)",
    "74 LET D = DATE(N, P$)",
    "76 LET D = DATE(Q$)",
    "80 LET R$ = XLATE$(S$, P$)",
    "82 LET R$ = XLATE$(S$, P$, N)",
    "90 LET C = STR2MAT(S$, MAT A$, P$, Q$)",
    "92 LET C = MAT2STR(MAT A$, T$, P$, Q$)",
    "94 LET C = MAT2STR(MAT A$, T$, Q$)",
    "100 LET R$ = OS_FILENAME$(S$)",
    "102 LET X = EXISTS(S$)",
    "104 LET X = EXISTS(P$)",
    "110 OPEN #2: S$, DISPLAY, OUTIN",
    "112 PRINT #2: P$",
    "114 LET R$ = FILE$(2)",
    "116 LET R$ = FILE$(2, Q$)",
    "118 LET X = FILE(2)",
    "119 CLOSE #2:",
    "120 OPEN #3: S$, INTERNAL, OUTIN, RELATIVE",
    "122 LET R$ = FILE$(3, Q$)",
    "124 CLOSE #3:",
    "130 OPEN #4: P$, DISPLAY, OUTPUT",
    "132 LET R$ = FILE$(4, S$)",
    "134 CLOSE #4:",
    "140 OPEN #5: Q$, EXTERNAL, INPUT, SEQUENTIAL",
    "142 CLOSE #5:",
    "150 LET R$ = FILE$",
    "160 LET R$ = FILE$(0, S$)",
    "799 STOP",
    "800 LET E = E + 1",
    "810 IF E > 80 THEN STOP",
    "820 CONTINUE",
};

void fail(const char* what, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", what, text ? text : "");
    std::abort();
}
void onAssertion(const char* text) { fail("assertion", text); }
void onExit() { fail("process exit", ""); }

// The serial port of the folder: a pseudo terminal, held open by this side.
int g_master = -1;
void placeSerialPort()
{
    if (g_master < 0) {
        g_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (g_master < 0 || ::grantpt(g_master) != 0 || ::unlockpt(g_master) != 0)
            return;
        ::fcntl(g_master, F_SETFL, ::fcntl(g_master, F_GETFL) | O_NONBLOCK);
    }
    // What the last run wrote to the port is taken off it.
    char drain[4096];
    while (::read(g_master, drain, sizeof drain) > 0) {
    }
    if (const char* slave = ::ptsname(g_master))
        if (::symlink(slave, (fuzzterm::folder() + "/com1").c_str()) != 0)
            return;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        setLogLevel(-1);
        setAssertionHandler(onAssertion);
        setProcessExitHooks({nullptr, onExit});
        fuzzterm::installNoShell();
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (size > 8192 || fuzzterm::leavesFolder(text))
        return 0;
    fuzzterm::freshFolder();
    fuzzterm::install();
    setVersionMatched(true);
    std::ofstream(fuzzterm::folder() + "/t.txt", std::ios::binary) << text;
    placeSerialPort();

    if (!fuzzrun::begin())
        return 0;
    registerBuiltinFunctions();
    installIoStatements();
    PCB* pc = nullptr;
    if (createProgramControlBlock(200, 500, "FUZZ", &pc) == 0) {
        pc->resetOnConditions();
        makeCurrentProgram(pc);
        for (const char* line : PROGRAM) {
            LineResult r;
            if (compileLine(*pc, line, r) != 0)
                fail("program line", line);
        }
        if (!fuzzrun::checkAndRun(*pc, false))
            fail("program check", "");
    }
    closeProgramChannels(2, nullptr);
    fuzzrun::end();
    return 0;
}
