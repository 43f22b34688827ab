/* Functions for the terminal's procedure calls, one per argument shape:
 *
 *   int32_t function(int32_t count, struct argument *args, struct state *state)
 *
 * Each argument: kind (1 number, 2 string), element size, element count,
 * a passed-through flag and the data: doubles, or slots of element size
 * bytes holding a 16-bit length and the characters.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct argument {
    int32_t kind;
    int32_t elementSize;
    int32_t elementCount;
    int32_t flag;
    void *data;
};

struct state {
    int32_t error;
    int32_t argument;
    int32_t field;
    int32_t fkey;
};

enum { NUMBER = 1, STRING = 2 };

static int starts = 0;

static unsigned char *slot(struct argument *a, int32_t i)
{
    return (unsigned char *)a->data + (size_t)i * (size_t)a->elementSize;
}

static uint16_t slotLength(const unsigned char *s)
{
    uint16_t n;
    memcpy(&n, s, sizeof n);
    return n;
}

static void setSlot(struct argument *a, int32_t i, const char *text)
{
    size_t n = strlen(text);
    size_t room = (size_t)a->elementSize - 2;
    uint16_t length;
    if (n > room)
        n = room;
    length = (uint16_t)n;
    memcpy(slot(a, i), &length, sizeof length);
    memcpy(slot(a, i) + 2, text, n);
}

/* Called once when the library is loaded for a call. */
void start_libzqcalltest(void) { ++starts; }

/* Called when the terminal ends: the file named by ZQ_CALLTEST_END_FILE
 * (when set) tells that it was. */
void end_libzqcalltest(void)
{
    const char *name = getenv("ZQ_CALLTEST_END_FILE");
    FILE *f = name ? fopen(name, "w") : NULL;
    if (f) {
        fprintf(f, "ended after %d start\n", starts);
        fclose(f);
    }
}

/* How often start_ ran. */
int32_t zq_starts(int32_t count, struct argument *args, struct state *state) { return starts; }

/* No arguments: the count, and whether the list's address came (count * 10 + 1). */
int32_t zq_noargs(int32_t count, struct argument *args, struct state *state)
{
    return count * 10 + (args != NULL ? 1 : 0);
}

/* Numbers: every element of every numeric argument doubled in place; the
 * sum of the originals into the last numeric argument's first element. */
int32_t zq_sum(int32_t count, struct argument *args, struct state *state)
{
    double sum = 0;
    int32_t last = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (args[i].kind != NUMBER)
            continue;
        double *v = (double *)args[i].data;
        for (int32_t k = 0; k < args[i].elementCount; ++k) {
            sum += v[k];
            v[k] *= 2;
        }
        last = i;
    }
    if (last >= 0)
        ((double *)args[last].data)[0] = sum;
    return count;
}

/* Strings: every element of every string argument upper-cased and marked
 * with a "!" when it has room. */
int32_t zq_upper(int32_t count, struct argument *args, struct state *state)
{
    int32_t chars = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (args[i].kind != STRING)
            continue;
        for (int32_t k = 0; k < args[i].elementCount; ++k) {
            unsigned char *s = slot(&args[i], k);
            uint16_t n = slotLength(s);
            for (uint16_t c = 0; c < n; ++c)
                s[2 + c] = (unsigned char)toupper(s[2 + c]);
            chars += n;
            if (n + 2 < args[i].elementSize) {
                s[2 + n] = '!';
                ++n;
                memcpy(s, &n, sizeof n);
            }
        }
    }
    return chars;
}

/* The layout as the callee sees it, written into the first string
 * argument: "kind/size/count/flag" per argument, blank separated. */
int32_t zq_describe(int32_t count, struct argument *args, struct state *state)
{
    char text[512] = "";
    int32_t target = -1;
    for (int32_t i = 0; i < count; ++i) {
        char one[64];
        snprintf(one, sizeof one, "%s%d/%d/%d/%d", i ? " " : "", args[i].kind, args[i].elementSize,
                 args[i].elementCount, args[i].flag);
        strncat(text, one, sizeof text - strlen(text) - 1);
        if (target < 0 && args[i].kind == STRING)
            target = i;
    }
    if (target >= 0)
        setSlot(&args[target], 0, text);
    return count;
}

/* A length beyond the slot: the terminal must not copy past the variable. */
int32_t zq_overlong(int32_t count, struct argument *args, struct state *state)
{
    if (count < 1 || args[0].kind != STRING)
        return -1;
    unsigned char *s = slot(&args[0], 0);
    uint16_t n = 0xFFFF;
    memset(s + 2, 'x', (size_t)args[0].elementSize - 2);
    memcpy(s, &n, sizeof n);
    return 0;
}

/* The callee's error 150 at its third argument. */
int32_t zq_fail(int32_t count, struct argument *args, struct state *state)
{
    state->error = 150;
    state->argument = 2;
    return 0;
}

/* The user's break. */
int32_t zq_break(int32_t count, struct argument *args, struct state *state)
{
    state->fkey = -2;
    return 0;
}

/* A field to make current and a function key. */
int32_t zq_field(int32_t count, struct argument *args, struct state *state)
{
    state->field = 3;
    state->fkey = 7;
    return 0;
}

/* Blocks until the file its first string argument names exists (30 s at
 * most): 1 when it came, 0 when not. The caller's GUI must stay alive. */
int32_t zq_wait(int32_t count, struct argument *args, struct state *state)
{
    char name[1024];
    if (count < 1 || args[0].kind != STRING)
        return -1;
    unsigned char *s = slot(&args[0], 0);
    size_t n = slotLength(s);
    if (n >= sizeof name)
        return -1;
    memcpy(name, s + 2, n);
    name[n] = 0;
    for (int i = 0; i < 3000; ++i) {
        if (access(name, F_OK) == 0)
            return 1;
        struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
    return 0;
}
