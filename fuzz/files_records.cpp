// Record files as another program or a damaged disk may have left them:
// the input's bytes are the file, and a program of real statements opens
// and works through it (internal files by record and in order, linked
// files along their chains with deletes and appends, keyed opens that read
// both headers, external records, display files by INPUT and LINPUT), each
// record read with a FORM. Header, key segments, free chain, link words and
// status bytes are all outside input: the run must end with results or
// errors, and never read or write past a record or a value.
//
// Input: a program byte, a FORM byte, the length of the data file (16-bit
// little-endian), its contents, then the key file's contents. The display
// file read by values is read under OPTION INVP when the program byte's
// quotient by the count of programs is odd (decimal commas inside numbers).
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace zq;

// Each program reads with the FORM on line 900 into A$, B$, N, M, P, Q; an
// error is counted and the run goes on after the failing statement.
const char* const PROGRAMS[] = {
    // Internal, relative: every record by number.
    "10 OPEN #1: \"NAME=F.DAT\", INTERNAL, INPUT, RELATIVE\n"
    "20 FOR R = 1 TO 40\n"
    "30 READ #1, USING 900, REC=R: A$, B$, N, M, P, Q NOREC 40\n"
    "40 NEXT R\n",
    // Internal, in order, with rewrites, deletes and appends.
    "10 OPEN #1: \"NAME=F.DAT\", INTERNAL, OUTIN, RELATIVE\n"
    "20 READ #1, USING 900: A$, B$, N, M, P, Q EOF 60\n"
    "30 IF MOD(C, 3) = 0 THEN REWRITE #1, USING 900: B$, A$, M, N, Q, P\n"
    "35 IF MOD(C, 3) = 1 THEN DELETE #1:\n"
    "40 LET C = C + 1\n"
    "50 IF C < 40 THEN 20\n"
    "60 WRITE #1, USING 900: \"NEW\", \"REC\", 1, 2, 3, 4\n"
    "70 RESTORE #1:\n"
    "80 READ #1, USING 900: A$, B$, N, M, P, Q EOF 99\n"
    "90 LET D = D + 1\n"
    "95 IF D < 40 THEN 80\n",
    // Linked: along the chain from the first record, with deletes that free
    // records and appends that take them from the free chain again.
    "10 OPEN #1: \"NAME=F.DAT,LINKED\", INTERNAL, OUTIN, RELATIVE\n"
    "20 READ #1, USING 900: A$, B$, N, M, P, Q EOF 60\n"
    "30 IF MOD(C, 2) = 1 THEN DELETE #1:\n"
    "40 LET C = C + 1\n"
    "50 IF C < 40 THEN 20\n"
    "60 FOR I = 1 TO 4\n"
    "70 WRITE #1, USING 900: \"L\", \"K\", I, I, I, I\n"
    "80 NEXT I\n"
    "85 READ #1, USING 900, REC=2: A$, B$, N, M, P, Q NOREC 90\n"
    "86 REWRITE #1, USING 900: A$, B$, N, M, P, Q\n"
    "90 RESTORE #1:\n"
    "95 READ #1, USING 900: A$, B$, N, M, P, Q EOF 99\n"
    "96 LET D = D + 1\n"
    "97 IF D < 40 THEN 95\n",
    // Keyed: the data file's and the key file's headers with their segments.
    "10 OPEN #1: \"NAME=F.DAT,KFNAME=K.DAT\", INTERNAL, INPUT, KEYED\n"
    "20 OPEN #2: \"NAME=K.DAT\", INTERNAL, INPUT, RELATIVE\n"
    "30 READ #2, USING 900: A$, B$, N, M, P, Q EOF 99\n"
    "40 LET C = C + 1\n"
    "50 IF C < 40 THEN 30\n",
    // External records.
    "10 OPEN #1: \"NAME=F.DAT,RECL=24\", EXTERNAL, INPUT, RELATIVE\n"
    "20 FOR R = 1 TO 40\n"
    "30 READ #1, USING 900, REC=R: A$, B$, N, M, P, Q NOREC 40\n"
    "40 NEXT R\n"
    "50 READ #1, USING 900, POS=3: A$, B$, N, M, P, Q\n",
    // Display file by lines.
    "10 OPEN #1: \"NAME=F.DAT,RECL=80\", DISPLAY, INPUT\n"
    "20 LINPUT #1: L$ EOF 99\n"
    "30 LET C = C + 1\n"
    "40 IF C < 60 THEN 20\n",
    // Display file by values, then by FORM.
    "10 OPEN #1: \"NAME=F.DAT,RECL=60\", DISPLAY, INPUT\n"
    "20 DIM V(3), W$(2)*8\n"
    "30 INPUT #1: A$, N, B$ EOF 99\n"
    "40 INPUT #1: MAT V EOF 99\n"
    "50 RINPUT #1: MAT W$ EOF 99\n"
    "60 LINPUT #1: L$ EOF 99\n"
    "70 INPUT #1, USING 900: A$, B$, N, M, P, Q EOF 99\n"
    "80 LET C = C + 1\n"
    "90 IF C < 20 THEN 30\n",
};

const char* const FORMS[] = {
    "900 FORM C 4, V 6, N 5, PD 3, B 2, BH 1",
    "900 FORM POS 3, CC 5, CR 4, ZD 4.1, BL 4, G 6, L",
    "900 FORM X 2, C 1, C 3, D, S, DT 4, DH 3",
    "900 FORM V 20, V 8, PD 6.2, B 4, N 10.3, GZ 5",
    "900 FORM C 2, C 2, PIC(ZZ#.##), NZ 4, DL 4, BH 2",
    "900 FORM 2*C 3, 4*PD 2",
    "900 FORM SKIP 1, C 5, POS 1, C 5, B 1, B 3, BL 1, BH 4",
};

const char* const HANDLER[] = {
    "5 ON ERROR GOTO 800",
    "99 STOP",
    "800 LET E = E + 1",
    "810 IF E > 60 THEN STOP",
    "820 CONTINUE",
};

void fail(const char* what, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", what, text ? text : "");
    std::abort();
}
void onAssertion(const char* text) { fail("assertion", text); }
void onExit() { fail("process exit", ""); }

bool compile(PCB& pc, const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        LineResult r;
        if (compileLine(pc, text.substr(start, end - start).c_str(), r) != 0)
            return false;
        start = end + 1;
    }
    return true;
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
    if (size < 4 || size > 65536)
        return 0;
    fuzzterm::freshFolder();
    fuzzterm::install();
    setVersionMatched(true);
    const std::string folder = fuzzterm::folder();
    const std::size_t first = std::min<std::size_t>(data[2] | (data[3] << 8), size - 4);
    std::ofstream(folder + "/f.dat", std::ios::binary).write(reinterpret_cast<const char*>(data + 4), std::streamsize(first));
    std::ofstream(folder + "/k.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 4 + first), std::streamsize(size - 4 - first));

    if (!fuzzrun::begin())
        return 0;
    registerBuiltinFunctions();
    installIoStatements();
    PCB* pc = nullptr;
    if (createProgramControlBlock(200, 500, "FUZZ", &pc) == 0) {
        pc->resetOnConditions();
        makeCurrentProgram(pc);
        const std::size_t program = data[0] % std::size(PROGRAMS);
        std::string text = PROGRAMS[program];
        if (program == std::size(PROGRAMS) - 1 && (data[0] / std::size(PROGRAMS)) % 2 == 1)
            text = "1 OPTION INVP\n" + text;
        text += FORMS[data[1] % std::size(FORMS)];
        for (const char* line : HANDLER)
            text += std::string("\n") + line;
        if (!compile(*pc, text))
            fail("program", text.c_str());
        if (!fuzzrun::checkAndRun(*pc, false))
            fail("program check", "");
    }
    closeProgramChannels(2, nullptr);
    fuzzrun::end();
    return 0;
}
