// A small program builder for executor tests: clauses are compiled with
// the expression compiler and given the statement parts of the control
// layouts; lines are stored in a program control block and run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/expr.h"
#include "zqs/exec/exec.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"

namespace zq::testing_exec {

using Bytes = std::vector<std::uint8_t>;
using Clause = std::function<Bytes()>;

// Builds programs clause by clause as raw statement bytes and runs them, without the statement
// compiler. Clause makers return deferred builders; line() calls them in order, closes and
// validates the bytes and keeps them in the code vector under a line index. install() copies those
// lines into the program control block, and run() does so by itself the first time. Jump targets
// are line indexes, not line numbers, and changes made with pairFor() or patch() must come before
// the lines are installed.
inline int quietStatusSender(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
inline int quietCanClose(int) { return 0; }

// Low byte first, with negative values in two's complement: -2 gives FE FF.
inline Bytes le16(int v) { return {std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 0xFF)}; }
// Bytes is only an alias of std::vector, so argument-dependent lookup does not find this operator;
// code outside this namespace has to bring it in.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ExecFixture : public ::testing::Test {
protected:
    PCB* pc = nullptr;
    CompileContext ctx;
    // Read by start() alone: a test that wants another depth tears down, changes this and calls
    // start() again.
    int flowEntries = 100;
    std::vector<Bytes> code;   // per line index
    std::vector<int> numbers;

    void SetUp() override { start(); }
    void start()
    {
        ASSERT_EQ(initInterpreterStacks(1000, 500000, flowEntries, 100), 0);
        pc = new PCB;
        ASSERT_EQ(allocatePCBTables(*pc, 200, 4000), 0);
        pc->resetOnConditions();
        setStatusLineSender(&quietStatusSender);
        setCanCloseSender(&quietCanClose);
        // Hooks, exit code and run status left by an earlier test go with the old state.
        exec = ExecState{};
        t.soflowIgnored = false;
        setRoundDigits(6);
        t.curpcb = pc;
        t.arrayBase = pc->arrayBase;
    }
    void TearDown() override
    {
        // Cleared before the delete, so that the current program never points at freed memory.
        t.curpcb = nullptr;
        delete pc;
        pc = nullptr;
        releaseInterpreterStacks();
    }

    // Expression part of one clause holding the given expressions.
    Bytes ex(std::initializer_list<const char*> texts, bool comparison = false, bool mat = false)
    {
        beginClause(ctx);
        for (const char* text : texts) {
            ctx.comparisonMode = comparison;
            ctx.matStatement = mat;
            int r = compileExpression(ctx, text);
            // compileExpression() returns how many characters it took; anything less than the
            // whole text means that it stopped early.
            EXPECT_EQ(r, int(std::strlen(text))) << text;
        }
        ctx.matStatement = false;
        EXPECT_EQ(finishExpressionPart(ctx.code), 0);
        if (ctx.code.end == 1 && ctx.code.bytes[0] == 0)
            return {0};
        return Bytes(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
    }

    // ---- Clauses ----
    Clause let(const char* text) { return [=, this] { return ex({text}) + Bytes{0x41}; }; }
    // A LET with error clauses: {condition, line index} pairs.
    Clause letTrap(const char* text, std::vector<std::pair<int, int>> traps)
    {
        return [=, this] {
            Bytes b = ex({text}) + Bytes{0x01};
            for (auto [c, l] : traps)
                b = b + Bytes{std::uint8_t(0x80 | c)} + le16(l);
            return b + Bytes{0x6F};
        };
    }
    Clause raw(Bytes b) { return [=] { return b; }; }
    // The leading 0 is the empty expression part, which clauses without operands carry as well.
    Clause gotoLine(int i) { return raw(Bytes{0, 0xAC} + le16(i) + Bytes{0x6F}); }
    Clause gosub(int i) { return raw(Bytes{0, 0xA0} + le16(i) + Bytes{0x6F}); }
    Clause ret() { return raw({0, 0x61}); }
    Clause end() { return raw({0, 0x6F}); }
    Clause endValue(const char* v) { return [=, this] { return ex({v}) + Bytes{0x6F}; }; }
    Clause stop() { return raw({0, 0x6E}); }
    Clause pause() { return raw({0, 0x44}); }
    Clause retry() { return raw({0, 0x6B}); }
    Clause cont() { return raw({0, 0x6A}); }
    Clause fnend() { return raw({0, 0x67}); }
    Clause ifThen(const char* cond, int target)
    {
        return [=, this] { return ex({cond}, true) + Bytes{0xA8} + le16(target) + Bytes{0x6F}; };
    }
    // All three expressions are required, so a step must be given even when it is 1. The two jump
    // words hold -2 until pairFor() fills them.
    Clause forLoop(const char* assign, const char* limit, const char* step)
    {
        return [=, this] { return ex({assign, limit, step}) + Bytes{0xE2, 2, 0xFE, 0xFF, 0xFE, 0xFF, 0x6F}; };
    }
    Clause next(const char* var)
    {
        return [=, this] { return ex({var}) + Bytes{0xE3, 2, 0xFE, 0xFF, 0xFE, 0xFF, 0x6F}; };
    }
    // ON condition GOTO / GOSUB / SYSTEM (-2) / IGNORE (-3).
    Clause onCondition(int condition, int target, bool gosubKind = false)
    {
        if (gosubKind)
            return raw(Bytes{0, 0x29, std::uint8_t(condition), 0xA0} + le16(target) + Bytes{0x6F});
        // Condition 4 with IGNORE (-3) gives 0, 29, 84, FD FF, 6F.
        return raw(Bytes{0, 0x29, std::uint8_t(0x80 | condition)} + le16(target) + Bytes{0x6F});
    }
    // A single target is marked 0x84 without a count; more are marked 0xC4 and counted, so targets
    // 3 and 5 give C4 02 03 00 05 00. The value -100 for none leaves the NONE part out.
    Clause onList(const char* value, std::vector<int> targets, int none = -100, bool gosubForm = false)
    {
        return [=, this] {
            Bytes b = ex({value}) + Bytes{std::uint8_t(gosubForm ? 0x20 : 0x2C)};
            if (targets.size() == 1)
                b.push_back(0x84);
            else
                b = b + Bytes{0xC4, std::uint8_t(targets.size())};
            for (int x : targets)
                b = b + le16(x);
            if (none != -100)
                b = b + Bytes{0xAE} + le16(none);
            return b + Bytes{0x6F};
        };
    }
    Clause mat(int subcode, std::initializer_list<const char*> operands)
    {
        // Copied because the array behind an initializer list ends with the call, while the
        // builder runs later.
        std::vector<const char*> ops(operands);
        return [=, this] {
            beginClause(ctx);
            for (const char* text : ops) {
                ctx.matStatement = true;
                int r = compileExpression(ctx, text);
                EXPECT_EQ(r, int(std::strlen(text))) << text;
            }
            ctx.matStatement = false;
            EXPECT_EQ(finishExpressionPart(ctx.code), 0);
            Bytes b(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
            // Subcode 0 is the plain one-byte form; the others follow 0x02 in a byte of their own.
            if (subcode == 0)
                return b + Bytes{0x42};
            return b + Bytes{0x02, std::uint8_t(0x40 | subcode)};
        };
    }

    // ---- Lines ----
    int line(int number, std::vector<Clause> clauses)
    {
        beginLine(ctx, *pc);
        Bytes b;
        for (auto& c : clauses)
            b = b + c();
        b.push_back(0x40);
        // Keeps the length odd: 6 bytes become 7. With the count byte in front, the source record
        // that install() puts behind the code then starts at an even offset in the block.
        if (b.size() % 2 == 0)
            b.push_back(0x40);
        // The names the clauses introduced are entered before the code is validated.
        EXPECT_EQ(installLineEntries(ctx), 0);
        EXPECT_EQ(validateLineCode(b.data(), int(b.size()), nullptr), 0) << number;
        code.push_back(b);
        numbers.push_back(number);
        return int(code.size()) - 1;
    }

    // Offsets of a line's clauses.
    LineLayout layout(int index)
    {
        LineLayout l;
        validateLineCode(code[index].data(), int(code[index].size()), &l, true);
        return l;
    }
    // Gives the first matching clause, or -1. pairFor() uses the result as an index, so its lines
    // must hold a FOR and a NEXT, and only the first of each on a line can be paired.
    int clauseWithCode(int index, int statementCode)
    {
        LineLayout l = layout(index);
        for (auto& c : l.clauses)
            if (c.statementCode == statementCode)
                return int(&c - l.clauses.data());
        return -1;
    }
    // Fills the jump pairs of a FOR and its NEXT.
    void pairFor(int forLine, int nextLine)
    {
        LineLayout f = layout(forLine), n = layout(nextLine);
        const ClauseLayout& fc = f.clauses[clauseWithCode(forLine, 34)];
        const ClauseLayout& nc = n.clauses[clauseWithCode(nextLine, 35)];
        // The statement byte and the count 2 come first, so the jump words lie at offsets 2 and 4.
        // Each side gets the other's line index and then the negated position of the last byte of
        // the other's clause: an end of 12 is stored as -11.
        patch(forLine, fc.statementOffset + 2, nextLine);
        patch(forLine, fc.statementOffset + 4, -(nc.end - 1));
        patch(nextLine, nc.statementOffset + 2, forLine);
        patch(nextLine, nc.statementOffset + 4, -(fc.end - 1));
    }
    void patch(int index, int offset, int value)
    {
        code[index][offset] = std::uint8_t(value & 0xFF);
        code[index][offset + 1] = std::uint8_t((value >> 8) & 0xFF);
    }

    // Stores the lines in the program (in order) and runs it.
    void install()
    {
        for (std::size_t i = 0; i < code.size(); ++i) {
            int index = -1;
            LineEntry* le = pc->allocateLineEntry(index);
            ASSERT_NE(le, nullptr);
            // Targets inside the code are positions in the code vector, so the program must hand
            // out the same indexes or jumps would land on other lines.
            ASSERT_EQ(index, int(i));
            const Bytes& b = code[i];
            unsigned char* block = allocateLineBlock(std::int64_t(b.size()) + 1 + 4);
            // The count is one byte, so a line's code may be at most 255 bytes long.
            block[0] = std::uint8_t(b.size());
            std::memcpy(block + 1, b.data(), b.size());
            unsigned char* src = block + 1 + b.size();
            // An empty source record: a two-byte length of 4 that includes itself, then two zero
            // bytes where the text would be.
            src[0] = 4;
            src[1] = 0;
            src[2] = src[3] = 0;
            le->numberAndFlags = std::uint32_t(numbers[i]);
            le->codePointer = block + 1;
            le->lineSourcePointer = reinterpret_cast<char*>(src + 2);
            le->nextLine = std::int16_t(i + 1 < code.size() ? int(i + 1) : NEXT_END);
        }
        pc->startLine = 0;
    }
    // Adds an immediate (transient) line after install() and makes it the
    // line to start at.
    int transient(std::vector<Clause> clauses)
    {
        const int i = line(0, std::move(clauses));
        int index = -1;
        LineEntry* le = pc->allocateLineEntry(index);
        EXPECT_EQ(index, i);
        const Bytes& b = code[i];
        unsigned char* block = allocateLineBlock(std::int64_t(b.size()) + 1 + 4);
        block[0] = std::uint8_t(b.size());
        std::memcpy(block + 1, b.data(), b.size());
        unsigned char* src = block + 1 + b.size();
        src[0] = 4;
        src[1] = src[2] = src[3] = 0;
        le->numberAndFlags = 0;
        le->codePointer = block + 1;
        le->lineSourcePointer = reinterpret_cast<char*>(src + 2);
        // No stored line links to this one; it is reached because startLine is set to it.
        le->nextLine = NEXT_TRANSIENT;
        pc->startLine = std::int16_t(i);
        return i;
    }
    int run()
    {
        // Lines are stored once. A later run() uses the program as it stands, including a start
        // line set by transient().
        if (!pc->m_lineCount)
            install();
        t.curpcb = pc;
        return executeProgram();
    }

    // Dictionary number 0 means not found. num(), str() and element() use the entry directly, so
    // the name must occur in the program.
    DictEntry* var(const char* name)
    {
        int n = findDictName(*pc, name, int(std::strlen(name)));
        EXPECT_NE(n, 0) << name;
        return n ? pc->dictEntryPointer[n] : nullptr;
    }
    double num(const char* name) { return var(name)->numberValue(); }
    std::string str(const char* name) { return std::string(var(name)->stringValue()->view()); }
    // Counts from 0 in storage order, whatever the program's array base, and reads doubles, so it
    // suits numeric arrays only.
    double element(const char* name, int i)
    {
        DictEntry* e = var(name);
        return static_cast<double*>(e->valuePointer())[i];
    }
};

} // namespace zq::testing_exec
