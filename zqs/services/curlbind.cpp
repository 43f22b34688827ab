// The HTTP client library, opened when a program first uses an HTTP client
// channel: the functions httpclient.cpp calls, bound on first use.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "zqs/services/lazylib.h"

#include <cstdarg>

namespace {
zq::LazyLibrary g_curl("libcurl.so.4", "The HTTP client");
}

ZQ_LAZY_FUNCTION(g_curl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
ZQ_LAZY_FUNCTION(g_curl, void, curl_global_cleanup, (void), (), void())
ZQ_LAZY_FUNCTION(g_curl, CURL*, curl_easy_init, (void), (), nullptr)
ZQ_LAZY_FUNCTION(g_curl, void, curl_easy_cleanup, (CURL * curl), (curl), void())
ZQ_LAZY_FUNCTION(g_curl, const char*, curl_easy_strerror, (CURLcode code), (code), "HTTP client library missing")
ZQ_LAZY_FUNCTION(g_curl, CURLM*, curl_multi_init, (void), (), nullptr)
ZQ_LAZY_FUNCTION(g_curl, CURLMcode, curl_multi_cleanup, (CURLM * m), (m), CURLM_BAD_HANDLE)
ZQ_LAZY_FUNCTION(g_curl, CURLMcode, curl_multi_add_handle, (CURLM * m, CURL* e), (m, e), CURLM_BAD_HANDLE)
ZQ_LAZY_FUNCTION(g_curl, CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL* e), (m, e), CURLM_BAD_HANDLE)
ZQ_LAZY_FUNCTION(g_curl, CURLMsg*, curl_multi_info_read, (CURLM * m, int* left), (m, left), nullptr)
ZQ_LAZY_FUNCTION(g_curl, CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running), CURLM_BAD_HANDLE)
// waits: polls (its one caller waits in slices of HTTP_WAIT_SLICE_MS that poll)
ZQ_LAZY_FUNCTION(g_curl, CURLMcode, curl_multi_poll,
                 (CURLM * m, struct curl_waitfd extra[], unsigned int n, int timeoutMs, int* ret),
                 (m, extra, n, timeoutMs, ret), CURLM_BAD_HANDLE)
ZQ_LAZY_FUNCTION(g_curl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* data),
                 (list, data), nullptr)
ZQ_LAZY_FUNCTION(g_curl, void, curl_slist_free_all, (struct curl_slist * list), (list), void())

// The two functions with an argument list pass their one argument on with
// the type the option's number range or the information's type bits give.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    using F = CURLcode (*)(CURL*, CURLoption, ...);
    static const F f = reinterpret_cast<F>(g_curl.symbol("curl_easy_setopt"));
    if (!f)
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode r;
    const int kind = option / 10000 * 10000;
    if (kind == CURLOPTTYPE_LONG)
        r = f(curl, option, va_arg(ap, long));
    else if (kind == CURLOPTTYPE_OFF_T)
        r = f(curl, option, va_arg(ap, curl_off_t));
    else if (kind == CURLOPTTYPE_FUNCTIONPOINT)
        r = f(curl, option, va_arg(ap, void (*)()));
    else
        r = f(curl, option, va_arg(ap, void*));
    va_end(ap);
    return r;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    using F = CURLcode (*)(CURL*, CURLINFO, ...);
    static const F f = reinterpret_cast<F>(g_curl.symbol("curl_easy_getinfo"));
    if (!f)
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*); // always where the answer goes
    va_end(ap);
    return f(curl, info, out);
}
