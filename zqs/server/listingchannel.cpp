/*
 * Opens a display channel from a name string and sends lines through it, with one pointer
 * recording whether a channel is held.
 */
#include "zqs/server/listingchannel.h"

#include "zqs/files/channels.h"
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/printout.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/shared/errnums.h"

namespace zq {

ListingChannel::~ListingChannel() { close(); }

int ListingChannel::open(const std::string& target, const std::string& printerType, bool replace, int channel)
{
    // Without this a second open would overwrite the pointer, and the earlier channel could no
    // longer be closed through this object.
    close();
    std::string text = "name=" + target;
    if (!printerType.empty())
        text += ",PRINTER_TYPE=" + printerType;
    if (replace)
        text += ",replace";
    if (int e = openChannelByString(text.c_str(), channel); e != 0)
        return e < 0 ? -e : e;
    m_channel = findChannel(channel);
    return m_channel ? 0 : ERR_NO_PRINTER_CHANNEL;
}

int ListingChannel::writeLine(const std::string& text, int lineEnds)
{
    if (!m_channel)
        return ERR_NO_PRINTER_CHANNEL;
    int error = 0;
    appendOutputText(*m_channel, text.data(), static_cast<int>(text.size()), error);
    if (error == 0)
        flushOutputLine(*m_channel, lineEnds, error);
    return error;
}

int ListingChannel::close()
{
    if (!m_channel)
        return 0;
    ufcb* channel = m_channel;
    // Cleared first, so a close that fails still leaves nothing held and the destructor does not
    // close the channel again.
    m_channel = nullptr;
    const int e = closeChannel(channel, CloseOptions{}, currentFileChain());
    return e < 0 ? -e : e;
}

} // namespace zq
