/*
 * Keeps the body buffers of an HTTP channel on its file block and moves their bytes to and from
 * the record buffer. The state is made by the first httpStateOf and lives until freeHttpState.
 */
#include "zqs/services/httpstate.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zq {

HttpChannelState* httpStateOf(fcb& block)
{
    if (!block.httpState)
        block.httpState = new (std::nothrow) HttpChannelState;
    return block.httpState;
}

void freeHttpState(fcb& block)
{
    delete block.httpState;
    block.httpState = nullptr;
}

int deliverBody(ufcb& u, HttpChannelState& s)
{
    // With 250 bytes in and a record length of 100, three calls deliver 100, 100 and 50 bytes; the
    // fourth finds nothing left and ends the file.
    const std::size_t left = s.hasIn && s.inPos < s.in.size() ? s.in.size() - s.inPos : 0;
    const std::size_t room = u.ufreclen > 0 ? static_cast<std::size_t>(u.ufreclen) : 0;
    const std::size_t n = std::min(left, room);
    if (n == 0) {
        // Nothing read: the buffer is an empty output line again.
        std::memset(recordData(u), ' ', room);
        setBufferLength(u, 1);
        return ERR_END_OF_FILE;
    }
    std::uint8_t* d = recordData(u);
    std::memcpy(d, s.in.data() + s.inPos, n);
    std::memset(d + n, ' ', room - n);
    setBufferLength(u, static_cast<std::int32_t>(n));
    s.inPos += n;
    u.ufrec += static_cast<std::int64_t>(n); // LINPUT knows a new block by it
    return 0;
}

std::string_view recordBytes(ufcb& u)
{
    // A buffer length of 120 in a record of 80 gives 80 bytes.
    std::int32_t n = bufferLength(u);
    if (n < 0)
        n = 0;
    if (n > u.ufreclen)
        n = u.ufreclen;
    return {reinterpret_cast<const char*>(recordData(u)), static_cast<std::size_t>(n)};
}

} // namespace zq
