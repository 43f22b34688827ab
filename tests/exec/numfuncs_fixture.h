// Runs one assignment through the compiler and executor with the built-in
// functions installed.
#pragma once

#include "exec_fixture.h"

#include "zqs/exec/numfuncs.h"
#include "zqs/exec/strfuncs.h"

#include <string>

namespace zq::testing_exec {

class BuiltinFixture : public ExecFixture {
protected:
    static constexpr int READY = 14;

    void SetUp() override
    {
        ExecFixture::SetUp();
        registerBuiltinFunctions();
    }
    void TearDown() override
    {
        ExecFixture::TearDown();
        for (int f = 0; f < 16; ++f) {
            setNumericFunctionFamily(f, nullptr);
            setStringFunctionFamily(f, nullptr);
        }
    }
    // A fresh program of the given lines; returns the error (0 when it ran).
    int runLines(std::initializer_list<const char*> texts)
    {
        code.clear();
        numbers.clear();
        ExecFixture::TearDown();
        ctx.lineEntries.clear();
        start();
        beginLine(ctx, *pc);
        int n = 10;
        for (const char* text : texts) {
            line(n, {let(text)});
            n += 10;
        }
        run();
        return exec.runStatus == READY ? 0 : pc->lastError;
    }
    int runLine(const char* text) { return runLines({text}); }
};

} // namespace zq::testing_exec
