// Field conversions run for every field of every record a program moves:
// both directions for the common FORM types, and date formatting.
#include "zqs/shared/dates.h"
#include "zqs/shared/numfmt.h"

#include <benchmark/benchmark.h>

namespace {

struct Case {
    int type;
    int length;
    int decimals;
};

// The benchmarks pick a row by position, so the order must match the ArgName labels and the count
// must match DenseRange(0, 4): argument 2 is ZD, 10 long with 2 decimals. A sixth row would not
// run until both ranges end at 5.
const Case CASES[] = {
    {zq::FORM_N, 12, 2}, {zq::FORM_PD, 6, 2}, {zq::FORM_ZD, 10, 2},
    {zq::FORM_B, 4, 0},  {zq::FORM_DT, 4, 0},
};

void toField(benchmark::State& state)
{
    const Case& c = CASES[state.range(0)];
    zq::NumberSettings settings;
    char out[64];
    double value = c.type == zq::FORM_DT ? 45000 : 12345.67;
    for (auto _ : state) {
        int n = zq::numberToField(c.type, out, value, c.decimals, c.length, {}, settings, zq::BYTE_ORDER_BIG);
        // The count and the buffer are otherwise unused; without these two calls the compiler
        // could drop the work being timed.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(toField)->DenseRange(0, 4)->ArgName("N,PD,ZD,B,DT");

void fromField(benchmark::State& state)
{
    const Case& c = CASES[state.range(0)];
    zq::NumberSettings settings;
    char field[64];
    double value = c.type == zq::FORM_DT ? 45000 : 12345.67;
    // Encoded once, ahead of the loop, so that only the decoding is timed.
    zq::numberToField(c.type, field, value, c.decimals, c.length, {}, settings, zq::BYTE_ORDER_BIG);
    for (auto _ : state) {
        double result = 0;
        int n = zq::fieldToNumber(c.type, field, &result, c.decimals, c.length, {}, settings, zq::BYTE_ORDER_BIG);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(fromField)->DenseRange(0, 4)->ArgName("N,PD,ZD,B,DT");

void dateFormat(benchmark::State& state)
{
    zq::DateSettings settings;
    const char text[] = "MONTH D, CY HH:MM AM";
    char picture[zq::DATE_PICTURE_SIZE];
    // The picture is prepared once, outside the timing. The length leaves out the terminating
    // zero: 20 characters of the 21 in the array.
    if (zq::normalizeDateFormat(text, sizeof text - 1, picture) != 0) {
        state.SkipWithError("picture rejected");
        return;
    }
    char out[64];
    for (auto _ : state) {
        // Built anew on each pass so that writing starts at the beginning of out again.
        zq::DateFormatTarget target;
        target.cursor = out;
        target.end = out + sizeof out;
        int n = zq::formatDateString(settings, target, 45000.5, picture);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(dateFormat);

} // namespace
