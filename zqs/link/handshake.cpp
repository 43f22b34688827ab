#include "zqs/link/handshake.h"

#include "zqs/link/libraryupdate.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/version.h"

#include <cstdio>
#include <string>

namespace zq::server {

int checkClientVersion()
{
    for (;;) {
        CallFunctionRemote(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)});
        std::int32_t match = 0;
        if (ReceiveFunctionRemote(CHECK_VERSION_RET, {outInt(&match)}) != 0)
            fatalExit(-1);
        if (match != 0) {
            setVersionMatched(true);
            setLogSocketWaitFailures(true);
            // The terminal calls a library's start and end exports only for
            // interpreters that know them.
            CallFunctionRemote(SETMAXVERSION_ASYNC,
                               {remoteInt(VERSION_NUMBER), remoteInt(VERSION_NUMBER), remoteText(VERSION_NUMBER_TEXT)});
            return 0;
        }

        std::string platform, configuration, version, kind;
        CallFunctionRemote(GET_PLATFORM_CONFIG_CALL);
        if (ReceiveFunctionRemote(GET_PLATFORM_CONFIG_RET, {outString(&platform), outString(&configuration),
                                                            outString(&version), outString(&kind)}) != 0)
            fatalExit(-1);

        if (clientServerMode()) {
            updateClientLibrary(platform, configuration, kind);
            continue;
        }
        std::string text = "Client-Server dll version mismatch.\nClient version " + version + "\nServer version " +
                           VERSION_TEXT;
        // A retry asks again; a suppressed fatal error must not turn the
        // handshake into an endless loop.
        if (fatalError(text.c_str(), -1, false) == 0)
            fatalExit(-1);
    }
}

} // namespace zq::server
