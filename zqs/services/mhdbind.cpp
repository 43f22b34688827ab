// The web server library, opened when a program first opens a web server
// channel: the functions webkit.cpp calls, bound on first use.
#include <sys/socket.h>
#include <sys/types.h>
#include <cstdarg>
#include <cstdint>
#include <microhttpd.h>

#include "zqs/services/lazylib.h"

namespace {
// The constant constructor only stores the two names, so start-up opens nothing. The functions
// below share this one object: whichever is called first opens the library, and if that fails, the
// others give their failure results too.
zq::LazyLibrary g_mhd("libmicrohttpd.so.12", "The web server");
}

// Each wrapper has the C name the library's header declares, so callers use the plain header and
// link to the definition here. The address sits in a function-local static, which C++ initialises
// once even when several threads make the first call; a null address is kept as well, so a missing
// function stays missing for the life of the process. For the void functions, void() gives the
// conditional expression a second arm of the same type.
ZQ_LAZY_FUNCTION(g_mhd, void, MHD_stop_daemon, (struct MHD_Daemon * d), (d), void())
ZQ_LAZY_FUNCTION(g_mhd, enum MHD_Result, MHD_add_connection,
                 (struct MHD_Daemon * d, MHD_socket s, const struct sockaddr* a, socklen_t n), (d, s, a, n), MHD_NO)
ZQ_LAZY_FUNCTION(g_mhd, int, MHD_get_connection_values,
                 (struct MHD_Connection * c, enum MHD_ValueKind kind, MHD_KeyValueIterator it, void* cls),
                 (c, kind, it, cls), 0)
ZQ_LAZY_FUNCTION(g_mhd, enum MHD_Result, MHD_queue_response,
                 (struct MHD_Connection * c, unsigned int status, struct MHD_Response* r), (c, status, r), MHD_NO)
ZQ_LAZY_FUNCTION(g_mhd, struct MHD_Response*, MHD_create_response_from_callback,
                 (uint64_t size, size_t block, MHD_ContentReaderCallback crc, void* cls,
                  MHD_ContentReaderFreeCallback crfc),
                 (size, block, crc, cls, crfc), nullptr)
ZQ_LAZY_FUNCTION(g_mhd, struct MHD_Response*, MHD_create_response_from_buffer,
                 (size_t size, void* buffer, enum MHD_ResponseMemoryMode mode), (size, buffer, mode), nullptr)
ZQ_LAZY_FUNCTION(g_mhd, struct MHD_Response*, MHD_create_response_from_fd64, (uint64_t size, int fd), (size, fd),
                 nullptr)
ZQ_LAZY_FUNCTION(g_mhd, void, MHD_destroy_response, (struct MHD_Response * r), (r), void())
ZQ_LAZY_FUNCTION(g_mhd, enum MHD_Result, MHD_add_response_header,
                 (struct MHD_Response * r, const char* header, const char* content), (r, header, content), MHD_NO)
ZQ_LAZY_FUNCTION(g_mhd, struct MHD_PostProcessor*, MHD_create_post_processor,
                 (struct MHD_Connection * c, size_t size, MHD_PostDataIterator it, void* cls), (c, size, it, cls),
                 nullptr)
ZQ_LAZY_FUNCTION(g_mhd, enum MHD_Result, MHD_post_process, (struct MHD_PostProcessor * pp, const char* data, size_t n),
                 (pp, data, n), MHD_NO)
ZQ_LAZY_FUNCTION(g_mhd, enum MHD_Result, MHD_destroy_post_processor, (struct MHD_PostProcessor * pp), (pp), MHD_NO)

// The option list goes on as it came, through the library's va_list entry.
extern "C" struct MHD_Daemon* MHD_start_daemon(unsigned int flags, uint16_t port, MHD_AcceptPolicyCallback apc,
                                               void* apcCls, MHD_AccessHandlerCallback dh, void* dhCls, ...)
{
    using F = struct MHD_Daemon* (*)(unsigned int, uint16_t, MHD_AcceptPolicyCallback, void*,
                                     MHD_AccessHandlerCallback, void*, va_list);
    // C++ cannot pass its own variable arguments on to another variadic function, so the lookup
    // takes the entry that accepts a va_list.
    static const F f = reinterpret_cast<F>(g_mhd.symbol("MHD_start_daemon_va"));
    // Returns before va_start, so there is no list to end on this path.
    if (!f)
        return nullptr;
    va_list ap;
    va_start(ap, dhCls);
    // The result is held in d because va_end must still run after the call.
    struct MHD_Daemon* d = f(flags, port, apc, apcCls, dh, dhCls, ap);
    va_end(ap);
    return d;
}

// Only the kinds that take no further argument are asked for here.
extern "C" const union MHD_ConnectionInfo* MHD_get_connection_info(struct MHD_Connection* c,
                                                                   enum MHD_ConnectionInfoType kind, ...)
{
    using F = const union MHD_ConnectionInfo* (*)(struct MHD_Connection*, enum MHD_ConnectionInfoType, ...);
    // The pointer type stays variadic like the library's function, since a call through a
    // different type is undefined.
    static const F f = reinterpret_cast<F>(g_mhd.symbol("MHD_get_connection_info"));
    // Only c and kind are passed; an argument given after kind is dropped.
    return f ? f(c, kind) : nullptr;
}
