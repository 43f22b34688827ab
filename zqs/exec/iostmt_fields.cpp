/*
 * Runs a field statement on a window: the I/O specification's texts, the wait limit and the value
 * list are packed into one request for the terminal, and the reply is written back into the
 * program's variables. The list travels as an array with one element per entry, so list positions
 * mean the same on both sides, both for returned values and for the variable named in an error.
 * The reply comes through a callback that runs inside the request, and its error is merged into
 * the statement's result afterwards. The value list is also held in a file-wide record while the
 * request runs. Function key and field count come back through the session's shared input state.
 */
#include "zqs/exec/iostmt_fields.h"

#include "zqs/compiler/clause.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/iostmt.h"
#include "zqs/exec/termfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/procstate.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"

#include <cstring>
#include <memory>
#include <string>

namespace zq {

namespace {

constexpr int GROUP_FIELDS = 19;
constexpr int GROUP_SELECT = 11;
constexpr int GROUP_BUTTONS = 32;
constexpr int GROUP_ATTR = 14;
constexpr int GROUP_HELP = 35;

constexpr std::int32_t MODE_FIELDS = 0;
constexpr std::int32_t MODE_SELECT = 1;
constexpr std::int32_t MODE_BUTTON_ROW = 32;

// Entries of the operand stack below this are grouping markers, not values.
constexpr std::uintptr_t MARKER_LIMIT = 256;

// The pointer itself carries the marker number, so this test must come before any dereference of a
// list entry. A null pointer counts as marker 0.
bool isMarker(const DictEntry* e) { return reinterpret_cast<std::uintptr_t>(e) < MARKER_LIMIT; }

// The request under way, for the terminal's report of the failing variable.
struct Running {
    DictEntry* const* values = nullptr;
    int count = 0;
};
// Borrows the caller's list and is filled only while a request runs. At other times the count is
// 0, so every reported position is out of range.
Running g_running;

// Clears the record on every way out of the request, early returns included. Copying is disabled
// because the destruction of a copy would clear the record while the request still needs it.
class RunningRequest {
public:
    RunningRequest(DictEntry* const* values, int count) { g_running = {values, count}; }
    ~RunningRequest() { g_running = {}; }
    RunningRequest(const RunningRequest&) = delete;
    RunningRequest& operator=(const RunningRequest&) = delete;
};

// A text or text array of the statement's I/O clause in its wire form; empty for a
// group the statement does not have. 726 for a number.
int textValue(const IoSpecification& spec, DictEntry* const* specValues, int group, std::vector<std::uint8_t>& out)
{
    out.clear();
    // valueGroups and specValues run in parallel, so index g finds both the group code and its
    // value. The first entry of the group wins.
    for (std::size_t g = 0; g < spec.valueGroups.size(); ++g) {
        if (spec.valueGroups[g] != group)
            continue;
        DictEntry* e = specValues[g];
        if (isMarker(e) || !e->isString())
            return ERR_DATA_MAPPING;
        WireValue v = wireValueOf(e);
        auto buffer = toSerializeBuffer(v);
        if (!buffer)
            return ERR_OUT_OF_MEMORY;
        out.assign(buffer->data(), buffer->data() + buffer->length());
        return 0;
    }
    return 0;
}

// The field list's group: the request mode and the specifications.
int fieldMode(const IoSpecification& spec, int& group)
{
    // The first of the three groups in clause order decides. The caller passes the group found on
    // to textValue, so mode and specification text come from the same entry. Without a match the
    // group stays GROUP_FIELDS, for which textValue then gives an empty text.
    for (int g : spec.valueGroups) {
        if (g == GROUP_FIELDS || g == GROUP_SELECT || g == GROUP_BUTTONS) {
            group = g;
            return g == GROUP_SELECT ? MODE_SELECT : g == GROUP_BUTTONS ? MODE_BUTTON_ROW : MODE_FIELDS;
        }
    }
    group = GROUP_FIELDS;
    return MODE_FIELDS;
}

// WAIT= as the request carries it: 0 no limit, below 0 at once, else seconds.
std::int32_t requestWait(const IoSpecification& spec, DictEntry* const* specValues)
{
    for (std::size_t g = 0; g < spec.valueGroups.size(); ++g) {
        if (spec.valueGroups[g] != GROUP_WAIT || isMarker(specValues[g]) || specValues[g]->isString())
            continue;
        const double seconds = execdetail::numberOf(specValues[g]);
        if (seconds < 0)
            return -1;
        // The limit is capped before the cast: 40000 seconds are sent as 32767.
        return seconds > 32767 ? 32767 : static_cast<std::int32_t>(seconds);
    }
    return 0;
}

std::int32_t requestKind(int code)
{
    switch (code) {
    case ST_INPUT:
    case ST_LINPUT: return FIELDS_KIND_INPUT;
    case ST_RINPUT: return FIELDS_KIND_RINPUT;
    default: return FIELDS_KIND_DISPLAY;
    }
}

// One value of the reply checked against its entry; the element count it
// brings when it fits.
int checkReturned(DictEntry* e, const WireValue& v)
{
    // Type and number of dimensions must both match: a number array sent back for a string array,
    // or a scalar for a vector, is refused.
    if (v.isString() != e->isString() || static_cast<int>(v.type & WireValue::DIMENSION_MASK) != e->dimensions())
        return ERR_DATA_MAPPING;
    const std::size_t elements = v.isString() ? v.strings.size() : v.numbers.size();
    // Only a vector may come back with another size, since storeReturned can redimension it. A 2
    // by 3 matrix must bring exactly 6 elements.
    if (e->dimensions() > 1 && static_cast<std::int64_t>(elements) != e->elementCount())
        return ERR_DATA_MAPPING;
    if (e->dimensions() == 0 && elements != 1)
        return ERR_DATA_MAPPING;
    if (!v.isString() || isSoflowIgnored())
        return 0;
    for (const std::string& s : v.strings)
        if (static_cast<std::int64_t>(s.size()) > e->curMaxLen)
            return ERR_STRING_OVERFLOW_58;
    return 0;
}

// Relies on checkReturned having passed: v.numbers[0] and v.strings[0] are read without a test
// because a scalar was found to bring exactly one element.
int storeReturned(DictEntry* e, const WireValue& v)
{
    const std::size_t elements = v.isString() ? v.strings.size() : v.numbers.size();
    // A vector takes the size of the reply: one with 10 elements that gets 12 is redimensioned
    // first. The storage is fetched only after this, so that it describes the new size.
    if (e->dimensions() == 1 && static_cast<std::int64_t>(elements) != e->elementCount())
        if (int err = redimVector(*e, static_cast<std::int64_t>(elements)))
            return err;
    if (e->dimensions() == 0) {
        if (!e->isString()) {
            e->setNumberValue(v.numbers[0]);
            return 0;
        }
        const std::string& s = v.strings[0];
        return storeString(e->stringValue(), e->curMaxLen, s.data(), static_cast<std::int32_t>(s.size()));
    }
    Storage st = e->getStorage();
    for (std::int64_t i = 0; st.data && i < st.elementCount && i < static_cast<std::int64_t>(elements); ++i) {
        char* p = st.data + i * st.elementSize;
        const auto k = static_cast<std::size_t>(i);
        if (!e->isString()) {
            std::memcpy(p, &v.numbers[k], sizeof(double));
            continue;
        }
        const std::string& s = v.strings[k];
        if (int err = storeString(reinterpret_cast<CountedString*>(p), e->curMaxLen, s.data(),
                                  static_cast<std::int32_t>(s.size())))
            return err;
    }
    return 0;
}

// Carries the list into the callback and the error out of it, as the callback returns nothing
// itself.
struct ReplyTargets {
    DictEntry* const* values = nullptr;
    int count = 0;
    int error = 0;
};

void takeReturnedValues(const RemoteArgs& args, void* context)
{
    auto* targets = static_cast<ReplyTargets*>(context);
    // Without a byte block as the third argument nothing is assigned and the error stays 0, so the
    // variables keep their values.
    if (args.count < 3 || args.isNull(2) || args.isInteger(2))
        return;
    targets->error = assignFieldValues(args.bytesAt(2), args.bytesLength(2), targets->values, targets->count);
}

// The terminal names the variable a field failed on (its list position and
// element): it becomes the variable of the error report.
void noteErrorVariable(std::int32_t position, std::int32_t element)
{
    // The position counts markers too, because they take their own places in the list. The element
    // is a zero-based index into the array's storage; for a scalar it only has to be non-negative.
    if (position < 0 || position >= g_running.count || element < 0)
        return;
    DictEntry* e = g_running.values[position];
    if (isMarker(e))
        return;
    if (e->dimensions() == 0) {
        noteErrorValue(e->valuePointer());
        return;
    }
    Storage st = e->getStorage();
    if (st.data && element < st.elementCount)
        noteErrorValue(st.data + element * st.elementSize);
}

// A key that ended field input and that the program traps with ON FKEY:
// the executor acts on it at this clause (10003). Enter (0) never is.
int trapEndingKey(std::int32_t fkey)
{
    if (fkey <= 0 || !server::isValidFkeyNumber(fkey) || !t.curpcb || !t.curpcb->fkeyHandlers.count(fkey))
        return 0;
    // The key number sits above the low byte: key 5 is stored as 1280.
    exec.pendingKey = fkey * 256;
    return ERR_INPUT_DURING_FIELDS;
}

} // namespace

std::vector<std::uint8_t> serializeFieldValues(DictEntry* const* values, int count)
{
    SerializeArray array(static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<SerializeBuffer> element;
        // A marker is sent as a single byte with its number. It keeps its place in the array, so
        // that the entries after it are not shifted.
        if (isMarker(values[i])) {
            element = std::make_unique<SerializeBuffer>(1);
            element->bytes()[0] = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(values[i]));
        } else {
            WireValue v = wireValueOf(values[i]);
            element = toSerializeBuffer(v);
        }
        // An empty result means failure, which the caller reports as out of memory.
        if (!element)
            return {};
        array.setElement(static_cast<std::uint32_t>(i), std::move(element));
    }
    auto buffer = array.toBuffer();
    if (!buffer)
        return {};
    return std::vector<std::uint8_t>(buffer->data(), buffer->data() + buffer->length());
}

int assignFieldValues(const std::uint8_t* block, std::uint32_t length, DictEntry* const* values, int count)
{
    SerializeArray array;
    if (!array.readFrom(block, length) || array.count() != static_cast<std::uint32_t>(count))
        return ERR_DATA_MAPPING;
    // All values are decoded and checked before the first is stored, so a mismatch in a late field
    // leaves the earlier variables unchanged. Only a failure during storing itself can leave part
    // of the list assigned.
    std::vector<WireValue> returned(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const SerializeObject& element = array.element(static_cast<std::uint32_t>(i));
        DictEntry* e = values[i];
        if (isMarker(e)) {
            if (element.length() != 1)
                return ERR_DATA_MAPPING;
            continue;
        }
        WireValue& v = returned[static_cast<std::size_t>(i)];
        if (!readWireValue(element.data(), element.length(), v))
            return ERR_DATA_MAPPING;
        // A literal comes back like the other values and must be readable, but it is neither
        // checked against its entry nor stored.
        if (e->isLiteral())
            continue;
        if (int err = checkReturned(e, v))
            return err;
    }
    for (int i = 0; i < count; ++i) {
        DictEntry* e = values[i];
        if (isMarker(e) || e->isLiteral())
            continue;
        if (int err = storeReturned(e, returned[static_cast<std::size_t>(i)]))
            return err;
    }
    return 0;
}

int executeFieldsStatement(ufcb& u, int code, const IoSpecification& spec, DictEntry* const* values, int count,
                           DictEntry* const* specValues)
{
    // Fields need a window display channel; any other type is refused before a value is read or
    // sent.
    if (u.uftype != FILETYPE_WINDOW_DISPLAY)
        return ERR_IO_CONFLICT;
    int group = GROUP_FIELDS;
    const std::int32_t mode = fieldMode(spec, group);
    std::vector<std::uint8_t> specs, attributes, help;
    if (int e = textValue(spec, specValues, group, specs))
        return e;
    if (int e = textValue(spec, specValues, GROUP_ATTR, attributes))
        return e;
    if (int e = textValue(spec, specValues, GROUP_HELP, help))
        return e;
    std::vector<std::uint8_t> list = serializeFieldValues(values, count);
    if (list.empty())
        return ERR_OUT_OF_MEMORY;

    InputState& state = server::terminalSession().inputState;
    state.values[inputword::MODE] = mode;
    server::FieldsRequest request;
    request.windowNumber = u.ufnbr;
    request.mode = requestKind(code);
    request.option = requestWait(spec, specValues);
    request.specs = specs;
    request.attributes = attributes;
    request.help = help;
    request.values = list;
    // The request keeps only a pointer to this local, so it has to live until inputFields has
    // returned.
    ReplyTargets targets{values, count, 0};
    request.assignValues = takeReturnedValues;
    request.context = &targets;
    RunningRequest running(values, count);
    int e = server::inputFields(request);
    // After a lost connection the input state is not read: last function key and item count stay
    // as they were.
    if (e == ERR_CONNECTION_FAILURE)
        return e;
    // Set even when the input ended in an error. A display statement takes no key and leaves the
    // previous one in place.
    if (request.mode != FIELDS_KIND_DISPLAY)
        exec.lastFunctionKey = state.values[inputword::FKEY];
    // CNT: the fields the terminal processed; after an error, the fields
    // before the one that failed.
    setItemCount(state.values[inputword::FIELD_COUNT]);
    // The request's own error comes first, then one from storing the reply. A trapped key is
    // looked at only when both are 0, so the variables already hold the new values when the trap
    // is reported.
    if (e == 0)
        e = targets.error;
    if (e == 0 && request.mode != FIELDS_KIND_DISPLAY)
        e = trapEndingKey(state.values[inputword::FKEY]);
    return e;
}

void installFieldStatements()
{
    // The current hooks are read, changed in one member and set again, which keeps those that
    // other code has installed.
    server::RemoteRequestHooks hooks = server::remoteRequestHooks();
    hooks.errorVariable = noteErrorVariable;
    server::setRemoteRequestHooks(hooks);
}

} // namespace zq
