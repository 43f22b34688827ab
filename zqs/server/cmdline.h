// The interpreter's command line: WSID request, search increment, login
// name, configuration file and the first command that command mode runs.
//
//   -<n>[+<inc>]   requested WSID 1-999 (and search increment)
//   -@<name>       login name          @<name>  login name
//   -M<n>, -sh     accepted, ignored   +<n>     search increment
//   -<other>       configuration file (the last one wins)
//   any other word appended to the first command line
#pragma once

#include "zqs/runtime/session.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// Reads a WSID request: returns the search increment after a "+" (1 when it
// is not a whole number below 1000), -1 for a trailing "CLEAR" (whose "C"
// becomes a blank), else 0. Cuts text at the "+".
int parseWsidRequest(char* text);

// Fills state from argv[1..argc-1]; configFile receives the configuration
// file name (empty when none).
void processCommandLine(int argc, char** argv, CommandLineState& state, std::string& configFile);

// The parts of a "CLIENT_SERVER:" argument (hexadecimal fields).
struct ClientServerArgument {
    int socketHandle = 0;
    int listenerPort = 8555;
    bool hasPassword = false;
    std::vector<std::uint8_t> password;  // the encrypted database password's bytes
};

// The variable in which the listener may pass the encrypted database password
// (hexadecimal) instead of the argument's third field.
constexpr const char* LISTENER_PASSWORD_VARIABLE = "ZQ_LISTENER_DB_PASSWORD";

// True when text begins with "CLIENT_SERVER:" (any case).
bool isClientServerArgument(const char* text);

// Parses "CLIENT_SERVER:<socket>[:<port>[:<password>|NO_DB_PASSWORD]]".
void parseClientServerArgument(const char* text, ClientServerArgument& out);

// The argument as it may be logged: the password field masked.
std::string maskedArgument(const char* text);

// All arguments as they may be logged: the listener's password masked, and
// the words of the first command as the one secret masking masks them (an
// argument after OPTION 66 is the key).
std::vector<std::string> maskedArguments(int argc, char** argv);

} // namespace zq
