// Printing from console sessions: programs that open printer channels (PRN:,
// WIN:, PREVIEW:, DIRECT:, PDF:), print into them with printer
// substitutions, PRINT USING and page overflow, and close them into the
// spool command, under PRINTER, SPOOLCMD and OPTION directives the input
// gives. Spool files stay in the session's folder; the spool command reaches
// a stand-in that runs nothing and fails when the command holds "FAIL", so
// a failed spool is reached too.
//
// Input: as console_session.h reads it; a line starting with "PRINTER ",
// "SPOOLCMD ", "OPTION 30" (printing on this machine) or "OPTION 31" (WIN:
// as raw printing) is a configuration directive, applied before the
// session starts.
#include "console_session.h"

#include "zqs/server/configreader.h"
#include "zqs/spool/printchannel.h"

#include <cstring>

namespace {

int stubShell(const char*, const char* command, int, int)
{
    return command && std::strstr(command, "FAIL") ? zq::ERR_SPOOLING : 0;
}

bool directive(const std::string& line)
{
    for (const char* word : {"PRINTER ", "SPOOLCMD ", "OPTION 30", "OPTION 31"})
        if (line.rfind(word, 0) == 0) {
            if (fuzzsession::safe(line))
                zq::processConfigStatement(line.c_str());
            return true;
        }
    return false;
}

void setUp()
{
    fuzzsession::setUp();
    zq::installSpoolServices();
    zq::ShellHooks hooks;
    hooks.runLocal = stubShell;
    zq::setShellHooks(hooks);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size > fuzzsession::MAX_INPUT_BYTES)
        return 0;
    zq::resetConfigSettings();
    zq::freePrinterTables();
    const std::string spoolPath = "SPOOLPATH :" + fuzzterm::folder();
    zq::processConfigStatement(spoolPath.c_str());
    fuzzsession::run(data, size, directive);
    zq::freePrinterTables();
    return 0;
}
