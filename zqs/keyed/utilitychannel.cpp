/*
 * Opens and closes a utility's channel through the ordinary channel layer. Both ways of opening
 * fill a PreparedOpen and pass it to one shared routine, which drops the channel held, frees the
 * number, opens, and looks the result up in the current file chain.
 */
#include "zqs/keyed/utilitychannel.h"

#include "zqs/files/channels.h"
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/shared/errnums.h"

#include <cstdio>

namespace zq::keyed {

int UtilityChannel::open(int number, const std::string& name, int access, int share, int disposition,
                         int recordLength)
{
    PreparedOpen p;
    std::snprintf(p.dataName, sizeof p.dataName, "%s", name.c_str());
    p.kind = FILETYPE_INTERNAL;
    p.organisation = ORG_SEQUENTIAL;
    p.access = access;
    p.share = share;
    p.disposition = disposition;
    p.recordLength = recordLength;
    return openPrepared(number, p);
}

int UtilityChannel::openKeyed(int number, const std::string& name, const std::string& keyName, int share)
{
    PreparedOpen p;
    std::snprintf(p.dataName, sizeof p.dataName, "%s", name.c_str());
    std::snprintf(p.keyName, sizeof p.keyName, "%s", keyName.c_str());
    p.kind = FILETYPE_INTERNAL;
    p.organisation = ORG_KEYED;
    p.access = ACCESS_INPUT;
    p.share = share;
    p.disposition = DISP_NONE;
    return openPrepared(number, p);
}

int UtilityChannel::openPrepared(int number, const PreparedOpen& p)
{
    close();
    OpenDescriptor d;
    d.channel = number;
    d.quiet = 1;
    // close() has run by now, so u_ is null and cannot be left pointing at the channel closed
    // here.
    if (ufcb* stale = findChannelIn(currentFileChain(), number))
        closeChannel(stale, CloseOptions{}, currentFileChain());
    if (int r = openChannel(nullptr, 0, &p, d))
        return r;
    // u_ is kept even when uffcb is null and an error is returned; the next close() or the
    // destructor then releases that channel.
    u_ = findChannelIn(currentFileChain(), number);
    return u_ && u_->uffcb ? 0 : ERR_INVALID_FILE_TYPE;
}

void UtilityChannel::close()
{
    if (u_)
        closeChannel(u_, CloseOptions{}, currentFileChain());
    u_ = nullptr;
}

} // namespace zq::keyed
