// System libraries opened on a program's first use of what they serve (the
// database driver manager, the HTTP client, the web server), so that a
// program that uses none of them never loads them and their dependencies.
#pragma once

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
