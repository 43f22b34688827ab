/*
 * Checks how the path of the client library is put together from folder, version, platform, build
 * and variant, how long it may get, and the order of the exported names. The builder writes into a
 * buffer of the caller's and answers 0 or an error number.
 */
#include "zqs/link/clientlib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClientLibraryName, Formula)
{
    struct Case {
        const char* version;
        const char* platform;
        const char* expected;
    };
    // The suffix follows the start of the platform name in either letter case: "win32x" and
    // "x64Something" get .dll, but "Win" alone is too short and gets .so. An empty version simply
    // adds nothing.
    Case cases[] = {
        {"432r", "Linux", "/opt/zq/zqclientdll432r-Linux-Release-gui.so"},
        {"", "Linux", "/opt/zq/zqclientdll-Linux-Release-gui.so"},
        {"432r", "Win32", "/opt/zq/zqclientdll432r-Win32-Release-gui.dll"},
        {"432r", "win32x", "/opt/zq/zqclientdll432r-win32x-Release-gui.dll"},
        {"432r", "x64Something", "/opt/zq/zqclientdll432r-x64Something-Release-gui.dll"},
        {"432r", "X64", "/opt/zq/zqclientdll432r-X64-Release-gui.dll"},
        {"432r", "Win", "/opt/zq/zqclientdll432r-Win-Release-gui.so"},
    };
    for (auto& c : cases) {
        char buffer[zq::server::CLIENT_LIBRARY_PATH_SIZE];
        EXPECT_EQ(zq::server::makeClientLibraryName(buffer, "/opt/zq/", c.version, c.platform, "Release", "gui"), 0);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(ClientLibraryName, PathMustStayBelow512)
{
    const std::string name = "zqclientdll432r-Linux-Release-gui.so";
    char buffer[zq::server::CLIENT_LIBRARY_PATH_SIZE];
    // The file name has 36 characters, so 475 letters of folder make 511, the longest path
    // accepted. No separator is added after the folder, which is why the count comes out exactly.
    std::string fits(511 - name.size(), 'd');
    EXPECT_EQ(zq::server::makeClientLibraryName(buffer, fits.c_str(), "432r", "Linux", "Release", "gui"), 0);
    EXPECT_EQ(std::string(buffer).size(), 511u);
    std::string reaches(512 - name.size(), 'd');
    EXPECT_EQ(zq::server::makeClientLibraryName(buffer, reaches.c_str(), "432r", "Linux", "Release", "gui"), 4129);
}

// The index of a name is part of the contract, so inserting or reordering exports shows up here at
// the start, middle or end.
TEST(ClientLibraryName, ExportsInBindingOrder)
{
    EXPECT_STREQ(zq::server::CLIENT_LIBRARY_EXPORTS[0], "processPendingEventsExport");
    EXPECT_STREQ(zq::server::CLIENT_LIBRARY_EXPORTS[5], "initTransferFunctions");
    EXPECT_STREQ(zq::server::CLIENT_LIBRARY_EXPORTS[12], "setPluginArguments");
}

} // namespace
