#pragma once
// Files of the build and of the checkout, for test and benchmark programs.
// Compile lines name them relative to their root, completed here when the
// program runs: an absolute folder on a compile line would keep the compiler
// cache from serving a checkout in another folder.

namespace zqtest {

// RELATIVE under the build folder, or under the checkout. The text lives as
// long as the program.
const char* buildPath(const char* relative);
const char* sourcePath(const char* relative);

} // namespace zqtest
