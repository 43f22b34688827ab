#include "zqs/server/entry.h"

#include <cstdio>

namespace zq::server {

int processEntry(int argc, char** argv)
{
    std::fprintf(stderr, "zqserver: not yet able to start\n");
    return 99;
}

} // namespace zq::server
