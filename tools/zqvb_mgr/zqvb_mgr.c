/* A stand-in screen-description library, written against the calling
 * interface alone:
 *
 *   int32_t ZQ_VB(int32_t count, struct argument *args, struct state *result)
 *   int32_t setQvIdleProc(int32_t count, struct argument *args, struct state *result)
 *
 * setQvIdleProc finds the terminal's idle procedure in words 2 and 3 of the
 * state. Every call is appended to the file ZQVB_LOG names, one line each:
 * the entry, then each argument as N:<number>, N[k]:<a;b> or T:<text>,
 * T[k]:<a;b> (tab, line end, backslash and ';' escaped), tab-separated.
 *
 * Answers come from the file ZQVB_SCRIPT names, one line per keyword:
 *
 *   KEYWORD status count field end [idle=MS] [write=V1;V2;...]
 *
 * idle=MS calls the idle procedure for MS milliseconds before answering;
 * write= puts V1, V2, ... into the arguments after the keyword (a text's
 * length as given, its bytes only as far as the slot holds; a number's
 * value). A keyword without a line is answered with all zeros.
 *
 * It draws too: OPEN-WINDOW maps an X window titled "ZQVB window N" filled
 * blue, NEWPAGE fills it green, CLOSE-WINDOW destroys it.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct argument {
    int32_t kind;
    int32_t elementSize;
    int32_t elementCount;
    int32_t flag;
    void *data;
};

struct state {
    int32_t error;
    int32_t count;
    int32_t field;
    int32_t end;
};

enum { NUMBER = 1, STRING = 2, WINDOWS = 1000, LINE = 4096 };

static const unsigned long OPEN_COLOUR = 0x2060C0;
static const unsigned long NEWPAGE_COLOUR = 0x20A040;

typedef void (*idle_procedure)(void);
static idle_procedure idle = 0;
static Display *display = 0;
static Window windows[WINDOWS];

static unsigned char *slot(const struct argument *a, int32_t i)
{
    return (unsigned char *)a->data + (size_t)i * (size_t)a->elementSize;
}

static uint16_t slot_length(const unsigned char *s)
{
    uint16_t n;
    memcpy(&n, s, sizeof n);
    return n;
}

static void put_escaped(FILE *f, const unsigned char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '\t': fputs("\\t", f); break;
        case '\n': fputs("\\n", f); break;
        case '\\': fputs("\\\\", f); break;
        case ';': fputs("\\;", f); break;
        case 0: fputs("\\0", f); break;
        default: fputc(s[i], f);
        }
    }
}

static void log_argument(FILE *f, const struct argument *a)
{
    fputc(a->kind == NUMBER ? 'N' : 'T', f);
    if (a->elementCount != 1)
        fprintf(f, "[%d]", (int)a->elementCount);
    fputc(':', f);
    for (int32_t i = 0; i < a->elementCount; ++i) {
        if (i)
            fputc(';', f);
        if (a->kind == NUMBER) {
            fprintf(f, "%g", ((const double *)a->data)[i]);
        } else {
            const unsigned char *s = slot(a, i);
            size_t n = slot_length(s);
            if (n > (size_t)a->elementSize - 2)
                n = (size_t)a->elementSize - 2;
            put_escaped(f, s + 2, n);
        }
    }
}

static void log_call(const char *entry, int32_t count, const struct argument *args)
{
    const char *name = getenv("ZQVB_LOG");
    FILE *f = name ? fopen(name, "a") : 0;
    if (!f)
        return;
    fputs(entry, f);
    for (int32_t i = 0; i < count; ++i) {
        fputc('\t', f);
        log_argument(f, &args[i]);
    }
    fputc('\n', f);
    fclose(f);
}

/* The keyword of a call: its second argument. */
static void keyword_of(int32_t count, const struct argument *args, char *out, size_t size)
{
    out[0] = 0;
    if (count < 2 || args[1].kind != STRING || args[1].elementCount < 1)
        return;
    const unsigned char *s = slot(&args[1], 0);
    size_t n = slot_length(s);
    if (n >= size)
        n = size - 1;
    memcpy(out, s + 2, n);
    out[n] = 0;
}

static void sleep_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, 0);
}

static long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void wait_idle(long ms)
{
    const long end = now_ms() + ms;
    while (now_ms() < end) {
        if (idle)
            idle();
        else
            sleep_ms(10);
    }
}

/* write=V1;V2: V1 into argument 2, V2 into argument 3, ... */
static void write_values(char *list, int32_t count, struct argument *args)
{
    int32_t i = 2;
    for (char *v = strtok(list, ";"); v && i < count; v = strtok(0, ";"), ++i) {
        struct argument *a = &args[i];
        if (a->elementCount < 1)
            continue;
        if (a->kind == NUMBER) {
            ((double *)a->data)[0] = atof(v);
            continue;
        }
        unsigned char *s = slot(a, 0);
        size_t n = strlen(v), room = (size_t)a->elementSize - 2;
        uint16_t claimed = (uint16_t)n;
        memcpy(s, &claimed, sizeof claimed);
        memcpy(s + 2, v, n < room ? n : room);
    }
}

static void answer(const char *keyword, int32_t count, struct argument *args, struct state *result)
{
    const char *name = getenv("ZQVB_SCRIPT");
    FILE *f = name ? fopen(name, "r") : 0;
    if (!f)
        return;
    char line[LINE];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        char *word = strtok(line, " ");
        if (!word || strcmp(word, keyword) != 0)
            continue;
        int32_t *words[4] = {&result->error, &result->count, &result->field, &result->end};
        for (int i = 0; i < 4; ++i) {
            char *v = strtok(0, " ");
            if (v)
                *words[i] = (int32_t)atol(v);
        }
        for (char *extra = strtok(0, " "); extra; extra = strtok(0, " ")) {
            if (strncmp(extra, "idle=", 5) == 0) {
                wait_idle(atol(extra + 5));
            } else if (strncmp(extra, "write=", 6) == 0) {
                char *list = strdup(extra + 6);
                write_values(list, count, args);
                free(list);
            }
        }
        break;
    }
    fclose(f);
}

static int window_number(int32_t count, const struct argument *args)
{
    if (count < 1 || args[0].kind != NUMBER || args[0].elementCount < 1)
        return -1;
    const double n = ((const double *)args[0].data)[0];
    return n >= 0 && n < WINDOWS ? (int)n : -1;
}

static void draw(const char *keyword, int n)
{
    if (n < 0)
        return;
    if (strcmp(keyword, "OPEN-WINDOW") == 0) {
        if (!display)
            display = XOpenDisplay(0);
        if (!display || windows[n])
            return;
        Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 20 + 260 * (n % 3), 20, 240, 120, 0, 0,
                                       OPEN_COLOUR);
        char title[32];
        snprintf(title, sizeof title, "ZQVB window %d", n);
        XStoreName(display, w, title);
        XMapRaised(display, w);
        windows[n] = w;
    } else if (display && windows[n] && strcmp(keyword, "NEWPAGE") == 0) {
        XSetWindowBackground(display, windows[n], NEWPAGE_COLOUR);
        XClearWindow(display, windows[n]);
    } else if (display && windows[n] && strcmp(keyword, "CLOSE-WINDOW") == 0) {
        XDestroyWindow(display, windows[n]);
        windows[n] = 0;
    } else {
        return;
    }
    XSync(display, False);
}

int32_t ZQ_VB(int32_t count, struct argument *args, struct state *result)
{
    log_call("ZQ_VB", count, args);
    char keyword[64];
    keyword_of(count, args, keyword, sizeof keyword);
    draw(keyword, window_number(count, args));
    answer(keyword, count, args, result);
    return 0;
}

int32_t setQvIdleProc(int32_t count, struct argument *args, struct state *result)
{
    log_call("setQvIdleProc", count, args);
    memcpy(&idle, &result->field, sizeof idle);
    return 0;
}
