// Lines decoded into forms: which clauses get one, and that results,
// errors and edited code behave as through the evaluator.
#include "program_fixture.h"

#include "zqs/exec/lineform.h"
#include "zqs/exec/numfuncs.h"

namespace zq {
namespace {

using LineFormTest = CompiledProgramTest;

// The form of the last of the lines (separated by new lines) in text.
LineForm formFor(PCB* pc, const char* text)
{
    int index = -1;
    for (const char* p = text; *p;) {
        const char* end = std::strchr(p, '\n');
        const std::string line(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
        LineResult r;
        EXPECT_EQ(compileLine(*pc, line.c_str(), r), 0) << line;
        index = findLineIndex(*pc, std::atoi(line.c_str()));
        p = end ? end + 1 : p + line.size();
    }
    const std::uint8_t* code = pc->line(index).codePointer;
    LineForm f;
    decodeLine(code, code[-1], &pc->dictEntryPointer[DICTIONARY_OFFSET], static_cast<unsigned>(pc->dictcnt), f);
    return f;
}

int stepsOf(const LineForm& f, StepCode code)
{
    int n = 0;
    for (const FormStep& s : f.steps)
        n += s.code == code;
    return n;
}

TEST_F(LineFormTest, WhichClausesAreDecoded)
{
    struct Case {
        const char* text;
        FormKind kind;
        int clause = -1; // which clause (-1 the last)
    };
    const Case cases[] = {
        {"10 S = S + I * 2 - 1", FK_LET},
        {"10 A = B", FK_LET},
        {"10 A = B ** 2 / -C", FK_LET},
        {"10 A = B + 1 > C", FK_LET},
        {"10 A$ = B$ & C$", FK_SLET},
        {"10 A$ = \"x\" : B$ = A$(2:3) & A$", FK_SLET},
        {"10 A = B(1) + 1", FK_LET},
        {"10 A(1) = B + 1", FK_LET_ELEMENT},
        {"10 DIM M(3, 4)\n20 M(I, J) = I + J", FK_LET_ELEMENT},
        {"10 S$(I) = T$(I + 1)", FK_SLET_ELEMENT},
        {"10 A = LEN(B$) + MOD(C, 3) + VAL(STR$(D))", FK_LET},
        {"10 IF A + B THEN 20", FK_CONDITION, 0},
        {"10 A$ = \"\" : IF A$(1:2) = \"ab\" AND B > 1 OR C THEN 20", FK_CONDITION, 1},
        {"10 NEXT I", FK_NEXT},
        {"10 RETURN", FK_RETURN},
        {"10 GOSUB 20 : GOTO 30", FK_CONTROL},
        {"10 REM nothing", FK_NOTHING},
        {"10 A = FNX(1, B) + 1", FK_LET},
        {"10 A$ = FNX$(1) & \"x\"", FK_SLET},
        // A single-line function's DEF clause assigns its result.
        {"10 DEF FNX$(A$, N) = A$ & STR$(N)", FK_SLET},
        {"10 DEF FNX(N) = N * 2 + 1", FK_LET},
        // Record statements and PRINT take the values the clause leaves.
        {"10 PRINT A + B", FK_IO},
        {"20 FORM C 4, N 3\n10 READ #1, USING 20: A$, B EOF 30", FK_IO},
        {"20 FORM C 4, N 3\n10 WRITE #N + 1, USING 20: \"x\" & A$, B * 2", FK_IO},
        // Left to the general way: impure or unknown built-ins, three
        // subscripts, substring targets, compound assignments, an element
        // read into, other I/O.
        {"10 DIM A(3)\n20 READ #1: A(2)", FK_GENERAL},
        {"10 INPUT A", FK_GENERAL},
        {"10 A = RND + 1", FK_GENERAL},
        {"10 DIM M(3, 4, 5)\n20 M(I, J, K) = 1 + 2", FK_GENERAL},
        {"10 X$(1:2) = \"ab\"", FK_GENERAL},
        {"10 A += 1", FK_GENERAL},
    };
    for (const Case& c : cases) {
        restart();
        const LineForm f = formFor(pc, c.text);
        ASSERT_FALSE(f.clauses.empty()) << c.text;
        const std::size_t k = c.clause < 0 ? f.clauses.size() - 1 : static_cast<std::size_t>(c.clause);
        ASSERT_LT(k, f.clauses.size()) << c.text;
        EXPECT_EQ(f.clauses[k].kind, c.kind) << c.text;
    }
}

TEST_F(LineFormTest, RepeatedOperandsShareARegister)
{
    const LineForm f = formFor(pc, "10 S = S + I * I - S");
    EXPECT_EQ(stepsOf(f, FC_LOAD), 2);
    EXPECT_EQ(stepsOf(f, FC_MULTIPLY), 1);
}

// LPAD$ and RPAD$ of a text and a width have steps of their own, LPAD$ of
// STR$ one for both; with a fill character they are called.
TEST_F(LineFormTest, PaddingHasStepsOfItsOwn)
{
    const LineForm f =
        formFor(pc, "10 A$ = LPAD$(STR$(K), 6) & RPAD$(B$, N) & LPAD$(B$, 3, \"0\") & LPAD$(B$, N) & STR$(N)");
    EXPECT_EQ(stepsOf(f, FC_NUMBER_LPAD), 1);
    EXPECT_EQ(stepsOf(f, FC_STR), 1);
    EXPECT_EQ(stepsOf(f, FC_LPAD), 1);
    EXPECT_EQ(stepsOf(f, FC_RPAD), 1);
    EXPECT_EQ(stepsOf(f, FC_CALL), 1);
}

TEST_F(LineFormTest, CutOrDamagedCodeHasNoForm)
{
    LineResult r;
    ASSERT_EQ(compileLine(*pc, "10 A = B + C", r), 0);
    const std::uint8_t* line = pc->line(firstLineIndex(*pc)).codePointer;
    const int length = line[-1];
    DictEntry* const* cells = &pc->dictEntryPointer[DICTIONARY_OFFSET];
    const auto count = static_cast<unsigned>(pc->dictcnt);
    LineForm f;
    // The line ends before its end byte.
    decodeLine(line, length - 2, cells, count, f);
    EXPECT_TRUE(f.clauses.empty());
    // A marker (a number below 256) where an operand belongs.
    std::uint8_t code[64];
    std::memcpy(code, line, static_cast<std::size_t>(length));
    code[3] = 0x05;
    code[4] = 0x00;
    decodeLine(code, length, cells, count, f);
    ASSERT_EQ(f.clauses.size(), 1u);
    EXPECT_EQ(f.clauses[0].kind, FK_GENERAL);
    // An operand count larger than the line.
    code[0] = 60;
    decodeLine(code, length, cells, count, f);
    EXPECT_TRUE(f.clauses.empty());
}

TEST_F(LineFormTest, LoopsOverSeveralPlannedClausesOfALine)
{
    EXPECT_EQ(run({"10 FOR I = 1 TO 3", "20 A = I + 1 : B = A * I : C = C + B", "30 NEXT I"}), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("C"), 2 + 6 + 12);
    EXPECT_DOUBLE_EQ(num("A"), 4);
}

// A failing step leaves the target as it was and reports the evaluator's
// error at the clause's line.
TEST_F(LineFormTest, FailingStepsReportTheirErrorAndKeepTheTarget)
{
    struct Case {
        const char* line;
        int error;
    };
    const Case cases[] = {
        {"20 B = A / 1E-8 + A / 1E-8", 3}, // 1E308 + 1E308 overflows
        {"20 B = A / 1E-10", 3},           // so does the quotient
        {"20 B = 1 / (A - A)", 6},         // division by zero
        {"20 B = A * 2", 6},               // a factor beyond 1E150
    };
    for (const Case& c : cases) {
        restart();
        EXPECT_EQ(run({"10 A = 1E300 : B = 7", c.line}), RUNSTAT_ERROR) << c.line;
        EXPECT_EQ(pc->lastError, c.error) << c.line;
        EXPECT_DOUBLE_EQ(num("B"), 7) << c.line;
    }
}

TEST_F(LineFormTest, FailingStepIsTrapped)
{
    EXPECT_EQ(run({"10 ON ERROR GOTO 100", "20 A = 1E300", "30 FOR I = 1 TO 2", "40 B = A / 1E-10", "50 NEXT I",
                   "60 END", "100 E = ERR : L = LINE", "110 CONTINUE"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("E"), 3);
    EXPECT_DOUBLE_EQ(num("L"), 40);
    EXPECT_DOUBLE_EQ(num("B"), 0);
}

// A line replaced between runs (its code may land where the old code was)
// runs its new clause, not the old plan.
TEST_F(LineFormTest, ReplacedLineRunsItsNewCode)
{
    const char* versions[] = {"20 S = S + I", "20 S = S - I", "20 S = S * I", "20 S = S + I + 1"};
    const double results[] = {3, -3, 0, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(run({"10 FOR I = 1 TO 2", versions[i], "30 NEXT I"}), RUNSTAT_READY) << versions[i];
        EXPECT_DOUBLE_EQ(num("S"), results[i]) << versions[i];
    }
}

TEST_F(LineFormTest, ElementTargets)
{
    EXPECT_EQ(run({"10 DIM M(3, 4), V(5)", "20 FOR I = 1 TO 3", "30 FOR J = 1 TO 4", "40 M(I, J) = I * 10 + J",
                   "50 NEXT J", "60 V(I + 0.6) = I / 2", "70 NEXT I", "80 S = M(2, 3) : T = M(3, 4) : U = V(4)",
                   "90 M(3, 5) = 1 + 1"}),
              RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 122);
    EXPECT_EQ(pc->errorLine, findLineIndex(*pc, 90));
    EXPECT_DOUBLE_EQ(num("S"), 23);
    EXPECT_DOUBLE_EQ(num("T"), 34);
    EXPECT_DOUBLE_EQ(num("U"), 1.5); // 3.6 rounds to 4
}

TEST_F(LineFormTest, FunctionResultTargetTakesTheGeneralPath)
{
    EXPECT_EQ(run({"10 FOR I = 1 TO 3", "20 Y = Y + FNA(I)", "30 NEXT I", "40 END", "50 DEF FNA(X)", "60 FNA = X * 2",
                   "70 FNEND"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 12);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// Loops whose bodies are planned assignments run their rounds without the
// line loop; a break hook that never stops keeps them on the line loop.
// Both ways must give the same values, errors, line counts and polls.
struct LoopOutcome {
    int status = 0;
    int error = 0;
    std::int64_t lines = 0;
    int polls = 0;
    int depth = 0; // flow stack entries left
    int errorLine = -1;
    std::vector<double> values;
    std::vector<std::string> strings; // of the names ending in $
};

int g_polls = 0;

class PlannedLoopTest : public CompiledProgramTest {
protected:
    void SetUp() override
    {
        CompiledProgramTest::SetUp();
        registerBuiltinFunctions();
    }
    void TearDown() override
    {
        CompiledProgramTest::TearDown();
        for (int f = 0; f < 16; ++f) {
            setNumericFunctionFamily(f, nullptr);
            setStringFunctionFamily(f, nullptr);
        }
    }
    LoopOutcome outcome(std::vector<const char*> lines, std::vector<const char*> names, bool lineLoop, bool poll,
                        int interval = 2, bool quiet = false)
    {
        restart();
        g_polls = 0;
        exec.breakInterval = interval;
        if (poll)
            exec.hooks.pollKey = [] { return ++g_polls, -1; };
        if (quiet)
            exec.hooks.pollQuiet = [] { return true; };
        // A source trace whose output goes nowhere runs every line the
        // general way.
        exec.traceWord = lineLoop ? TRACE_SOURCE : 0;
        if (lineLoop)
            exec.hooks.checkBreaks = [](int, int) { return false; };
        LoopOutcome o;
        o.status = run(std::move(lines));
        o.error = pc->lastError;
        o.lines = exec.linesExecuted;
        o.polls = g_polls;
        o.depth = t.flow.depth();
        o.errorLine = pc->errorLine;
        for (const char* name : names)
            if (name[std::strlen(name) - 1] == '$')
                o.strings.push_back(str(name));
            else
                o.values.push_back(num(name));
        return o;
    }
    // Runs the program both ways and expects the same outcome; the planned one.
    LoopOutcome sameAsLineLoop(const std::vector<const char*>& lines, const std::vector<const char*>& names, bool poll)
    {
        const LoopOutcome planned = outcome(lines, names, false, poll);
        const LoopOutcome lineLoop = outcome(lines, names, true, poll);
        EXPECT_EQ(planned.status, lineLoop.status);
        EXPECT_EQ(planned.error, lineLoop.error);
        EXPECT_EQ(planned.lines, lineLoop.lines);
        EXPECT_EQ(planned.polls, lineLoop.polls);
        EXPECT_EQ(planned.values, lineLoop.values);
        EXPECT_EQ(planned.strings, lineLoop.strings);
        EXPECT_EQ(planned.depth, lineLoop.depth);
        EXPECT_EQ(planned.errorLine, lineLoop.errorLine);
        return planned;
    }
};

// Decoded lines of every kind the forms cover, against the general way:
// conditions and ELSE, short circuits, DO loops, strings and their
// functions, elements, failing steps that handlers take, calls run within
// their clause or not. Each with polls every 1, 3 and 9 lines.
TEST_F(PlannedLoopTest, DecodedLinesMatchTheGeneralWay)
{
    struct Case {
        std::vector<const char*> lines;
        std::vector<const char*> names;
        int status; // of the run
    };
    const Case cases[] = {
        {{"10 FOR I = 1 TO 30", "20 IF MOD(I, 3) = 0 THEN A = A + 1 ELSE C = C - 1", "25 IF I > 20 THEN B = B + I",
          "30 IF I >= 10 AND I <= 12 OR I = 25 THEN D = D + 1", "40 IF NOT (I < 5 OR I > 7) THEN E = E + I",
          "50 IF I <> 4 AND (I < 3 OR I > 28) AND SGN(I - 2) THEN F = F + 1", "60 NEXT I"},
         {"A", "B", "C", "D", "E", "F", "I"},
         RUNSTAT_READY},
        {{"10 I = 0", "20 DO WHILE I < 50", "30 I = I + 1 : S = S + I", "40 IF S > 400 THEN EXIT DO", "50 LOOP",
          "60 DO", "70 J = J + 2", "80 LOOP UNTIL J >= 17", "90 DO UNTIL K > 5 : K = K + 1 : LOOP"},
         {"I", "S", "J", "K"},
         RUNSTAT_READY},
        {{"10 A$ = \"Hello, world\"", "20 FOR I = 1 TO LEN(A$)", "30 C$ = A$(I:I)",
          "40 IF C$ >= \"a\" AND C$ <= \"z\" THEN U$ = U$ & UPRC$(C$) ELSE U$ = U$ & C$", "50 NEXT I",
          "60 P = POS(A$, \"world\") : N$ = STR$(P * 1.5) & \"/\" & STR$(-7)",
          "70 IF A$(8:12) = \"world\" THEN M = 1", "80 T$ = RPT$(\"ab\", 3) & LTRM$(\"  x\")"},
         {"U$", "P", "N$", "M", "T$"},
         RUNSTAT_READY},
        {{"10 DIM V(20), W$(5)", "20 FOR I = 1 TO 20 : V(I) = 21 - I : NEXT I", "30 FOR I = 1 TO 19",
          "40 FOR J = 1 TO 20 - I", "50 IF V(J) > V(J + 1) THEN T = V(J) : V(J) = V(J + 1) : V(J + 1) = T",
          "60 NEXT J", "70 NEXT I", "80 S = V(1) * 100 + V(20)",
          "90 FOR I = 1 TO 5 : W$(I) = STR$(V(I)) & \"x\" : NEXT I", "100 R$ = W$(2) & W$(5)"},
         {"S", "R$"},
         RUNSTAT_READY},
        // Failing steps taken by handlers, and string overflows cut or not.
        {{"5 ON ERROR GOTO 100", "10 DIM V(3)", "20 FOR I = 1 TO 6", "30 X = V(I) + 10 / (I - 2)",
          "40 Y = VAL(\"1\" & STR$(I)) + Y", "50 NEXT I", "60 END", "100 E = E + ERR : CONTINUE"},
         {"X", "Y", "E", "I"},
         RUNSTAT_READY},
        {{"5 DIM A$*4", "6 ON SOFLOW IGNORE", "10 FOR I = 1 TO 6", "20 A$ = A$ & STR$(I)", "30 NEXT I"},
         {"A$", "I"},
         RUNSTAT_READY},
        {{"5 DIM A$*4", "10 FOR I = 1 TO 6", "20 A$ = A$ & STR$(I)", "30 NEXT I"}, {"A$", "I"}, RUNSTAT_ERROR},
        // Whole numbers up to the ten digits the free format shows, either
        // sign, and past them; fractions and a negative zero.
        {{"5 DIM A$*300, B$*100", "10 FOR I = -3 TO 3", "20 A$ = A$ & STR$(I * 3333333333) & \",\" & STR$(I / 4) & \",\" & STR$(-0 * I) & \";\"",
          "30 NEXT I", "40 B$ = STR$(1E10) & \"/\" & STR$(1E10 - 1) & \"/\" & STR$(-1E10 + 1) & \"/\" & STR$(2 ** 40)"},
         {"A$", "B$", "I"},
         RUNSTAT_READY},
        // Padding: widths nudged and truncated as counts, below the text's
        // length or negative, elements and empty texts; a result too long
        // for its target, and one too long for any string.
        {{"5 DIM L$*300, R$*300, E$*100, P$(3), F$*400", "10 P$(2) = \"ab\"", "20 FOR I = -2 TO 8",
          "30 L$ = L$ & LPAD$(STR$(I), I / 2 + 1.9999995) & \"|\"", "40 R$ = R$ & RPAD$(P$(2), I) & \"|\"",
          "50 E$ = E$ & LPAD$(P$(1), I) & RPAD$(\"\", I - 1)",
          "55 F$ = F$ & LPAD$(STR$(I / 4), 5) & LPAD$(STR$(I * 3333333333), 12) & LPAD$(STR$(-I), 2) & \"|\"",
          "60 NEXT I"},
         {"L$", "R$", "E$", "F$", "I"},
         RUNSTAT_READY},
        // A number padded to a key: every digit count either side of the
        // word-sized one, either sign, widths below, at and past the short
        // text's 16 bytes.
        {{"5 DIM K$*3000, M$*400", "10 FOR I = 0 TO 9", "20 FOR W = 1 TO 17 STEP 4",
          "30 K$ = K$ & LPAD$(STR$(10 ** I - 1), W) & LPAD$(STR$(10 ** I), W) & LPAD$(STR$(1 - 10 ** I), W) & \"|\"",
          "40 NEXT W", "50 M$ = M$ & LPAD$(STR$(-10 ** I), 16) & LPAD$(STR$(10 ** I), 16 - I) & \"|\"", "60 NEXT I"},
         {"K$", "M$", "I"},
         RUNSTAT_READY},
        {{"5 DIM A$*4", "10 FOR I = 1 TO 6", "20 A$ = LPAD$(\"x\", I)", "30 NEXT I"}, {"A$", "I"}, RUNSTAT_ERROR},
        {{"5 ON ERROR GOTO 100", "10 A$ = RPAD$(\"x\", 1E9)", "20 END", "100 E = ERR : CONTINUE"},
         {"A$", "E"},
         RUNSTAT_READY},
        // Calls within the clause, a body writing a global (the general
        // way), a call in a condition, and one nested in another's argument.
        {{"10 FOR I = 1 TO 12", "20 S = S + FNA(I) * 2 - FNB(I, S)", "30 IF FNA(I) > 8 THEN C = C + 1",
          "40 T = T + FNG(I)", "50 Q = FNA(FNA(I))", "60 NEXT I", "70 END", "100 DEF FNA(X)", "110 FNA = X + 1",
          "120 FNEND", "200 DEF FNB(P, Q)", "210 P = P * 2", "220 FNB = P - Q / 8", "230 FNEND", "300 DEF FNG(X)",
          "310 G = G + X", "320 FNG = G", "330 FNEND"},
         {"S", "C", "T", "G", "Q", "I"},
         RUNSTAT_READY},
        // Bodies with conditions: true and false, an ELSE part, a condition
        // ending its line, a body line with nothing to do.
        {{"10 FOR I = 1 TO 12", "20 S = S + FNK(I / 2, 4) - FNL(I, 0)", "30 NEXT I", "40 END", "100 DEF FNK(V, M)",
          "110 IF V > M THEN V = M", "120 FNK = V * 2", "130 FNEND", "200 DEF FNL(X, Y)",
          "210 IF MOD(X, 3) = 0 THEN X = X * 10 ELSE X = -X : Y = 2", "220 REM", "230 IF X < 0 THEN X = X - Y",
          "240 FNL = X", "250 FNEND"},
         {"S", "I"},
         RUNSTAT_READY},
        // A condition in a body that fails part way through the rounds.
        {{"10 FOR I = 1 TO 6", "20 Y = Y + FNC(I)", "30 NEXT I", "40 END", "100 DEF FNC(X)",
          "110 IF 10 / (X - 4) > 2 THEN X = 0", "120 FNC = X", "130 FNEND"},
         {"Y", "I"},
         RUNSTAT_ERROR},
        // A call whose body fails within the clause: the general way reports it.
        {{"10 FOR I = 1 TO 5", "20 Y = Y + FNC(I)", "30 NEXT I", "40 END", "100 DEF FNC(X)", "110 FNC = 10 / (X - 3)",
          "120 FNEND"},
         {"Y", "I"},
         RUNSTAT_ERROR},
        // Block IF/ELSE nested, DO WHILE with a block body and EXIT DO in
        // it, a block after the loop.
        {{"10 FOR N = 2 TO 40", "20 D = 2 : P = 1", "30 DO WHILE D * D <= N", "40 IF MOD(N, D) = 0 THEN",
          "50 P = 0", "60 EXIT DO", "70 ELSE", "80 D = D + 1", "90 END IF", "100 LOOP", "110 IF P = 1 THEN",
          "120 A = A + N", "130 IF N > 20 THEN", "140 B = B + 1", "150 ELSE", "160 C = C + 1", "170 END IF",
          "180 ELSE", "190 Z = Z + D", "200 END IF", "210 NEXT N", "220 DO", "230 W = W + 3",
          "240 IF W > 10 THEN", "250 W = W + 100", "260 END IF", "270 LOOP WHILE W < 50"},
         {"A", "B", "C", "Z", "W", "N"},
         RUNSTAT_READY},
        // Functions whose bodies hold blocks and loops, called within their
        // clause: nested IF blocks, a DO loop with EXIT DO, an empty ELSE
        // part, a loop long enough to poll.
        {{"10 FOR I = 1 TO 30", "20 S = S + FNP(MOD(I, 25), 4) + FNC(I, 0)", "30 IF FNP(I, 1) > 20 THEN K = K + 1",
          "40 NEXT I", "50 END", "100 DEF FNP(Q, U)", "110 IF Q >= 10 THEN", "120 U = U - 1",
          "130 IF Q >= 20 THEN U = U - 1", "140 ELSE", "150 IF Q < 3 THEN", "160 U = U * 3", "170 ELSE",
          "180 END IF", "190 U = U + 1", "200 END IF", "210 FNP = Q * U", "220 FNEND", "300 DEF FNC(X, N)",
          "310 DO WHILE X <> 1", "320 IF MOD(X, 2) = 0 THEN", "330 X = X / 2", "340 ELSE", "350 X = 3 * X + 1",
          "360 END IF", "370 N = N + 1", "380 IF N > 15 THEN EXIT DO", "390 LOOP", "395 FNC = N", "400 FNEND"},
         {"S", "K", "I"},
         RUNSTAT_READY},
        // A body loop whose DO starts within a line (LOOP goes back to that
        // clause) and whose EXIT DO lands on the FNEND line.
        {{"10 FOR I = 1 TO 9", "20 S = S + FNJ(I, 0) + FNJ(I + 20, 0)", "30 NEXT I", "40 END",
          "100 DEF FNJ(X, N)", "110 N = 1 : DO WHILE X > 0", "120 N = N + X : X = X - 2 : FNJ = N",
          "130 IF N > 30 THEN EXIT DO", "140 LOOP", "150 FNEND"},
         {"S", "I"},
         RUNSTAT_READY},
        // Bodies assigning variables of the program and elements of its
        // arrays: kept when the clause goes through, put back when it
        // fails after the call (the general way then makes the call again).
        {{"5 DIM V(5)", "6 ON ERROR GOTO 90", "10 FOR I = 1 TO 8", "20 Y = Y + FNG(I) * 2",
          "30 R = R + 100 / (FNG(I) - 12) + G", "40 NEXT I", "50 V1 = V(1) : V5 = V(5)", "60 END",
          "90 E = E + 1 : CONTINUE", "100 DEF FNG(X)", "110 G = G + X", "120 IF X <= 5 THEN",
          "130 V(X) = V(X) + G", "140 ELSE", "150 H = H + 1", "160 END IF", "170 FNG = G", "180 FNEND"},
         {"Y", "R", "G", "H", "E", "V1", "V5", "I"},
         RUNSTAT_READY},
        {{"10 FOR I = 1 TO 8", "20 Y = Y + FNG(I) * 2", "30 R = R + 100 / (FNG(I) - 12) + G", "40 NEXT I",
          "50 END", "100 DEF FNG(X)", "110 G = G + X", "120 FNG = G", "130 FNEND"},
         {"Y", "R", "G", "I"},
         RUNSTAT_ERROR},
        {{"5 ON ERROR GOTO 100", "10 FOR I = 1 TO 6", "20 Y = Y + FNG(I) / (I - 3)", "30 NEXT I", "40 END",
          "100 E = E + 1 : CONTINUE", "200 DEF FNG(X)", "210 G = G + X", "220 DO", "230 G = G + 1",
          "240 LOOP UNTIL MOD(G, 4) = 0", "250 FNG = G", "260 FNEND"},
         {"Y", "G", "E", "I"},
         RUNSTAT_READY},
        // String temporaries of the caller's clause around a call whose
        // body makes its own.
        {{"5 DIM T$*200", "10 A$ = \"abc\"", "20 FOR I = 1 TO 9", "30 T$ = T$ & STR$(FNW(I)) & UPRC$(A$(1:1))", "40 NEXT I",
          "50 END", "100 DEF FNW(X)", "110 IF STR$(X) & \"z\" = \"3z\" THEN X = X * 100",
          "120 FNW = X + LEN(A$ & \"q\")", "130 FNEND"},
         {"T$", "I"},
         RUNSTAT_READY},
        // String arguments: literals, variables and substrings to string
        // parameters read by a one-line IF/ELSE; a body assigning its
        // string parameter (the general way); a string longer than its
        // parameter, cut under ON SOFLOW IGNORE.
        {{"5 ON SOFLOW IGNORE", "10 A$ = \"WASHER\" : L$ = RPT$(\"B\", 30)", "20 FOR I = 1 TO 9",
          "30 S = S + FNW(\"BOLT\", I) + FNW(A$, I + 1) + FNW(A$(I:I + 1), 2)", "40 T = T + FNR(L$, I) + FNX(A$, I)",
          "50 NEXT I", "60 END", "100 DEF FNW(K$, Q)", "110 Q = MOD(Q, 7) + LEN(K$)",
          "120 IF K$(1:1) = \"B\" THEN Q = Q * 2 ELSE Q = Q + 3", "130 FNW = Q", "140 FNEND", "200 DEF FNR(K$, Q)",
          "210 FNR = LEN(K$) + Q", "220 FNEND", "300 DEF FNX(K$, Q)", "310 K$ = K$ & \"!\"",
          "320 FNX = LEN(K$) * Q", "330 FNEND"},
         {"S", "T", "I"},
         RUNSTAT_READY},
        // A string longer than its parameter, a string for a number and a
        // number for a string: the errors the general way gives.
        {{"10 L$ = RPT$(\"B\", 30)", "20 FOR I = 1 TO 3", "30 S = S + FNR(\"AB\", I) + FNR(L$, I)", "40 NEXT I",
          "50 END", "100 DEF FNR(K$, Q)", "110 FNR = LEN(K$) + Q", "120 FNEND"},
         {"S", "I"},
         RUNSTAT_ERROR},
        {{"10 FOR I = 1 TO 3", "20 S = S + FNR(\"AB\", I) + FNR(I, \"AB\")", "30 NEXT I", "40 END",
          "100 DEF FNR(K$, Q)", "110 FNR = LEN(K$) + Q", "120 FNEND"},
         {"S", "I"},
         RUNSTAT_ERROR},
        {{"10 FOR I = 1 TO 3", "20 S = S + FNR(\"AB\", I) + FNR(5, I)", "30 NEXT I", "40 END",
          "100 DEF FNR(K$, Q)", "110 FNR = LEN(K$) + Q", "120 FNEND"},
         {"S", "I"},
         RUNSTAT_ERROR},
        // A variable read on both sides of a call that assigns to it.
        {{"10 G = 1", "20 FOR I = 1 TO 5", "30 S = G * 10 + FNH(I) + G", "40 NEXT I", "50 END", "100 DEF FNH(X)",
          "110 G = G + X", "120 FNH = 0", "130 FNEND"},
         {"S", "G"},
         RUNSTAT_READY},
        // Comparisons of every kind taken by their conditions, true and
        // false, within the tolerance (ten tenths make 1) and not.
        {{"10 X = 0", "20 DO UNTIL X = 1", "30 X = X + 0.1", "40 IF X <> 0.5 THEN A = A + 1",
          "50 IF X <= 0.3 THEN B = B + 1 ELSE C = C + 1", "60 IF X >= 0.7 THEN", "70 D = D + 1", "80 END IF",
          "90 IF X > 0.2 AND X < 0.8 THEN E = E + 1", "100 IF 0.1 * 3 = 0.3 THEN F = F + 1", "110 LOOP",
          "120 DO", "130 Y = Y + 1", "140 LOOP WHILE Y < 7", "150 DO WHILE Z >= 0 : Z = Z - 1 : LOOP"},
         {"X", "A", "B", "C", "D", "E", "F", "Y", "Z"},
         RUNSTAT_READY},
        // Lines reached many rounds through their loop failing at last: the
        // error names the line, for a handler and without one.
        {{"5 ON ERROR GOTO 100", "10 DO WHILE I < 40", "20 I = I + 1", "30 S = S + 1 / (I - 25)", "40 LOOP",
          "50 END", "100 L = LINE : E = E + 1 : CONTINUE"},
         {"S", "I", "L", "E"},
         RUNSTAT_READY},
        {{"10 DO WHILE I < 40", "20 I = I + 1", "30 IF 1 / (I - 25) > 0 THEN", "40 S = S + 1", "50 END IF",
          "60 LOOP"},
         {"S", "I"},
         RUNSTAT_ERROR},
        // A condition failing in most rounds runs the general way at last.
        {{"5 ON ERROR GOTO 100", "10 DIM V(3)", "20 FOR I = 1 TO 90", "30 IF V(MOD(I, 80)) < 1 THEN A = A + 1 ELSE B = B + 1",
          "40 NEXT I", "50 END", "100 E = E + 1 : CONTINUE"},
         {"A", "B", "E", "I"},
         RUNSTAT_READY},
    };
    for (const Case& c : cases) {
        for (int interval : {0, 2, 8}) {
            SCOPED_TRACE(c.lines[1]);
            SCOPED_TRACE(interval);
            const LoopOutcome planned = outcome(c.lines, c.names, false, true, interval);
            const LoopOutcome lineLoop = outcome(c.lines, c.names, true, true, interval);
            EXPECT_EQ(lineLoop.status, c.status) << lineLoop.error;
            EXPECT_EQ(planned.status, lineLoop.status);
            EXPECT_EQ(planned.error, lineLoop.error);
            EXPECT_EQ(planned.errorLine, lineLoop.errorLine);
            EXPECT_EQ(planned.lines, lineLoop.lines);
            EXPECT_EQ(planned.polls, lineLoop.polls);
            EXPECT_EQ(planned.values, lineLoop.values);
            EXPECT_EQ(planned.strings, lineLoop.strings);
            EXPECT_EQ(planned.depth, lineLoop.depth);
            // A terminal that has nothing pending lets calls pass their
            // polls in place: the same run, only fewer questions to it.
            const LoopOutcome quiet = outcome(c.lines, c.names, false, true, interval, true);
            EXPECT_EQ(quiet.status, lineLoop.status);
            EXPECT_EQ(quiet.error, lineLoop.error);
            EXPECT_EQ(quiet.lines, lineLoop.lines);
            EXPECT_EQ(quiet.values, lineLoop.values);
            EXPECT_EQ(quiet.strings, lineLoop.strings);
            EXPECT_LE(quiet.polls, lineLoop.polls);
        }
    }
}

TEST_F(PlannedLoopTest, RoundsMatchTheLineLoop)
{
    struct Case {
        std::vector<const char*> lines;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {{"10 FOR I = 1 TO 100", "20 S = S + I * 2 - 1", "30 NEXT I"}, {"S", "I"}},
        // The body changes the control variable; three body lines.
        {{"10 FOR I = 1 TO 50 STEP 3", "20 A = A + I", "30 I = I + 1", "40 B = B - A / 2", "50 NEXT I"},
         {"A", "B", "I"}},
        {{"10 DIM M(10)", "20 FOR I = 10 TO 1 STEP -1", "30 M(I) = I * I", "40 NEXT I", "50 S = M(3) + M(10)"},
         {"S", "I"}},
        {{"10 DIM M(20, 30)", "20 FOR I = 1 TO 20", "30 FOR J = 1 TO 30", "40 M(I, J) = I * J", "50 NEXT J",
          "60 NEXT I", "70 S = M(20, 30) + M(7, 3)"},
         {"S", "I", "J"}},
        // A plan that declines part way: the error is the line loop's, at the same round.
        {{"10 FOR I = 1 TO 10", "20 S = S + 1 / (I - 5)", "30 NEXT I"}, {"S", "I"}},
        {{"10 DIM M(5)", "20 FOR I = 1 TO 9", "30 M(I) = I * 2", "40 S = S + M(I)", "50 NEXT I"}, {"S", "I"}},
        // A body line without a plan keeps the loop on the line loop.
        {{"10 FOR I = 1 TO 10", "20 S = S + I", "25 REM", "30 NEXT I"}, {"S", "I"}},
        // String lines: concatenations and substrings, with a number line between.
        {{"10 FOR I = 1 TO 50", "20 A$ = \"ab\" & \"cd\" & B$", "25 N = N + I", "30 B$ = A$(2:4)", "40 NEXT I"},
         {"A$", "B$", "N", "I"}},
        // A string that outgrows its length part way (4) and, ignored, is cut.
        {{"5 DIM A$*5", "10 FOR I = 1 TO 9", "20 A$ = A$ & \"xy\"", "30 NEXT I"}, {"A$", "I"}},
        {{"5 DIM A$*5", "6 ON SOFLOW IGNORE", "10 FOR I = 1 TO 9", "20 A$ = A$ & \"x\" & \"y\"", "30 NEXT I"},
         {"A$", "I"}},
        // A substring out of range, a substring of a longer string.
        {{"5 C$ = \"0123456789012345678901234567890123456789\"", "10 FOR I = 1 TO 12", "20 B$ = C$(I:I + 30)",
          "30 D$ = B$ & D$(1:3)", "40 NEXT I"},
         {"B$", "D$", "I"}},
    };
    for (const Case& c : cases) {
        for (bool poll : {false, true}) {
            SCOPED_TRACE(c.lines[1]);
            sameAsLineLoop(c.lines, c.names, poll);
        }
    }
}

TEST_F(PlannedLoopTest, FailingStringLineStopsAtItsLine)
{
    const LoopOutcome o = outcome({"5 DIM A$*5", "10 FOR I = 1 TO 9", "20 A$ = A$ & \"xy\"", "30 NEXT I"},
                                  {"A$", "I"}, false, false);
    EXPECT_EQ(o.error, 4);
    EXPECT_EQ(o.strings, std::vector<std::string>{"xyxy"});
    EXPECT_EQ(o.values, std::vector<double>{3});
    EXPECT_EQ(pc->errorLine, findLineIndex(*pc, 20));
}

TEST_F(PlannedLoopTest, DecliningRoundStopsAtItsLine)
{
    const LoopOutcome o = outcome({"10 FOR I = 1 TO 10", "20 S = S + 1 / (I - 5)", "30 NEXT I"}, {"I"}, false, false);
    EXPECT_EQ(o.status, RUNSTAT_ERROR);
    EXPECT_EQ(o.error, 6);
    EXPECT_EQ(o.values, std::vector<double>{5});
    EXPECT_EQ(pc->errorLine, findLineIndex(*pc, 20));
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// Subroutines and user functions whose bodies are planned assignments run
// without the line loop; both ways give the same values, errors, counts and
// polls, and the flow stack is left as the line loop leaves it.
TEST_F(PlannedLoopTest, CallsMatchTheLineLoop)
{
    struct Case {
        std::vector<const char*> lines;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {{"10 FOR I = 1 TO 20", "20 GOSUB 100", "30 Y = FNA(I)", "40 NEXT I", "50 END", "60 DEF FNA(X)", "70 FNA = X + 1",
          "80 FNEND", "100 Z = Z + 1", "110 RETURN"},
         {"Z", "Y", "I"}},
        // Two parameters, a global read in the body, a call inside an expression.
        {{"10 G = 3", "20 FOR I = 1 TO 9", "30 S = S + 2 * FNB(I, S) - 1", "40 NEXT I", "50 END",
          "60 DEF FNB(P, Q)", "70 FNB = P * G - Q / 4", "80 FNEND"},
         {"S", "I"}},
        // The body fails part way through the rounds: the error is the line loop's.
        {{"10 FOR I = 1 TO 9", "20 Y = Y + FNC(I)", "30 NEXT I", "40 END", "60 DEF FNC(X)", "70 FNC = 1 / (X - 4)",
          "80 FNEND"},
         {"Y", "I"}},
        {{"10 FOR I = 1 TO 9", "20 GOSUB 100", "30 NEXT I", "40 END", "100 A = A + 1", "110 B = 1 / (I - 6)",
          "120 RETURN"},
         {"A", "B", "I"}},
        // GOSUBs taken many rounds: within a line with clauses after it, after
        // a condition, nested in a subroutine.
        {{"10 FOR I = 1 TO 20", "20 A = A + 1 : GOSUB 100 : B = B + Z", "30 IF I < 15 THEN GOSUB 200", "40 NEXT I",
          "50 END", "100 Z = Z + I", "110 RETURN", "200 GOSUB 100 : C = C + 1", "210 RETURN"},
         {"A", "B", "C", "Z", "I"}},
        // A subroutine failing in one round, its handler reading LINE and
        // going on to the RETURN.
        {{"5 ON ERROR GOTO 300", "10 FOR I = 1 TO 20", "20 GOSUB 100", "30 NEXT I", "40 END",
          "100 A = A + 1 / (I - 12)", "110 RETURN", "300 L = LINE : E = E + 1 : CONTINUE"},
         {"A", "L", "E", "I"}},
        // A function reading its own result, a by-reference parameter: the line loop's work.
        {{"10 Y = FND(2) + FNE(Y)", "20 END", "60 DEF FND(X)", "70 FND = FND + X", "80 FNEND", "90 DEF FNE(&X)",
          "100 FNE = X + 1", "110 FNEND"},
         {"Y"}},
    };
    for (const Case& c : cases) {
        for (bool poll : {false, true}) {
            SCOPED_TRACE(c.lines[1]);
            sameAsLineLoop(c.lines, c.names, poll);
        }
    }
}

// Polls that could find something make a clause with calls run the
// general way each time they come due; that is the poll's doing, so the
// clause keeps its form however often it happens.
TEST_F(PlannedLoopTest, DuePollsDoNotTakeAClauseOffItsForm)
{
    const LoopOutcome o = outcome({"10 FOR I = 1 TO 600", "20 S = S + FNA(I)", "30 NEXT I", "40 END",
                                   "100 DEF FNA(X)", "110 FNA = X * 2", "120 FNEND"},
                                  {"S"}, false, true, 2);
    ASSERT_EQ(o.status, RUNSTAT_READY) << o.error;
    EXPECT_DOUBLE_EQ(o.values[0], 600.0 * 601.0);
    EXPECT_GT(o.polls, 64);
    const LineForm* f = pc->lineForms->table()[findLineIndex(*pc, 20)];
    ASSERT_TRUE(f && !f->clauses.empty());
    EXPECT_NE(f->clauses.front().kind, FK_GENERAL);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// A function edited between runs (its body, its parameters, a body that no
// longer fits the planned form) runs as now written.
TEST_F(LineFormTest, EditedFunctionsRunTheirNewCode)
{
    struct Step {
        std::vector<const char*> edits;
        double y;
    };
    const Step steps[] = {
        {{"10 FOR I = 1 TO 3", "20 Y = Y + FNA(I)", "30 NEXT I", "40 END", "60 DEF FNA(X)", "70 FNA = X + 1",
          "80 FNEND"},
         9},
        {{"70 FNA = X * 10"}, 60},
        {{"60 DEF FNA(Q)", "70 FNA = Q - 1"}, 3},
        {{"70 FNA = Q - 1 : Y = Y + 1"}, 6}, // the call changes Y before the sum reads it
        {{"70 FNA = Q + 2"}, 12},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(run(s.edits), RUNSTAT_READY) << s.edits[0] << " " << pc->lastError;
        EXPECT_DOUBLE_EQ(num("Y"), s.y) << s.edits[0];
    }
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// Loop lines edited between runs run as now written, whatever ways from
// line to line the run before took.
TEST_F(LineFormTest, EditedLoopsRunTheirNewCode)
{
    struct Step {
        std::vector<const char*> edits;
        double s;
    };
    const Step steps[] = {
        {{"10 I = 0", "20 DO WHILE I < 10", "30 I = I + 1", "40 S = S + I", "50 LOOP"}, 55},
        {{"30 I = I + 2"}, 30},
        {{"20 DO WHILE I <= 10"}, 42},
        {{"45 IF I > 4 THEN EXIT DO"}, 12},
        {{"45 REM"}, 42},
        {{"20 DO", "50 LOOP UNTIL S > 3"}, 6},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(run(s.edits), RUNSTAT_READY) << s.edits[0] << " " << pc->lastError;
        EXPECT_DOUBLE_EQ(num("S"), s.s) << s.edits[0];
    }
}

// A GOSUB or call that would find the flow stack full is the line loop's,
// which reports it (9003) at the same line and round: ten nested GOSUBs fill
// the stack of ten before the loop's own.
TEST_F(PlannedLoopTest, FullFlowStackIsReportedAsByTheLineLoop)
{
    const std::vector<std::vector<const char*>> loops = {
        {"50 FOR I = 1 TO 3", "60 GOSUB 100", "70 NEXT I", "80 RETURN", "100 Z = Z + 1", "110 RETURN"},
        {"50 FOR I = 1 TO 3", "60 Y = FNA(I)", "70 NEXT I", "80 RETURN", "100 DEF FNA(X)", "110 FNA = X * 2",
         "120 FNEND"},
    };
    std::vector<std::string> chain;
    for (int n = 1; n <= 10; ++n)
        chain.push_back(std::to_string(n) + " GOSUB " + (n < 10 ? std::to_string(n + 1) : std::string("50")));
    for (const auto& loop : loops) {
        std::vector<const char*> lines;
        for (const std::string& c : chain)
            lines.push_back(c.c_str());
        lines.push_back("20 END");
        lines.insert(lines.end(), loop.begin(), loop.end());
        flowEntries = 10;
        SCOPED_TRACE(loop[1]);
        EXPECT_EQ(sameAsLineLoop(lines, {"I"}, false).error, 9003);
    }
    // A subroutine left without RETURN: the stack fills at a GOSUB taken
    // many rounds before.
    flowEntries = 10;
    EXPECT_EQ(sameAsLineLoop({"10 FOR I = 1 TO 20", "20 GOSUB 100", "30 NEXT I", "40 END", "100 Z = Z + 1",
                              "110 GOTO 30"},
                             {"I", "Z"}, false)
                  .error,
              9003);
    flowEntries = 100;
}

} // namespace
} // namespace zq
