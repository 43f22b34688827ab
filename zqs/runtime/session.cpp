/*
 * Keeps the session's state and its command line in two objects built on first use that then last
 * as long as the process. The small accessors read through sessionState(), so a value that
 * start-up fills in is seen by the next call. The path and password accessors return references
 * into that state, not copies, so what they show changes with it.
 */
#include "zqs/runtime/session.h"

#include <cstdio>

namespace zq {

SessionState& sessionState()
{
    static SessionState s;
    return s;
}

CommandLineState& commandLineState()
{
    static CommandLineState state;
    return state;
}

ProcessPaths& processPaths() { return sessionState().paths; }

bool clientServerMode() { return sessionState().clientServer; }

int screenSocket() { return sessionState().socket; }

int listenerPort() { return sessionState().port; }

const std::string& listenerDatabasePassword() { return sessionState().dbPassword; }

const std::string& versionText()
{
    // Built once, on the first call. The major number is added to '0' and printed as one
    // character, so it must lie in 0 to 9.
    static const std::string text = [] {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "Release %c.%s", '0' + ZQ_VERSION_MAJOR, ZQ_VERSION_MINOR);
        return std::string(buffer);
    }();
    return text;
}

const std::string& startupPath() { return sessionState().startupPath; }

const std::string& workPath() { return sessionState().workPath; }

void setConfiguredWorkPath(const std::string& path)
{
    // An empty path also takes the configured mark off again.
    sessionState().workPath = path;
    sessionState().workPathConfigured = !path.empty();
}

const std::string& zarovaroPath() { return sessionState().zarovaroPath; }

void setConfiguredZarovaroPath(const std::string& path) { sessionState().zarovaroPath = path; }

int platformId() { return sessionState().platformId; }

int sessionWsid() { return sessionState().wsid; }

int sessionNumber() { return sessionState().session; }

} // namespace zq
