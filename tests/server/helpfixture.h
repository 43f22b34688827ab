// Builds small help files for tests: topics with their text and related
// lists, laid out as the viewer reads them (the writer zqhelpc uses).
#pragma once

#include "tools/zqhelpc/helpfile.h"

#include <string>
#include <vector>

namespace helpfixture {

using zqhelpc::put32;
using zqhelpc::Related;
using zqhelpc::Topic;

inline std::string build(const std::vector<Topic>& topics) { return zqhelpc::buildHelpFile(topics); }

// Lines "<prefix> 1" ... "<prefix> n", each ending in "\n".
inline std::string numberedLines(const std::string& prefix, int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += prefix + " " + std::to_string(i) + "\n";
    return text;
}

} // namespace helpfixture
