// Fixture of the I/O statement tests.
#pragma once

#include "program_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "zqs/exec/iostmt.h"
#include "zqs/files/closech.h"
#include "zqs/files/printout.h"
#include "zqs/runtime/drives.h"

namespace zq {
namespace {

std::vector<std::string> g_screen; // "row:text" and "scroll"

// The text is cut to the length passed, so bytes needs no closing zero. A row of 3.0 with "AB" and
// length 2 is kept as "3:AB".
void recordText(ufcb&, float row, const char* bytes, int length)
{
    g_screen.push_back(std::to_string(static_cast<int>(row)) + ":" + std::string(bytes, length));
}
void recordScroll(ufcb&) { g_screen.push_back("scroll"); }

// A compiled program with a drive C: in a temporary folder and the console
// window recorded through the screen hooks.
class ChannelProgramTest : public CompiledProgramTest {
protected:
    std::string root;
    ChannelSettings settings;

    // The base SetUp has to run before the console part, which writes through the head of the file
    // chain without a null check.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zqchprogXXXXXX";
        root = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA"), 0);
        overrideChannelSettings(&settings);
        CompiledProgramTest::SetUp();
        installIoStatements();
        setPrintScreenHooks({recordText, recordScroll});
        // The list is global and would still hold the rows of the test before.
        g_screen.clear();
        ufcb* console = currentFileChain().head;
        console->uftype = FILETYPE_WINDOW_DISPLAY;
        console->ufaccess = ACCESS_OUTIN;
        console->ufreclen = 80;
        console->ufrows = 24;
        resetOutputLine(*console);
    }
    // Channels close while the screen hooks, settings and folder still exist; the folder goes
    // last.
    void TearDown() override
    {
        closeProgramChannels(2, nullptr);
        resetOutputLine(*currentFileChain().head);
        setPrintScreenHooks({});
        overrideChannelSettings(nullptr);
        CompiledProgramTest::TearDown();
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Reads the raw bytes without newline conversion. A missing file gives an empty string, just
    // like an empty one.
    std::string file(const std::string& name)
    {
        std::ifstream in(root + "/data/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace
} // namespace zq
