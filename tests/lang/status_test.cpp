// STATUS through the real zqserver: the header, the reports, the file-name
// form, output targets and ENV$ of STATUS paths.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(StatusCommand, Scratch)
{
    Console c;
    c.file("zqconfig.sys", "BASEYEAR 1950\nOPTION 26\nMAX_SORT_MEMORY 16\n");
    c.type("STATUS CONFIG STACKS FILES >out.txt");
    c.type("PRINT ENV$(\"STATUS.CONFIG.BASEYEAR\")");
    ConsoleRun r = c.run();
    std::printf("%s\n----\n%s\n", c.read("out.txt").c_str(), r.dump().c_str());
}

} // namespace
