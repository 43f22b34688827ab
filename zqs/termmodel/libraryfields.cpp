/*
 * Carries out a field request on a library window as a series of calls, each built as a list of
 * argument records pointing at memory the call object or the request owns. Numbers are shared in
 * place, while strings travel through length-prefixed slots that are copied back after the call. A
 * new call object is built for each step because records only accumulate. The first error ends the
 * series, so later steps are not sent.
 */
#include "zqs/termmodel/libraryfields.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstring>

namespace zq::client {
namespace {

// Every record of a notification marks its value as passed (the fourth word).
constexpr std::int32_t LIBRARY_RECORD_FLAG = 1;
constexpr std::int32_t NUMBER_SIZE = sizeof(double);

// Copied bytewise, because slots of an odd size put later lengths at unaligned addresses.
void setSlotLength(std::uint8_t* slot, std::uint16_t n) { std::memcpy(slot, &n, sizeof n); }

std::uint16_t slotLength(const std::uint8_t* slot)
{
    std::uint16_t n;
    std::memcpy(&n, slot, sizeof n);
    return n;
}

} // namespace

// The reference holds only until the next record is added, since the vector may move its elements;
// the callers set the data pointer at once.
DllCallArgument& LibraryCall::newRecord(std::int32_t kind, std::int32_t size, std::int32_t count)
{
    DllCallArgument& r = m_records.emplace_back();
    r.kind = kind;
    r.elementSize = size;
    r.elementCount = count;
    r.flag = LIBRARY_RECORD_FLAG;
    r.data = nullptr;
    return r;
}

void LibraryCall::addNumber(double value)
{
    // A deque keeps its elements in place as it grows, so pointers held by earlier records stay
    // valid.
    double& stored = m_numbers.emplace_back(value);
    newRecord(CALL_ARGUMENT_NUMBER, NUMBER_SIZE, 1).data = &stored;
}

int LibraryCall::addText(std::string_view text)
{
    if (text.size() > MAX_CALL_STRING_LENGTH)
        return ERR_LEGACY_LIMITS;
    // One record so far means this text is the second argument, the keyword after the window
    // number.
    if (m_records.size() == 1)
        m_keyword.assign(text);
    Slot& slot = m_slots.emplace_back();
    slot.record = m_records.size();
    slot.bytes.resize(text.size() + CALL_STRING_PREFIX);
    setSlotLength(slot.bytes.data(), std::uint16_t(text.size()));
    // An empty view may point nowhere: copy only what is there.
    if (!text.empty())
        std::memcpy(slot.bytes.data() + CALL_STRING_PREFIX, text.data(), text.size());
    newRecord(CALL_ARGUMENT_STRING, std::int32_t(slot.bytes.size()), 1).data = slot.bytes.data();
    return 0;
}

// The record points into the value or a slot tied to it, so the value must outlive the call and
// keep its element count until copyBack() has run.
int LibraryCall::addValue(WireValue& value)
{
    if (!value.isString()) {
        newRecord(CALL_ARGUMENT_NUMBER, NUMBER_SIZE, std::int32_t(value.numbers.size())).data =
            value.numbers.empty() ? nullptr : value.numbers.data();
        return 0;
    }
    if (value.maxStringLength > MAX_CALL_STRING_LENGTH)
        return ERR_LEGACY_LIMITS;
    const std::size_t size = value.maxStringLength + CALL_STRING_PREFIX;
    // All strings are checked before a slot is made, so a refused value leaves the call as it was.
    for (const std::string& s : value.strings)
        if (s.size() > value.maxStringLength)
            return ERR_LEGACY_LIMITS;
    Slot& slot = m_slots.emplace_back();
    slot.value = &value;
    slot.record = m_records.size();
    // Equal-sized slots lie one after another, string k starting at k * size. At least one byte is
    // allocated so that an empty array still has an address to pass.
    slot.bytes.assign(std::max<std::size_t>(size * value.strings.size(), 1), 0);
    for (std::size_t k = 0; k < value.strings.size(); ++k) {
        std::uint8_t* at = slot.bytes.data() + k * size;
        setSlotLength(at, std::uint16_t(value.strings[k].size()));
        std::memcpy(at + CALL_STRING_PREFIX, value.strings[k].data(), value.strings[k].size());
    }
    newRecord(CALL_ARGUMENT_STRING, std::int32_t(size), std::int32_t(value.strings.size())).data =
        slot.bytes.data();
    return 0;
}

int LibraryCall::copyBack()
{
    for (Slot& slot : m_slots) {
        // Texts of the call itself have no variable to return to.
        if (!slot.value)
            continue;
        WireValue& v = *slot.value;
        const std::size_t size = v.maxStringLength + CALL_STRING_PREFIX;
        for (std::size_t k = 0; k < v.strings.size(); ++k) {
            const std::uint8_t* at = slot.bytes.data() + k * size;
            const std::size_t n = slotLength(at);
            // Checked before the bytes are read, which keeps the copy inside its slot. The length
            // is unsigned, so 0xFFFF counts as 65535 and is refused. Strings before the bad one
            // have already been updated.
            if (n > v.maxStringLength)
                return ERR_STRING_OVERFLOW_58;
            v.strings[k].assign(reinterpret_cast<const char*>(at + CALL_STRING_PREFIX), n);
        }
    }
    return 0;
}

DllCallState clearedLibraryResult()
{
    DllCallState s;
    s.error = 0;
    s.argumentPosition = 0;
    s.field = 0;
    s.fkey = 0;
    return s;
}

// With 5 fields, an answer of count 9 and field 7 is stored as 5 and 5. A field of 0 or less keeps
// the current field, and an end code outside the range keeps the old one.
void applyLibraryResult(const DllCallState& result, int fieldCount, term::FieldsState& state)
{
    const int limit = std::max(fieldCount, 0);
    // The limit is never negative, as clamp needs its lower bound not to exceed the upper.
    state.fieldCount = std::clamp(result.argumentPosition, 0, limit);
    if (result.field > 0)
        state.currentField1 = std::min(result.field, std::max(limit, 1));
    if (result.fkey >= 0 && result.fkey <= LIBRARY_END_CODE_LIMIT)
        state.fkey = result.fkey;
}

// The output test comes first, so plain output gets labels even in mode 0. The result refers to
// one of the shared constants, which lets runLibraryFieldSteps compare addresses.
const LibraryKeywordSet& libraryKeywordSet(std::int32_t flags, std::int32_t mode)
{
    if (flags == term::REQUEST_OUTPUT)
        return mode == term::FIELDS_MODE_BUTTON_ROW ? LIBRARY_BUTTONS : LIBRARY_LABELS;
    if (mode != 0 && (flags & 1))
        return LIBRARY_LABELS;
    return LIBRARY_TEXTS;
}

namespace {

// One argument per value of the request (grouping markers carry none).
int addRecords(LibraryCall& call, std::vector<term::FieldValue>* records)
{
    if (!records)
        return 0;
    for (term::FieldValue& v : *records)
        if (!v.isMarker())
            if (int e = call.addValue(v.value))
                return e;
    return 0;
}

// Sends a built call and copies its values back: the first error.
int sendAndCopy(LibraryCall& call, const LibrarySender& send)
{
    const int status = send(call);
    // Copied back even after a failed send, and a copy error takes precedence over the status.
    const int copied = call.copyBack();
    return copied ? copied : status;
}

// The keyword, the window and the keyword first in every call.
int begin(LibraryCall& call, std::int32_t window, const char* keyword)
{
    call.addNumber(window);
    return call.addText(keyword);
}

} // namespace

// The state and fieldData must not be null. An input request in mode 0 that uses the text set
// sends CURFLD, TEXT-SPEC, INPUT, WAIT and READ.
int runLibraryFieldSteps(LibraryFieldsRequest& r, const LibrarySender& send)
{
    term::FieldsState& state = *r.state;
    const std::int32_t mode = state.mode;
    const LibraryKeywordSet& set = libraryKeywordSet(r.flags, mode);
    if (&set == &LIBRARY_TEXTS) {
        LibraryCall current;
        begin(current, r.window, LIBRARY_CURFLD);
        const bool given = (state.requestFlags & term::REQUEST_START_AT_CURRENT) != 0;
        // A current field of 4 is sent as 5; without the request flag the library gets 1.
        current.addNumber(given ? double(state.currentField) + 1 : 1);
        if (int e = send(current))
            return e;
    }

    LibraryCall definitions;
    begin(definitions, r.window, set.spec);
    if (int e = definitions.addValue(*r.fieldData))
        return e;
    if (r.flags >= term::REQUEST_INPUT) {
        if (mode == 0 && r.attributes) {
            definitions.addText(LIBRARY_ATTR);
            if (int e = definitions.addValue(*r.attributes))
                return e;
        }
        if (r.help) {
            definitions.addText(set.help);
            if (int e = definitions.addValue(*r.help))
                return e;
        }
    }
    definitions.addText(set.plain);
    if (r.flags & 1)
        if (int e = addRecords(definitions, r.records))
            return e;
    if (int e = sendAndCopy(definitions, send))
        return e;
    // Requests below the input level end once the definitions are sent.
    if (r.flags < term::REQUEST_INPUT)
        return 0;

    LibraryCall input;
    begin(input, r.window, mode != 0 ? LIBRARY_INPUT_SELECT : LIBRARY_INPUT);
    if (int e = input.addValue(*r.fieldData))
        return e;
    if (int e = sendAndCopy(input, send))
        return e;

    LibraryCall wait;
    begin(wait, r.window, LIBRARY_WAIT);
    wait.addNumber(LIBRARY_WAIT_TIME);
    if (int e = send(wait))
        return e;
    // These values already went out and came back with the definitions, so no READ follows.
    if (mode != 0 && (r.flags & 1))
        return 0;

    LibraryCall read;
    begin(read, r.window, LIBRARY_READ);
    if (int e = addRecords(read, r.records))
        return e;
    return sendAndCopy(read, send);
}

} // namespace zq::client
