/*
 * Answers what an action code is called, what kind it is and which way it travels, from one
 * constant table. The lookups share a range check, so an unknown code yields a null name or NONE,
 * and the formatter builds on the name lookup.
 */
#include "zqs/shared/actions.h"

#include <array>
#include <cstdio>

namespace zq {
namespace {

// The defaults mark codes in the range that no list defines.
struct ActionSlot {
    const char* name = nullptr;
    ActionKind kind = ActionKind::NONE;
    ActionDirection direction = ActionDirection::NONE;
};

// Directions other than the two terminal/interpreter ones come back unchanged.
constexpr ActionDirection reverse(ActionDirection d)
{
    return d == ActionDirection::TO_TERMINAL      ? ActionDirection::TO_INTERPRETER
           : d == ActionDirection::TO_INTERPRETER ? ActionDirection::TO_TERMINAL
                                                  : d;
}

using Table = std::array<ActionSlot, LAST_ACTION_CODE - FIRST_ACTION_CODE + 1>;

// Indexed directly by code - FIRST_ACTION_CODE; built at compile time, so it
// exists before any packet is made.
constexpr Table buildTable()
{
    Table t{};
// Each request also fills its reply's slot, mirrored around 10000: a request at 10000 - n has its
// reply at 10000 + n.
#define ZQ_ACTION_REQUEST_SLOT(code, name, dir)                                                            \
    t[(code) - FIRST_ACTION_CODE] = {#name "_CALL", ActionKind::REQUEST, ActionDirection::dir};            \
    t[20000 - (code) - FIRST_ACTION_CODE] = {#name "_RET", ActionKind::REPLY, reverse(ActionDirection::dir)};
#define ZQ_ACTION_NOTIFY_SLOT(code, name, dir) \
    t[(code) - FIRST_ACTION_CODE] = {#name, ActionKind::NOTIFICATION, ActionDirection::dir};
    ZQ_REQUEST_ACTIONS(ZQ_ACTION_REQUEST_SLOT)
    ZQ_NOTIFICATION_ACTIONS(ZQ_ACTION_NOTIFY_SLOT)
#undef ZQ_ACTION_REQUEST_SLOT
#undef ZQ_ACTION_NOTIFY_SLOT
    return t;
}

// A listed code or mirrored reply outside the table's range stops compilation here, since constant
// evaluation rejects the index.
constexpr Table s_actions = buildTable();

const ActionSlot* slot(std::int32_t code)
{
    if (code < FIRST_ACTION_CODE || code > LAST_ACTION_CODE)
        return nullptr;
    return &s_actions[std::size_t(code - FIRST_ACTION_CODE)];
}

} // namespace

const char* actionName(std::int32_t code)
{
    const ActionSlot* s = slot(code);
    return s ? s->name : nullptr;
}

ActionKind actionKind(std::int32_t code)
{
    const ActionSlot* s = slot(code);
    return s ? s->kind : ActionKind::NONE;
}

ActionDirection actionDirection(std::int32_t code)
{
    const ActionSlot* s = slot(code);
    return s ? s->direction : ActionDirection::NONE;
}

// Cuts the text to fit capacity, terminator included; an undefined code 7 gives "[7]".
char* formatAction(std::int32_t code, char* out, int capacity)
{
    if (!out || capacity <= 0)
        return out;
    const char* name = actionName(code);
    std::snprintf(out, std::size_t(capacity), "%s[%i]", name ? name : "", int(code));
    return out;
}

} // namespace zq
