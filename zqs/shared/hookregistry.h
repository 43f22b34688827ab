// The registry of hook tables. A lower layer that needs a higher one leaves
// slots (function pointers) that the higher one fills at start-up. Every
// table registers itself here, beside its definition, listing each slot;
// a slot the real program may leave empty carries the reason and what a
// call then answers. With ZQ_HOOK_REPORT naming a file, the real program
// appends the registry's state to it once its start-up is done, and the
// hook check (scripts/check_hooks.py) fails on any slot that is empty
// without a reason.
//
//   HandleRouteHooks g_hooks;
//   ZQ_HOOK_TABLE(HandleRouteHooks, g_hooks,
//                 ZQ_HOOK(consoleWrite),
//                 ZQ_HOOK(debuggerWrite, "filled when the debugger attaches; unset, 626"));
//
// A single slot registers as a table of one: ZQ_HOOK_SLOT(StatusLineHook, g_hook).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zq {

// The programs a slot's reason holds in (a unit of `shared` is in both).
enum HookProgram : unsigned { HOOKS_IN_NONE = 0, HOOKS_IN_INTERPRETER = 1, HOOKS_IN_TERMINAL = 2, HOOKS_IN_BOTH = 3 };

struct HookSlot {
    const char* name = "";
    bool installed = false;
    // Why the real program may leave it empty, and what a call then
    // answers; null: the real program fills it.
    const char* whyEmpty = nullptr;
    unsigned emptyIn = HOOKS_IN_BOTH;

    HookSlot(const char* slotName, bool filled, const char* why = nullptr, unsigned in = HOOKS_IN_BOTH)
        : name(slotName), installed(filled), whyEmpty(why), emptyIn(in)
    {
    }
};

// The slots of one table as they stand now.
using HookSlotLister = std::vector<HookSlot> (*)();

// Registers a table (from a static object; returns true). tableBytes is the
// size of its type: a list that does not cover every pointer of it is
// reported, so a slot added without an entry shows up.
bool registerHookTable(const char* name, std::size_t tableBytes, HookSlotLister lister);

// The program this copy of the registry lives in: the interpreter sets it at
// process entry, the terminal library when its host starts it.
void setHookProgram(HookProgram program);

// zqcombined holds both groups in this one registry: from this call on the
// program is both (the groups' own setHookProgram no longer narrows it), and
// only the report of `reporter`, the group whose start-up ends last, is
// written, under the name `name`.
void setCombinedHookProgram(const char* name, const char* reporter);

// The registry, one line per slot, each led by programName:
//   "<program> <Table>.<slot> installed"
//   "<program> <Table>.<slot> empty: <reason>"
//   "<program> <Table>.<slot> EMPTY"                 (a fault)
//   "<program> <Table> UNLISTED: <n> of <m> slots"   (a fault)
// A table of one slot is named without ".<slot>".
std::string hookReport(const char* programName);

// Appends hookReport to the file ZQ_HOOK_REPORT names, when it is set.
void writeHookReportIfAsked(const char* programName);

} // namespace zq

#define ZQ_HOOK_JOIN2(a, b) a##b
#define ZQ_HOOK_JOIN(a, b) ZQ_HOOK_JOIN2(a, b)

// One slot of the table being registered: ZQ_HOOK(name [, why [, programs]]).
#define ZQ_HOOK(slot, ...) ::zq::HookSlot(#slot, hooks_.slot != nullptr __VA_OPT__(, ) __VA_ARGS__)

// Registers the table object of type Type with the slots listed.
#define ZQ_HOOK_TABLE(Type, object, ...)                                                                               \
    [[maybe_unused]] const bool ZQ_HOOK_JOIN(zqHookTable_, __LINE__) =                                              \
        ::zq::registerHookTable(#Type, sizeof(Type), [] {                                                             \
            [[maybe_unused]] const Type& hooks_ = (object);                                                           \
            return std::vector<::zq::HookSlot>{__VA_ARGS__};                                                           \
        })

// Registers one function-pointer variable as the table Name:
// ZQ_HOOK_SLOT(Name, variable [, why [, programs]]).
#define ZQ_HOOK_SLOT(Name, variable, ...)                                                                              \
    [[maybe_unused]] const bool ZQ_HOOK_JOIN(zqHookTable_, __LINE__) =                                              \
        ::zq::registerHookTable(#Name, sizeof(variable), [] {                                                         \
            return std::vector<::zq::HookSlot>{                                                                        \
                ::zq::HookSlot("", (variable) != nullptr __VA_OPT__(, ) __VA_ARGS__)};                               \
        })

// The same for a slot that holds a fallback of its own unit until the real
// program fills it: filled says whether it holds the program's.
#define ZQ_HOOK_SLOT_FILLED(Name, Type, filled, ...)                                                                   \
    [[maybe_unused]] const bool ZQ_HOOK_JOIN(zqHookTable_, __LINE__) =                                              \
        ::zq::registerHookTable(#Name, sizeof(Type), [] {                                                             \
            return std::vector<::zq::HookSlot>{::zq::HookSlot("", (filled)__VA_OPT__(, ) __VA_ARGS__)};              \
        })
