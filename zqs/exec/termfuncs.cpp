// Built-in functions that ask the terminal. Nothing can go to the terminal
// before its version is known; a request then counts as unanswered.
#include "zqs/exec/termfuncs.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/iostmt_fields.h"
#include "zqs/files/channels.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/link/wait.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/procstate.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zq {

using namespace builtin;

namespace {

// Index of the attention condition in a program's onConditions table, read by
// programIgnoresAttention.
constexpr int ATTENTION_SLOT = 7;

// Key request types: a poll that asks only when the terminal announced a
// key, and a wait with a time-out.
constexpr std::int32_t KEYBOARD_POLL = 1;
constexpr std::int32_t KEYBOARD_WAIT = 2;
// The negative values and the two special keys below arrive in the same integer as ordinary
// keystrokes, so the receivers must test for them before they split a key into bytes.
constexpr std::int32_t KEY_NONE = -1;
constexpr std::int32_t KEY_SHUTDOWN = -2;
constexpr std::int32_t KEY_ATTENTION = 1;
// 4097 is 0x1001, with both bytes in use, so neither the plain character nor the function key
// pattern would match it.
constexpr std::int32_t KEY_DEBUGGER_BREAK = 4097;
// Equals 9999 * 256 + 255, so function key numbers up to 9999 lie within it. For keys above it the
// number is set to 0.
constexpr std::int32_t HIGHEST_PLAIN_KEY_CODE = 2559999;

// The array size that the last printer list needed, kept between calls so that the next request
// can succeed on its first attempt.
std::int32_t g_printerListSize = 1;

bool terminalPresent() { return versionMatched(); }

// A failed wait: 4620, or 0 once the run has handled a lost link.
int unanswered()
{
    // When this returns 0 the caller's value is still 0, so the function gives 0 to the program
    // and raises no second error for a loss already reported.
    return server::terminalSession().terminalLossReported ? 0 : ERR_CONNECTION_FAILURE;
}

std::int32_t& inputWord(int word) { return server::terminalSession().inputState.values[word]; }

// Returns a reference, so the same lookup serves reading and writing. The words are integers in
// the record but hold the bits of floats; inputCell and setInputCell do that conversion.
std::int32_t& cellWord(InputCell which)
{
    InputState& s = server::terminalSession().inputState;
    switch (which) {
    case InputCell::CURRENT_ROW: return s.pair1[0];
    case InputCell::CURRENT_COLUMN: return s.pair1[1];
    case InputCell::NEXT_ROW: return s.pair2[0];
    default: return s.pair2[1];
    }
}

std::unique_ptr<SerializeBuffer> serializedValue(DictEntry* e)
{
    WireValue v = wireValueOf(e);
    return toSerializeBuffer(v);
}

// Stores texts into a one-dimensional string array, resized to their count.
int storeTexts(DictEntry* arr, const std::vector<std::string>& texts)
{
    // Shape and type are checked before the array is resized, so an array of the wrong kind is
    // left untouched.
    if (arr->dimensions() != 1 || !arr->isString())
        return ERR_PARAMETER_TYPE;
    if (static_cast<std::int64_t>(texts.size()) != arr->curDims[0])
        if (int e = redimVector(*arr, static_cast<std::int64_t>(texts.size())))
            return e;
    Storage st = arr->getStorage();
    // The loop is bounded by the texts and by the storage the array has after resizing, and it
    // does not run for an array without data. The first text that cannot be stored ends it, with
    // the earlier ones already in place.
    for (std::size_t i = 0; st.data && i < texts.size() && static_cast<std::int64_t>(i) < st.elementCount; ++i) {
        auto* cs = reinterpret_cast<CountedString*>(st.data + static_cast<std::int64_t>(i) * st.elementSize);
        if (int e = storeString(cs, arr->curMaxLen, texts[i].data(), static_cast<std::int32_t>(texts[i].size())))
            return e;
    }
    return 0;
}

// The window number of a window channel; -1 for none or another kind.
std::int32_t windowNumberOf(const ufcb* u)
{
    // The result -1 lets the caller treat an unopened channel and a channel of another file type
    // alike.
    if (!u || u->uftype != FILETYPE_WINDOW_DISPLAY)
        return -1;
    return u->ufnbr;
}

// CURFLD with arguments: what the next INPUT FIELDS starts with.
int recordNextField(const Args& a)
{
    // Each variable holds the index of the argument with that role, or -1 if it is absent. A
    // single argument is told apart by its type: a string is the attributes, a number is the
    // field.
    int field = -1, attributes = -1, further = -1;
    const int n = a.count();
    if (n == 1) {
        (a.isString(0) ? attributes : field) = 0;
    } else if (n >= 2) {
        field = 0;
        (a.isString(1) ? attributes : further) = 1;
        if (n >= 3)
            further = 2;
    }
    server::TerminalSession& session = server::terminalSession();
    // The attributes are parsed before anything is stored, so a bad attribute text leaves the
    // input state as it was. This block also clears the start cursor; a further argument, stored
    // last, replaces that -1.
    if (attributes >= 0) {
        std::string_view text = a.text(attributes);
        if (text.size() > MAX_CURFLD_ATTRIBUTES)
            return ERR_ILLEGAL_PARAMETER;
        server::ParsedAttributes parsed;
        if (int e = server::parseAttributeString(text, t.defaultAttributes, server::currentAttributeSettings(),
                                                 parsed))
            return e;
        session.inputState.attribute = parsed.entry;
        inputWord(inputword::REQUEST_FLAGS) |= requestflag::HIGHLIGHT_START;
        session.inputState.extra[inputextra::START_CURSOR] = -1;
    }
    if (field >= 0) {
        // Fields count from 1 in the program and from 0 in the record: CURFLD(3) stores 2. Zero
        // and negative numbers are raised to the first field.
        inputWord(inputword::START_FIELD) = std::max(0, roundToInt32(a.number(field)) - 1);
        inputWord(inputword::REQUEST_FLAGS) |= requestflag::START_AT_FIELD;
    }
    if (further >= 0)
        session.inputState.extra[inputextra::START_CURSOR] = roundToInt32(a.number(further));
    return 0;
}

int menuOption(const Args& a, double& v)
{
    // With an argument the option is set and no reply is awaited. Its own number is the result
    // even when no terminal is there to receive it.
    if (a.count() > 0) {
        const std::int32_t option = roundToInt32(a.number(0));
        if (terminalPresent()) {
            server::StubCall call;
            call.action = MENUSETOPTION_ASYNC;
            // The terminal counts options from 0, so 1 is subtracted here and added again to the
            // answer of a query.
            call.addInt(option - 1);
            server::sendStubCall(call);
        }
        v = option;
        return 0;
    }
    if (!terminalPresent())
        return ERR_CONNECTION_FAILURE;
    server::StubCall call;
    call.action = MENUGETOPTION_CALL;
    server::sendStubCall(call);
    std::int32_t answer = 0;
    // A query has nothing to return without an answer, so a failed wait is an error here and does
    // not go through unanswered.
    if (server::ReceiveFunctionRemote(MENUGETOPTION_RET, {server::outInt(&answer)}) != 0)
        return ERR_CONNECTION_FAILURE;
    v = static_cast<double>(answer) + 1;
    return 0;
}

int currentWindow(const Args& a, double& v)
{
    if (!terminalPresent())
        return unanswered();
    server::StubCall call;
    call.action = CURWINDOW_CALL;
    // The argument count is sent ahead of the value, because a missing argument is also sent as 0
    // and could not be told from a real 0 otherwise.
    call.addInt(a.count());
    call.addInt(a.count() > 0 ? roundToInt32(a.number(0)) : 0);
    server::sendStubCall(call);
    std::int32_t error = 0, window = 0;
    if (server::ReceiveFunctionRemote(CURWINDOW_RET, {server::outInt(&error), server::outInt(&window)}) != 0)
        return unanswered();
    if (error != 0)
        return error;
    v = window;
    return 0;
}

int currentTab(const Args& a, double& v)
{
    std::int32_t window = -1;
    std::int32_t value = 0;
    if (a.count() > 0) {
        window = windowNumberOf(findChannel(roundToInt32(a.number(0))));
        // A channel that is not a window has no tabs: the result is 0 and the terminal is not
        // asked. Without arguments the window stays -1 and the request does go out.
        if (window < 0) {
            v = 0;
            return 0;
        }
        if (a.count() > 1)
            value = roundToInt32(a.number(1));
    }
    if (!terminalPresent()) {
        v = 0;
        return unanswered();
    }
    std::int32_t tab = 0;
    const int e = server::getCurrentTab(window, value, tab);
    v = tab;
    return e;
}

int printerList(const Args& a, double& v)
{
    v = 0;
    if (configSettings().options[30])
        return 0;
    DictEntry* arr = a.entry(0);
    if (!arr->isString())
        return ERR_PARAMETER_TYPE;
    if (arr->dimensions() == 0)
        return ERR_NOT_AN_ARRAY;
    if (arr->dimensions() != 1)
        return ERR_SINGLE_DIMENSION;
    // The array takes the remembered size before it is sent. Resizing it to the size it already
    // has is skipped.
    if (arr->curDims[0] != g_printerListSize)
        if (int e = redimVector(*arr, g_printerListSize))
            return e;
    // The first attempt may learn that the array is too small, and the second repeats the request
    // with the right size. If that is refused as well, the loop ends in a string overflow.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!terminalPresent())
            return unanswered();
        // The array is packed anew on each attempt, since its dimension may have changed after the
        // first one.
        auto value = serializedValue(arr);
        if (!value)
            return ERR_OUT_OF_MEMORY;
        server::StubCall call;
        call.action = GET_PRINTER_LIST_CALL;
        call.addBytes(server::ByteView(value->bytes(), value->length()));
        server::sendStubCall(call);
        std::int32_t count = 0;
        WireValue filled;
        if (server::ReceiveFunctionRemote(GET_PRINTER_LIST_RET, {server::outValue(&filled), server::outInt(&count)}) !=
            0)
            return unanswered();
        // Zero or more is the number of printers and completes the request. storeTexts fits the
        // array to the texts received, and a positive count becomes the remembered size.
        if (count >= 0) {
            if (filled.isString() && filled.dimensions.size() == 1)
                if (int e = storeTexts(arr, filled.strings))
                    return e;
            if (count > 0)
                g_printerListSize = count;
            v = count;
            return 0;
        }
        // Negative answers have three meanings. From -1 to -255 they give the needed size, so -12
        // resizes the array to 12 elements. -256 means a string was too short, and anything lower
        // is an error number with its sign changed.
        if (count == -256)
            return ERR_STRING_OVERFLOW;
        if (count < -256)
            return -count;
        g_printerListSize = -count;
        if (int e = redimVector(*arr, g_printerListSize))
            return e;
    }
    return ERR_STRING_OVERFLOW;
}

// The values of a DLL or MSG call as the terminal sends them back.
struct ProcedureTargets {
    std::vector<DictEntry*> entries;
    bool returned = false;
    int error = 0;
};

// Runs while the reply is being received and copies the returned values straight into the
// program's variables. Its error is kept in the targets, because a callback without a result
// cannot return it.
void takeProcedureValues(const RemoteArgs& args, void* context)
{
    auto* targets = static_cast<ProcedureTargets*>(context);
    // The values are the third item of the reply. A reply that lacks it, or has a null or an
    // integer there, leaves the variables unchanged.
    if (args.count < 3 || args.isNull(2) || args.isInteger(2))
        return;
    targets->returned = true;
    targets->error = assignFieldValues(args.bytesAt(2), args.bytesLength(2), targets->entries.data(),
                                       static_cast<int>(targets->entries.size()));
}

// DLL and MSG: every argument goes to the terminal in one value array, and
// comes back with what the called function left in it.
int terminalProcedure(int code, const Args& a, double& v)
{
    v = 0;
    ProcedureTargets targets;
    // The order of the entries is the order of the arguments. The same list is used for packing
    // and for storing the reply, so it must not change in between.
    for (int i = 0; i < a.count(); ++i)
        targets.entries.push_back(a.entry(i));
    const std::vector<std::uint8_t> packed = serializeFieldValues(targets.entries.data(), a.count());
    if (packed.empty())
        return ERR_OUT_OF_MEMORY;
    if (!terminalPresent())
        return ERR_CONNECTION_FAILURE;
    DllCallState state;
    server::StubCall call;
    call.action = DLLCALL_CALL;
    call.addBytes(server::ByteView(packed.data(), packed.size()));
    call.addRecord(&state);
    call.addInt(code);
    server::sendStubCall(call);
    std::int32_t status = 0;
    if (server::ReceiveFunctionRemote(DLLCALL_RET, {server::outInt(&status), server::outRecord(&state),
                                                    server::outView(takeProcedureValues, &targets)}) != 0)
        return ERR_CONNECTION_FAILURE;
    // The checks run in order of precedence: a status from 320 to 449, then the error in the state
    // record, then a status from 10000 up, and last a failure to store the returned values. The
    // first that applies is the result.
    if (status >= 320 && status <= 449)
        return status;
    if (state.error >= 100 && state.error <= 9999) {
        setItemCount(state.argumentPosition + 3);
        return state.error;
    }
    // The terminal's own failures (10005 "not available" ...) are not
    // successes either.
    if (status >= 10000)
        return status;
    if (targets.error)
        return targets.error;
    // The current field and function key are taken over after the error checks have passed. Field
    // 0 means no change, while function key 0 is a value that is stored. The function's own result
    // stays 0.
    if (state.field > 0)
        inputWord(inputword::CURRENT_FIELD) = state.field;
    if (state.fkey >= 0)
        exec.lastFunctionKey = state.fkey;
    return 0;
}

// What PLX_PROPERTY_RET and PLX_INVOKE_RET bring: the text, and for a
// method call the argument with the component's changes.
struct ComponentReply {
    std::string text;
    DictEntry* argument = nullptr;  // INVOKE$'s third argument
    int error = 0;
};

// Runs during the receive and copies the text out of the reply buffer into its own string.
void takeComponentReply(const RemoteArgs& args, void* context)
{
    auto* reply = static_cast<ComponentReply*>(context);
    if (const std::uint8_t* p = args.bytesAt(1)) {
        const std::uint32_t n = args.bytesLength(1);
        // The text ends at the first zero byte, or at the item's full length if it has none.
        const void* nul = std::memchr(p, 0, n);
        const std::uint32_t len = nul ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(nul) - p) : n;
        reply->text.assign(reinterpret_cast<const char*>(p), len);
    }
    // The argument is set for INVOKE$ alone, so a GET$ or SET$ reply cannot write into a program
    // variable.
    if (reply->argument && args.count >= 3 && !args.isNull(2) && !args.isInteger(2))
        reply->error = assignFieldValues(args.bytesAt(2), args.bytesLength(2), &reply->argument, 1);
}

// GET$ and SET$ send their two texts; INVOKE$ the field and method texts and
// its argument as a value, which comes back with what the component left
// in it.
int componentRequest(int code, const Args& a, std::string& out)
{
    if (!terminalPresent())
        return ERR_CONNECTION_FAILURE;
    const std::string reference(a.text(0));
    const std::string name(a.text(1));
    server::StubCall call;
    std::int32_t answer;
    ComponentReply reply;
    std::vector<std::uint8_t> packed;
    if (code == fn::STR_INVOKE) {
        // The third argument is packed before the request is sent and is also the target for the
        // value that comes back, so one variable carries data both ways.
        reply.argument = a.entry(2);
        packed = serializeFieldValues(&reply.argument, 1);
        if (packed.empty())
            return ERR_OUT_OF_MEMORY;
        call.action = PLX_INVOKE_CALL;
        answer = PLX_INVOKE_RET;
        call.addText(reference.c_str());
        call.addText(name.c_str());
        call.addBytes(server::ByteView(packed.data(), packed.size()));
    } else {
        call.action = PLX_PROPERTY_CALL;
        answer = PLX_PROPERTY_RET;
        call.addText(reference.c_str());
        call.addText(name.c_str());
        // GET$ and SET$ use the same request; this flag tells the terminal which of them is meant,
        // 1 for GET$.
        call.addInt(code == fn::STR_GET ? 1 : 0);
    }
    server::sendStubCall(call);
    std::int32_t error = 0, length = 0;
    if (server::ReceiveFunctionRemote(answer, {server::outInt(&error), server::outInt(&length),
                                               server::outView(&takeComponentReply, &reply)}) != 0)
        return ERR_CONNECTION_FAILURE;
    // The terminal's own error comes before a failure to store the returned argument. The text is
    // handed over after both checks, so out is unchanged on an error.
    if (error != 0)
        return error;
    if (reply.error != 0)
        return reply.error;
    out = std::move(reply.text);
    return 0;
}

// One keystroke appended to a KSTAT$ text: 0, a key that ends it with an
// error, or -1 to stop reading.
int appendKey(std::int32_t key, std::string& out)
{
    // The special values are sorted out first. Attention is 1 and would otherwise be appended as
    // the character with code 1.
    switch (key) {
    case KEY_NONE:
        return -1;
    case KEY_ATTENTION:
        return ERR_ATTENTION;
    case KEY_DEBUGGER_BREAK:
        return ERR_DEBUGGER_BREAK;
    case KEY_SHUTDOWN:
        return ERR_SHUTTING_DOWN_CLIENT;
    default:
        break;
    }
    if (key < 0)
        return -1;
    // A plain character has its code in the low byte and nothing above it: 65 appends "A".
    if ((key & 0xFF) != 0 && (key >> 8) == 0) {
        out.push_back(static_cast<char>(key & 0xFF));
        return 0;
    }
    // A function key has a zero low byte and its number above it, and it adds two characters. Key
    // 1280 is number 5 and adds the bytes 5 and 0; key 76800 is number 300 and adds 1 and 44. A
    // key with both parts set adds nothing.
    if ((key & 0xFF) == 0) {
        const int number = key > HIGHEST_PLAIN_KEY_CODE ? (key & 0xFF) : (key >> 8);
        exec.lastFunctionKey = number;
        if (number >= 256) {
            out.push_back(static_cast<char>((number >> 8) & 0xFF));
            out.push_back(static_cast<char>(number & 0xFF));
        } else {
            out.push_back(static_cast<char>(number));
            out.push_back('\0');
        }
    }
    return 0;
}

// A keystroke the interpreter already holds; -1 when none.
std::int32_t takePendingKey()
{
    const std::int32_t key = exec.pendingKey;
    // An attention is not handed out as a keystroke and stays in the slot. Any other key is
    // cleared as it is taken, so it is delivered once.
    if (key <= 0 || key == KEY_ATTENTION)
        return KEY_NONE;
    exec.pendingKey = -1;
    return key;
}

int keystrokes(const Args& a, std::string& out)
{
    const std::int64_t count = a.count() > 0 ? roundToInt32(a.number(0)) : 0;
    const std::int32_t wait = a.count() > 1 ? roundToInt32(a.number(1)) : 0;
    const bool linkLost = !terminalPresent() || server::connectionState() != server::CONNECTION_UP;
    // Without a working link no key can arrive. The check is told whether the program wanted to
    // wait for keys (1) or just to look (2).
    if (linkLost)
        return server::checkClientAvailable(count > 0 ? 1 : 2);
    // Without a positive count one look is taken and at most one key is returned. A pending key
    // comes first, and having no key is a success with an empty text.
    if (count <= 0) {
        std::int32_t key = takePendingKey();
        if (key == KEY_NONE)
            key = server::waitKeyboardSkipRefresh(KEYBOARD_POLL, KEYBOARD_NO_WAIT);
        const int r = appendKey(key, out);
        return r > 0 ? r : 0;
    }
    server::StubCall thaw;
    thaw.action = THAW_ASYNC;
    server::sendStubCall(thaw);
    // The wait applies to each key and not to the whole request, so 3 keys with a wait of 5 can
    // take up to three waits of 5.
    for (std::int64_t i = 0; i < count; ++i) {
        std::int32_t key = takePendingKey();
        if (key == KEY_NONE)
            key = server::waitKeyboardSkipRefresh(KEYBOARD_WAIT, std::max(0, wait));
        // A negative result ends the loop and returns the keys collected so far as a success. A
        // positive one is an error, and the caller then drops the text.
        const int r = appendKey(key, out);
        if (r < 0)
            break;
        if (r > 0)
            return r;
        // The text must still fit on the work stack.
        if (static_cast<std::int64_t>(out.size()) > t.work.end - t.work.next)
            return ERR_WORK_STACK_FULL;
    }
    return 0;
}

bool programIgnoresAttention()
{
    return t.curpcb && t.curpcb->onConditions[ATTENTION_SLOT].lineIndex == ON_IGNORE;
}

// A key that arrived during SLEEP: 0 to go on sleeping, or the error that
// ends it.
int sleepKey(std::int32_t key)
{
    // The key is stored before it is judged, so a key that does not end the sleep is still there
    // for a later KSTAT$ through takePendingKey.
    exec.pendingKey = key;
    switch (key) {
    case KEY_ATTENTION:
        // A program that ignores attention goes on sleeping. The value left in the pending slot
        // does no harm to KSTAT$, because takePendingKey passes over it.
        return programIgnoresAttention() ? 0 : ERR_ATTENTION;
    case KEY_DEBUGGER_BREAK:
        return ERR_DEBUGGER_BREAK;
    case KEY_SHUTDOWN:
        return ERR_SHUTTING_DOWN_CLIENT;
    default:
        break;
    }
    // Negative values and plain characters do not end a sleep. What passes is a function key,
    // recognised by its zero low byte.
    if (key <= 0 || (key & 0xFF) != 0)
        return 0;
    const int number = key > HIGHEST_PLAIN_KEY_CODE ? 0 : key / 256;
    exec.lastFunctionKey = number;
    // A function key ends the sleep if the current program has a handler for it. Key 1280 is
    // number 5 and counts if handler 5 exists; otherwise it is just recorded as the last function
    // key.
    if (t.curpcb && t.curpcb->fkeyHandlers.count(number))
        return ERR_INPUT_DURING_SLEEP;
    return 0;
}

// The functions that read one word of the input state.
struct InputWordFunction {
    int code;
    int word;
};
// These codes need nothing but a lookup, so evaluateTerminalFunction searches this table and the
// next one before its switch.
constexpr InputWordFunction INPUT_WORD_FUNCTIONS[] = {
    {fn::NUM_NXTFLD, inputword::NEXT_FIELD},
};

struct InputCellFunction {
    int code;
    InputCell cell;
};
constexpr InputCellFunction INPUT_CELL_FUNCTIONS[] = {
    {fn::NUM_CURROW, InputCell::CURRENT_ROW}, {fn::NUM_CURCOL, InputCell::CURRENT_COLUMN},
    {fn::NUM_NXTROW, InputCell::NEXT_ROW},    {fn::NUM_NXTCOL, InputCell::NEXT_COLUMN},
};

} // namespace

// Makes a copy of a variable for sending: type bits, maximum string length, dimensions and values.
// Later changes to the variable do not reach the copy.
WireValue wireValueOf(DictEntry* e)
{
    WireValue v;
    const int dims = e->dimensions();
    v.type = static_cast<std::uint8_t>(dims & WireValue::DIMENSION_MASK);
    if (e->isString())
        v.type |= WireValue::STRING;
    v.maxStringLength = e->isString() ? static_cast<std::uint32_t>(std::max(0, e->curMaxLen)) : 0;
    // A scalar has exactly one value and no dimensions. A string that has no storage yet is sent
    // as an empty string, so the value is present in both cases.
    if (dims == 0) {
        if (e->isString()) {
            const CountedString* s = e->stringValue();
            v.strings.emplace_back(s ? std::string(s->view()) : std::string());
        } else {
            v.numbers.push_back(execdetail::numberOf(e));
        }
        return v;
    }
    v.type |= WireValue::HEAP_DATA;
    // A negative dimension is sent as 0, since converting it to unsigned would make it a huge
    // count.
    for (int d = 0; d < dims; ++d)
        v.dimensions.push_back(static_cast<std::uint32_t>(std::max(0, e->curDims[d])));
    Storage st = e->getStorage();
    for (std::int64_t i = 0; st.data && i < st.elementCount; ++i) {
        const char* p = st.data + i * st.elementSize;
        if (e->isString())
            v.strings.emplace_back(reinterpret_cast<const CountedString*>(p)->view());
        else
            v.numbers.push_back(loadNumber(p));
    }
    return v;
}

float inputCell(InputCell which)
{
    // The word holds the bits of a float, so they are copied and not converted. Position 1.0 is
    // stored as 0x3F800000, and reading that as an integer would give 1065353216.
    float value = 0;
    const std::int32_t word = cellWord(which);
    std::memcpy(&value, &word, sizeof value);
    return value;
}

void setInputCell(InputCell which, float value)
{
    std::memcpy(&cellWord(which), &value, sizeof value);
}

// Lists the same codes that evaluateTerminalFunction handles through its two tables and its
// switch. A new terminal function has to be added in both places.
bool isTerminalFunction(int code)
{
    switch (code) {
    case fn::NUM_CURROW:
    case fn::NUM_CURCOL:
    case fn::NUM_CURFLD:
    case fn::NUM_NXTFLD:
    case fn::NUM_NXTROW:
    case fn::NUM_NXTCOL:
    case fn::NUM_CURPOS:
    case fn::NUM_MENU:
    case fn::NUM_CURWINDOW:
    case fn::NUM_CURTAB:
    case fn::NUM_PRINTER_LIST:
    case fn::NUM_DLL:
    case fn::NUM_MSG:
        return true;
    default:
        return false;
    }
}

int evaluateTerminalFunction(int code, int argCount)
{
    Args a;
    // The arguments are taken before the code is examined, so functions that use none of theirs
    // also remove them from the stack.
    if (int e = a.take(argCount))
        return e;
    double v = 0;
    int e = 0;
    for (const InputWordFunction& f : INPUT_WORD_FUNCTIONS)
        if (f.code == code)
            return pushNumber(inputWord(f.word));
    for (const InputCellFunction& f : INPUT_CELL_FUNCTIONS)
        if (f.code == code)
            return pushNumber(inputCell(f.cell));
    switch (code) {
    case fn::NUM_CURPOS:
        v = server::terminalSession().inputState.extra[inputextra::CURSOR];
        break;
    case fn::NUM_CURFLD:
        // The result is the field recorded as current. The arguments set the start of the next
        // input and do not alter this value.
        e = recordNextField(a);
        v = inputWord(inputword::CURRENT_FIELD);
        break;
    case fn::NUM_MENU:
        e = menuOption(a, v);
        break;
    case fn::NUM_CURWINDOW:
        e = currentWindow(a, v);
        break;
    case fn::NUM_CURTAB:
        e = currentTab(a, v);
        break;
    case fn::NUM_PRINTER_LIST:
        if (a.count() < 1)
            return ERR_FUNCTION_NOT_DEFINED;
        e = printerList(a, v);
        break;
    case fn::NUM_DLL:
    case fn::NUM_MSG:
        e = terminalProcedure(code, a, v);
        break;
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    // On an error no number is pushed, whatever the handler may have put into v.
    if (e)
        return e;
    return pushNumber(v);
}

int terminalText(int code, const Args& a, std::string& out)
{
    // The argument counts are checked here because componentRequest reads its two or three
    // arguments without testing that they exist.
    switch (code) {
    case fn::STR_KSTAT:
        return keystrokes(a, out);
    case fn::STR_GET:
    case fn::STR_SET:
        if (a.count() < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        return componentRequest(code, a, out);
    case fn::STR_INVOKE:
        if (a.count() < 3)
            return ERR_FUNCTION_NOT_DEFINED;
        return componentRequest(code, a, out);
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
}

int sleepPollingKeys(double seconds)
{
    // The end is fixed once as a point in time, so the time spent asking for keys counts towards
    // the sleep and does not lengthen it.
    const double endTime = server::currentTimeSeconds() + seconds;
    while (true) {
        const double left = endTime - server::currentTimeSeconds();
        // Written as a negation so that a value that is not a number also ends the sleep and
        // cannot loop forever.
        if (!(left > 0))
            return 0;
        // Sleeps in slices of at most a tenth of a second, so a key is noticed soon. With 0.03
        // seconds left the slice is about 30001 microseconds; the added 1 keeps a tiny remainder
        // from becoming a wait of zero.
        waitMicroseconds(left >= 0.1 ? 100000 : std::min<std::int64_t>(100000, static_cast<std::int64_t>(left * 1e6) + 1));
        // Without a working link the sleep still runs to its end; the polling is just left out.
        if (!terminalPresent() || server::connectionState() != server::CONNECTION_UP)
            continue;
        const std::int32_t key = server::waitKeyboardSkipRefresh(KEYBOARD_POLL, KEYBOARD_NO_WAIT);
        if (key == KEY_NONE)
            continue;
        if (int e = sleepKey(key))
            return e;
    }
}

} // namespace zq
