// System libraries opened on a program's first use of what they serve (the
// database driver manager, the HTTP client, the web server), so that a
// program that uses none of them never loads them and their dependencies.
#pragma once

#include "zqs/shared/parkedwait.h"

namespace zq {

class LazyLibrary {
public:
    // soname: the name dlopen takes; what: what it serves, for the log.
    constexpr LazyLibrary(const char* soname, const char* what) : m_soname(soname), m_what(what) {}
    // The address of a function of the library; null when the library or
    // the function is missing (logged at level 0 once, with the reason).
    void* symbol(const char* name);
    // True once the library could be opened (it is opened by this call).
    bool available();

private:
    const char* m_soname;
    const char* m_what;
    void* m_module = nullptr;
    bool m_tried = false;
};

} // namespace zq

// Defines the C function NAME of the library's header as a call through the
// address the library gives on first use; FAIL is the result while the
// library or the function is missing (what the header documents as failure).
#define ZQ_LAZY_FUNCTION(LIB, RET, NAME, PARAMS, ARGS, FAIL)                                                  \
    extern "C" RET NAME PARAMS                                                                                 \
    {                                                                                                          \
        using F = RET(*) PARAMS;                                                                               \
        static const F f = reinterpret_cast<F>(LIB.symbol(#NAME));                                             \
        return f ? f ARGS : FAIL;                                                                              \
    }

// The same for a library whose calls may wait on something outside the
// process (a database server, a locked database file): the interpreter's
// thread is parked for the call (zqs/shared/parkedwait.h), so a signal's
// watcher writes out in its place.
#define ZQ_LAZY_WAITING_FUNCTION(LIB, RET, NAME, PARAMS, ARGS, FAIL)                                          \
    extern "C" RET NAME PARAMS                                                                                 \
    {                                                                                                          \
        using F = RET(*) PARAMS;                                                                               \
        static const F f = reinterpret_cast<F>(LIB.symbol(#NAME));                                             \
        if (!f)                                                                                                \
            return FAIL;                                                                                       \
        zq::ParkedWait waiting;                                                                                \
        return f ARGS;                                                                                         \
    }
