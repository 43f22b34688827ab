#include "zqs/shared/hookregistry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zq {
namespace {

struct HookTable {
    const char* name;
    std::size_t tableBytes;
    HookSlotLister lister;
};

// Built on first use: tables register from static objects of other units.
std::vector<HookTable>& tables()
{
    static std::vector<HookTable> all;
    return all;
}

HookProgram g_program = HOOKS_IN_NONE;
// Set in zqcombined only: the name its report carries and whose report it is.
const char* g_combinedName = nullptr;
const char* g_combinedReporter = nullptr;

// A reason holds in the programs it names; before a program says which it
// is (tests), every reason holds.
bool reasonHolds(const HookSlot& slot)
{
    return slot.whyEmpty != nullptr && slot.whyEmpty[0] != '\0' &&
           (g_program == HOOKS_IN_NONE || (slot.emptyIn & g_program) != 0);
}

void appendSlot(std::string& out, const char* program, const HookTable& table, const HookSlot& slot)
{
    out += program;
    out += ' ';
    out += table.name;
    if (slot.name[0] != '\0') {
        out += '.';
        out += slot.name;
    }
    if (slot.installed)
        out += " installed";
    else if (reasonHolds(slot))
        out += std::string(" empty: ") + slot.whyEmpty;
    else
        out += " EMPTY";
    out += '\n';
}

} // namespace

bool registerHookTable(const char* name, std::size_t tableBytes, HookSlotLister lister)
{
    tables().push_back({name, tableBytes, lister});
    return true;
}

void setHookProgram(HookProgram program)
{
    if (!g_combinedName)
        g_program = program;
}

void setCombinedHookProgram(const char* name, const char* reporter)
{
    g_program = HOOKS_IN_BOTH;
    g_combinedName = name;
    g_combinedReporter = reporter;
}

std::string hookReport(const char* programName)
{
    std::vector<HookTable> sorted = tables();
    std::sort(sorted.begin(), sorted.end(),
              [](const HookTable& a, const HookTable& b) { return std::string(a.name) < b.name; });
    std::string out;
    for (const HookTable& table : sorted) {
        const std::vector<HookSlot> slots = table.lister();
        // Every slot is one pointer: a list shorter than the type left one out.
        const std::size_t pointers = table.tableBytes / sizeof(void*);
        if (slots.size() != pointers)
            out += std::string(programName) + ' ' + table.name + " UNLISTED: " + std::to_string(slots.size()) +
                   " of " + std::to_string(pointers) + " slots\n";
        for (const HookSlot& slot : slots)
            appendSlot(out, programName, table, slot);
    }
    return out;
}

void writeHookReportIfAsked(const char* programName)
{
    const char* path = std::getenv("ZQ_HOOK_REPORT");
    if (path == nullptr || path[0] == '\0')
        return;
    if (g_combinedName) {
        if (std::strcmp(programName, g_combinedReporter) != 0)
            return;
        programName = g_combinedName;
    }
    const std::string report = hookReport(programName);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write: the interpreter and the terminal library append to one file.
    std::size_t done = 0;
    while (done < report.size()) {
        const ssize_t n = ::write(fd, report.data() + done, report.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace zq
