// HTTP channels: display channels opened with HTTP= "CLIENT" (a program
// fetches from or posts to a web server) or "SERVER" (a program answers the
// web server's requests). Their work belongs to the data services, which
// install these hooks at start-up; unset, such a channel cannot be opened
// (4122) and a CONTROL= file cannot be read.
#pragma once

#include "zqs/files/channels.h"

namespace zq {

constexpr int HTTP_MODE_SERVER = 1;
constexpr int HTTP_MODE_CLIENT = 2;

struct HttpChannelHooks {
    // Reads the CONTROL= file of an OPEN: 0 and the settings (then owned by
    // the caller, freed with freeControl), or an error.
    int (*loadControl)(const char* name, HttpClientControlFile*& control) = nullptr;
    void (*freeControl)(HttpClientControlFile* control) = nullptr;
    // The open action of a block with httpMode 1 or 2: 0 or an error.
    int (*open)(fcb& block) = nullptr;
    // Stream read (103): the next part of the request body (server) or of
    // the response (client, transferring first when needed) into the record
    // buffer with its length; 0, or an error (4270 when nothing is left).
    int (*read)(ufcb& u) = nullptr;
    // Stream write (135): the record's bytes join the response (server) or
    // the request body (client): 0 or an error.
    int (*write)(ufcb& u) = nullptr;
    // The close action of the block's last channel: 0 or an error.
    int (*close)(fcb& block) = nullptr;
    // The block is being freed: what the services keep for it goes too.
    void (*release)(fcb& block) = nullptr;
};
void setHttpChannelHooks(const HttpChannelHooks& hooks);
const HttpChannelHooks& httpChannelHooks();

// A channel whose data block is an HTTP client or web-server block.
inline bool isHttpChannel(const ufcb& u) { return u.uffcb && u.uffcb->httpMode != 0; }

} // namespace zq
