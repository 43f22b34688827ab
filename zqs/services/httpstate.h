// What an HTTP channel's file block keeps (fcb.httpState): the two body
// buffers, the client's log and response headers, and for a web-server
// channel the request being served.
//
//             client channel                      web-server channel
//   in        the response of the last transfer   the body of the request
//   out       the request body being written      the response being built
//   log       the trace of the last transfer      -
//   headers   the response header text            -
//   request   -                                   the request being served
#pragma once

#include "zqs/files/channels.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zq {

class WebRequest;

struct HttpChannelState {
    std::string in;
    bool hasIn = false;        // a response (or request body) is there to read
    std::size_t inPos = 0;     // what READ has delivered of it
    std::string out;
    bool hasOut = false;
    std::string log;
    std::string headers;
    std::shared_ptr<WebRequest> request;
};

// The block's state, made on first use (nullptr only when memory fails).
HttpChannelState* httpStateOf(fcb& block);
void freeHttpState(fcb& block);

// READ of a body: the next part of `in`, at most the record length, into
// the record buffer (the rest of the record blank); 0, or 4270 when
// nothing is left.
int deliverBody(ufcb& u, HttpChannelState& s);

// The record's bytes as WRITE left them.
std::string_view recordBytes(ufcb& u);

} // namespace zq
