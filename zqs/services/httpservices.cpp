/*
 * Sends each operation on an HTTP channel to the client or the web-server side.
 * installHttpServices hands the file layer one set of hooks, and open, read, write and close look
 * at the block's httpMode on each call; a mode other than HTTP_MODE_CLIENT goes to the web server.
 * Loading the control and releasing the block are common to both modes.
 */
#include "zqs/services/httpservices.h"

#include "zqs/files/httpchannel.h"
#include "zqs/services/httpclient.h"
#include "zqs/services/httpcontrol.h"
#include "zqs/services/httpstate.h"
#include "zqs/services/weblog.h"
#include "zqs/services/webserver.h"

namespace zq {

namespace {

int loadControl(const char* name, HttpClientControlFile*& control) { return loadHttpControlFile(name, control); }

void freeControl(HttpClientControlFile* control) { delete control; }

int openBlock(fcb& block)
{
    if (block.httpMode == HTTP_MODE_CLIENT)
        return createHttpLogBuffer(block);
    // The server gets only the all-requests flag, not the block.
    return startWebServer(block.httpAllRequests != 0);
}

int readChannel(ufcb& u)
{
    if (u.uffcb->httpMode == HTTP_MODE_CLIENT)
        return readHttpChannel(u);
    return waitForWebRequest(u);
}

int writeChannel(ufcb& u)
{
    if (u.uffcb->httpMode == HTTP_MODE_CLIENT)
        return writeHttpChannel(u);
    return writeWebResponse(u);
}

int closeBlock(fcb& block)
{
    if (block.httpMode == HTTP_MODE_CLIENT)
        return closeHttpClientChannel(block);
    return closeWebServerChannel(block);
}

void releaseBlock(fcb& block)
{
    // Both pointers end up null, so releasing the block again deletes nothing.
    freeHttpState(block);
    delete block.httpControl;
    block.httpControl = nullptr;
}

} // namespace

void installHttpServices()
{
    HttpChannelHooks hooks;
    hooks.loadControl = loadControl;
    hooks.freeControl = freeControl;
    hooks.open = openBlock;
    hooks.read = readChannel;
    hooks.write = writeChannel;
    hooks.close = closeBlock;
    hooks.release = releaseBlock;
    setHttpChannelHooks(hooks);
}

void shutdownHttpServices()
{
    shutdownHttpClient();
    stopWebServer();
    closeWebServerLog();
}

} // namespace zq
