// Command output to a printer or device: the listing channel opened as a
// display channel on the printer's name, so the output goes the way a
// program's printer output goes (printer types, spooling, the CUPS queue).
#pragma once

#include "zqs/server/cmdoutput.h"

#include <string>

namespace zq {

struct ufcb;

// The printer that the PRINT option of a command writes to.
inline constexpr const char* LISTING_PRINTER = "PRN:/10";

class ListingChannel {
public:
    ListingChannel() = default;
    ~ListingChannel();
    ListingChannel(const ListingChannel&) = delete;
    ListingChannel& operator=(const ListingChannel&) = delete;

    // Opens "name=<target>[,PRINTER_TYPE=<type>][,replace]" as the listing
    // channel (or the channel given). 0 or a language error; nothing stays
    // open on failure.
    int open(const std::string& target, const std::string& printerType, bool replace, int channel = LISTING_CHANNEL);
    // Writes text as the channel's line and ends it lineEnds times. 0 or the
    // write error.
    int writeLine(const std::string& text, int lineEnds);
    // Closes the channel (the printer job goes out). 0 or the close error.
    int close();
    ufcb* channel() const { return m_channel; }

private:
    ufcb* m_channel = nullptr;
};

} // namespace zq
