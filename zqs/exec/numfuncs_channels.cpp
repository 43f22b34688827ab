// Numeric functions of a channel: status, record numbers and lengths, key
// parts, line counters, free space, the file's version and the window
// queries of FILE.
#include "zqs/compiler/funcodes.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/files/dirlist.h"
#include "zqs/files/printout.h"
#include "zqs/files/recio.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

#include <climits>
#include <cmath>

namespace zq {

using namespace builtin;

namespace {

// File types above this bound take the device paths: LREC returns the raw end position, and
// FREESP, KLN and KPS leave their result at -1.
constexpr int SPECIAL_DEVICE_KINDS = 100;

// The channel argument, rounded and clamped to the 32-bit range.
int channelNumber(double v)
{
    // NaN is tested first because both range comparisons below are false for it, so it would
    // otherwise reach the rounding.
    if (std::isnan(v))
        return INT_MIN;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return roundToInt32(v);
}

// Type 0 counts as a window here, so lastRecord skips the size refresh for it; windowQuery is
// stricter and accepts FILETYPE_WINDOW_DISPLAY only.
bool isWindow(const ufcb& u) { return u.uftype == FILETYPE_WINDOW_DISPLAY || u.uftype == 0; }

// A channel opened with a record length of its own (RLN with a new length)
// reads records of that length out of the buffer it was opened with.
bool recordLengthChanged(const ufcb& u)
{
    return u.uftype == FILETYPE_EXTERNAL && static_cast<std::uint32_t>(u.ufreclen) != u.ufbuflen;
}

int setRecordLength(ufcb& u, int length)
{
    // The buffer was sized for the record length of the OPEN.
    if (u.uftype != FILETYPE_EXTERNAL || length < 1 || static_cast<std::uint32_t>(length) > u.ufbuflen)
        return ERR_IO_CONFLICT;
    // Only ufreclen changes. With a ufbuflen of 80, a length of 40 is accepted and 80 can be set
    // again later, while 81 is a conflict.
    u.ufreclen = static_cast<std::int16_t>(length);
    return 0;
}

int lastRecord(ufcb& u, double& v)
{
    fcb* b = u.uffcb;
    if (!b) {
        v = 0;
        return 0;
    }
    // The refresh has to come before endPos is read, and its error ends the call without a value.
    if (!isWindow(u) && b->osHandle != 0)
        if (int e = performFileAction(u, ACTION_REFRESH_SIZE, 0))
            return e;
    const std::int64_t size = b->endPos;
    // These channels report the end position itself rather than a record count. The test for a
    // zero ufbuflen also protects the division below.
    if (u.uftype == FILETYPE_DISPLAY || u.uftype > SPECIAL_DEVICE_KINDS || recordLengthChanged(u) || u.ufbuflen == 0) {
        v = static_cast<double>(size);
        return 0;
    }
    // Whole records after the header: with headerLen 512, ufbuflen 80 and endPos 1340 the result
    // is 828 / 80 = 10, the partial record being dropped. A file no longer than its header gives
    // 0.
    const std::int64_t header = u.uftype == FILETYPE_INTERNAL ? b->headerLen : 0;
    v = size > header ? static_cast<double>((size - header) / static_cast<std::int64_t>(u.ufbuflen)) : 0;
    return 0;
}

double lineCounter(const ufcb& u)
{
    if (u.uftype == FILETYPE_WINDOW_DISPLAY)
        return u.ufwinlines;
    return pageLineCount(u);
}

int fileVersion(ufcb& u, const Args& a, double& v)
{
    fcb* b = u.uffcb;
    // Only an internal file without key segments and without an attached key file has a version to
    // read or set.
    if (u.uftype != FILETYPE_INTERNAL || !b || b->segCount != 0 || u.ufkbfcb)
        return ERR_IO_CONFLICT;
    if (a.count() > 1) {
        if (u.ufaccess != ACCESS_OUTPUT && u.ufaccess != ACCESS_OUTIN)
            return ERR_IO_CONFLICT;
        // The header is written with the new version when the file closes.
        b->fileVersion = roundToInt32(a.number(1));
    }
    // Read after the optional assignment, so a call that sets the version returns the new one.
    v = b->fileVersion;
    return 0;
}

int freeSpace(const ufcb& u, double& v)
{
    // Stays the result, without an error, for a device, a channel without an fcb or an empty name.
    v = -1;
    if (u.uftype > SPECIAL_DEVICE_KINDS || !u.uffcb || u.uffcb->fullName[0] == 0)
        return 0;
    double bytes = 0;
    if (zqGetFreeSpace(u.uffcb->fullName, &bytes) != 0) {
        // The fallback keeps a failed query from returning 0, which the caller would take as
        // success.
        const int e = getLastZqError();
        return e ? e : ERR_FILE_NOT_FOUND;
    }
    v = bytes;
    return 0;
}

// FILE(channel, kind, array): the terminal's answer about a window.
int windowQuery(const ufcb* u, const Args& a)
{
    std::string_view kind = a.text(1);
    int query = 0, entries = 0;
    if (sameWord(kind, "WINDOW_RECT"))
        query = 1, entries = 4;
    else if (sameWord(kind, "USABLE_RECT"))
        query = 2, entries = 4;
    else if (sameWord(kind, "FONTSIZE"))
        query = 3, entries = 2;
    // The kind is decoded above, but a closed channel is reported ahead of an unknown kind, and
    // both ahead of a channel that is no window.
    if (!u)
        return ERR_FILE_NOT_OPEN;
    if (query == 0)
        return ERR_BAD_INFORMATION_KIND;
    if (u->uftype != FILETYPE_WINDOW_DISPLAY)
        return ERR_NOT_A_WINDOW;
    // The count is tested first, so entry(2) is not read when the call has only two arguments.
    if (a.count() < 3 || a.entry(2)->isString() || a.entry(2)->dimensions() == 0)
        return ERR_RESULT_ARRAY_MISMATCH;
    DictEntry* arr = a.entry(2);
    if (arr->dimensions() != 1)
        return ERR_SINGLE_DIMENSION;
    // The array is resized before the terminal is asked, so it can keep its new size even when the
    // connection then fails.
    if (arr->curDims[0] != entries)
        if (int e = redimVector(*arr, entries))
            return e;
    if (!versionMatched())
        return ERR_CONNECTION_FAILURE;
    server::StubCall call;
    call.action = GET_WINDOW_INFO_CALL;
    call.addInt(u->ufnbr);
    call.addInt(query);
    server::sendStubCall(call);
    std::int64_t table[4] = {};
    if (server::ReceiveFunctionRemote(GET_WINDOW_INFO_RET, {server::outTable(table, entries)}) != 0)
        return ERR_CONNECTION_FAILURE;
    // Storage is fetched after the possible resize. The loop is bounded by both the entries asked
    // for and the elements present, and stores nothing when data is null.
    Storage st = arr->getStorage();
    auto* values = reinterpret_cast<double*>(st.data);
    for (int i = 0; values && i < entries && i < st.elementCount; ++i)
        values[i] = static_cast<double>(table[i]);
    return 0;
}

} // namespace

// 0x40: channel functions. A channel that is not open gives -1.
int evaluateChannelFunction(int code, int argCount)
{
    Args a;
    if (int e = a.take(argCount))
        return e;
    if (argCount < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    const int number = channelNumber(a.number(0));
    ufcb* u = findChannel(number);
    // The cases overwrite this default only when they have a value, so a closed channel or a
    // missing key part yields -1 without an error.
    double v = -1;
    int e = 0;
    switch (code) {
    case fn::NUM_FILE:
        if (argCount > 1) {
            e = windowQuery(u, a);
            v = 0;
        } else if (u) {
            v = u->ufstatus;
        }
        break;
    case fn::NUM_FREESP:
        if (u)
            e = freeSpace(*u, v);
        break;
    case fn::NUM_REC:
        if (u)
            v = static_cast<double>(u->ufrec);
        break;
    case fn::NUM_RLN:
        // A length that rounds to 0, such as 0.4, only queries. Otherwise the length is set first
        // and the new one is returned.
        if (u && argCount > 1 && roundToInt32(a.number(1)) != 0)
            e = setRecordLength(*u, roundToInt32(a.number(1)));
        if (u)
            v = u->ufreclen;
        break;
    case fn::NUM_LREC:
        if (u)
            e = lastRecord(*u, v);
        break;
    case fn::NUM_KREC:
        // The key record keyed access keeps: an ISAM channel's current entry.
        if (u && u->uftype == FILETYPE_DISPLAY)
            v = lineCounter(*u);
        else if (u && u->ufkbfcb && u->uftype <= SPECIAL_DEVICE_KINDS)
            v = u->uffirst;
        break;
    case fn::NUM_LINES:
        if (u)
            v = lineCounter(*u);
        break;
    case fn::NUM_LINESPP:
        if (u)
            v = u->ufpagelen;
        break;
    case fn::NUM_VERSION:
        if (u)
            e = fileVersion(*u, a, v);
        break;
    case fn::NUM_KLN:
    case fn::NUM_KPS: {
        if (!u || u->uftype > SPECIAL_DEVICE_KINDS)
            break;
        const fcb* keys = u->ufkbfcb;
        if (!keys || !keys->segmentTable || keys->segCount == 0)
            break;
        const int part = argCount > 1 ? roundToInt32(a.number(1)) : 0;
        // KLN without a part, or with part 0, adds up the key: parts of 4 and 6 bytes give 10.
        if (code == fn::NUM_KLN && part == 0) {
            int total = 0;
            for (int i = 0; i < keys->segCount; ++i)
                total += keys->segmentTable[i].length;
            v = total;
            break;
        }
        // Parts count from 1, so part 2 reads index 1. Part 0 gets here only for KPS and means the
        // first part; a part out of range leaves -1.
        const int i = part == 0 ? 0 : part - 1;
        if (i < 0 || i >= keys->segCount)
            break;
        v = code == fn::NUM_KLN ? keys->segmentTable[i].length : keys->segmentTable[i].position;
        break;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    // Errors return before the push, because a pushed result may reuse the argument slots, which
    // callNumericFunction puts back on the stack when a handler fails.
    if (e)
        return e;
    return pushNumber(v);
}

int channelFileName(int number, std::string& name)
{
    // Cleared first, so a channel that is not open returns 0 with an empty name.
    name.clear();
    // With this option set, channel 0 answers without a lookup, whether or not it is open.
    if (number == 0 && configSettings().options[25]) {
        name = "CON:";
        return 0;
    }
    ufcb* u = findChannel(number);
    if (!u || !u->uffcb)
        return 0;
    const fcb* b = u->uffcb;
    name = b->displayName ? b->displayName : b->fullName;
    return 0;
}

} // namespace zq
