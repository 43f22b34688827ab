// Command-line arguments of the interpreter: the input is split at NUL bytes
// into arguments; the last one is also read as a CLIENT_SERVER: argument.
#include "zqs/server/cmdline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args{"zqserver"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    zq::CommandLineState state;
    std::string configFile;
    zq::processCommandLine(static_cast<int>(args.size()), argv.data(), state, configFile);

    std::string wsid = args.back();
    zq::parseWsidRequest(wsid.data());

    zq::ClientServerArgument parsed;
    std::string cs = "CLIENT_SERVER:" + args.back();
    zq::parseClientServerArgument(cs.c_str(), parsed);
    (void)zq::maskedArgument(cs.c_str());
    return 0;
}
