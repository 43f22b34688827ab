#include "zqs/exec/iostmt.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/form.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/inputstmt.h"
#include "zqs/exec/iostmt_fields.h"
#include "zqs/exec/menustmt.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/exec/printout.h"
#include "zqs/exec/recstmt.h"
#include "zqs/exec/runregs.h"
#include "zqs/exec/sqlstmt.h"
#include "zqs/files/closech.h"
#include "zqs/files/httpchannel.h"
#include "zqs/files/open.h"
#include "zqs/files/printout.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/procstate.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/shortcopy.h"

#include <cstring>
#include <memory>
#include <string>

namespace zq {

namespace {

constexpr int CHANNEL_OPEN_REDIRECT = 253;
constexpr int MAX_CHANNEL = 999;
constexpr int CLAUSE_EOF = 56; // EOF (120) in an error clause
constexpr int GROUP_KEYONLY = 37;
constexpr int GROUP_KEY = 48;
constexpr int GROUP_KEY_GE = 49;
constexpr int GROUP_SEARCH = 50;
constexpr int GROUP_SEARCH_GE = 51;
constexpr int GROUP_REC = 52;
constexpr int GROUP_POS = 53;
constexpr int GROUP_LINK = 54;

// The channel the statement being executed uses (for its failure status and
// the error report).
ufcb* g_current = nullptr;

// Groups of an I/O statement's layout part that take a value from the operand stack.
bool groupHasValue(int code, int statementCode)
{
    switch (code) {
    case 11: case 12: case 14: case 15: case 16: case 18: case 19:
    case 32:
    case 35: // HELP (99); DATA of a menu has none, see parseIoSpecification
    case 49: case 50: case 51: case 52: case 53: case 54:
        return true;
    case 48: // KEY= (CLOSE uses the same code for an option)
        return statementCode != ST_CLOSE;
    default:
        return false;
    }
}

// 0-999 without the reserved numbers; 250 is the debugger's output, 253
// only for OPEN and CLOSE.
bool usableChannelNumber(int number, int statementCode)
{
    if (number < 0 || number > MAX_CHANNEL)
        return false;
    if (number == CHANNEL_OPEN_REDIRECT)
        return statementCode == ST_OPEN || statementCode == ST_CLOSE;
    if (number == CHANNEL_DEBUG_OUTPUT)
        return true;
    return number != CHANNEL_LISTING && !isReservedChannelNumber(number);
}

unsigned read16(const std::uint8_t* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }

DictEntry* stackValue(int i) { return reinterpret_cast<DictEntry*>(t.rpn.rpnBase[i]); }

int stackDepth() { return static_cast<int>(t.rpn.depth()); }

void flushPending(ufcb& u, int& error)
{
    error = 0;
    if (u.ufbuffer && (u.uftype == FILETYPE_DISPLAY || u.uftype == FILETYPE_WINDOW_DISPLAY) &&
        outputColumn(u) > 1)
        flushOutputLine(u, FLUSH_NORMAL, error);
}

int flushBeforeClose(ufcb& u)
{
    int error = 0;
    flushPending(u, error);
    return error;
}

// The number the statement gives its channel: 0, or 706 for a string.
int channelNumber(const IoSpecification& spec, int listValues, int& number)
{
    DictEntry* c = stackValue(listValues + spec.channelValue);
    if (c->isString())
        return ERR_BAD_CHANNEL;
    number = roundToInt32(*c);
    return 0;
}

// The channel a statement names, looked up (250 and 255 opened on first
// use), made the current one with its failure status cleared.
int namedChannel(const IoSpecification& spec, int listValues, int code, ufcb*& u, int& number)
{
    u = nullptr;
    if (!spec.hasChannel)
        return ERR_BAD_CHANNEL;
    if (int e = channelNumber(spec, listValues, number))
        return e;
    if (int e = ioChannel(number, code, u))
        return e;
    g_current = u;
    u->ufstatus = 0;
    return 0;
}

// The FORM line a USING found last, kept while the program, the line's
// code and the run stay.
struct FormMemo {
    const PCB* pc = nullptr;
    int line = -1;
    const unsigned char* code = nullptr;
    std::uint32_t epoch = 0;
    const CountedString* form = nullptr;
};

// The form a USING names: a FORM line (found through memo), or a form
// string compiled here (held by owner).
int usingForm(const IoSpecification& spec, int listValues, std::unique_ptr<CompiledForm>& owner,
              const std::uint8_t*& bytes, int& length, FormMemo& memo)
{
    PCB* pc = t.curpcb;
    if (!pc)
        return ERR_LINE_NOT_FOUND;
    if (spec.usingValue >= 0) {
        DictEntry* text = stackValue(listValues + spec.usingValue);
        if (!text->isString())
            return ERR_DATA_MAPPING;
        std::string source(text->stringValue()->view());
        std::size_t first = source.find_first_not_of(' ');
        if (first == std::string::npos || source.compare(first, 5, "FORM ") != 0)
            source = "FORM " + source;
        owner = std::make_unique<CompiledForm>();
        int e = compileFormText(*pc, source.data(), static_cast<int>(source.size()), *owner);
        if (e)
            return e < 0 ? ERR_BAD_FORM : e;
        bytes = owner->bytes;
        length = owner->length;
        return 0;
    }
    if (spec.usingLine < 0 || spec.usingLine >= pc->lineLimit)
        return ERR_LINE_NOT_FOUND;
    const LineEntry& line = pc->line(spec.usingLine);
    const CountedString* form = nullptr;
    if (memo.pc == pc && memo.line == spec.usingLine && memo.code == line.codePointer && line.codePointer &&
        memo.epoch == execdetail::codeEpoch()) {
        form = memo.form;
    } else {
        form = findReferencedForm(*pc, line);
        if (form)
            memo = {pc, spec.usingLine, line.codePointer, execdetail::codeEpoch(), form};
    }
    if (!form)
        return ERR_NOT_A_FORM_LINE;
    bytes = reinterpret_cast<const std::uint8_t*>(form->bytes());
    length = form->length;
    return 0;
}

// The FORM line of memo while it holds, else null: found for this program
// in this code epoch (code stays put while the epoch does; the line was
// checked against its place when found).
[[gnu::always_inline]] inline const CountedString* keptForm(const FormMemo& memo)
{
    if (memo.epoch != execdetail::g_formEpoch || memo.pc != t.curpcb)
        return nullptr;
    return memo.form;
}

// WAIT= of the statement: negative is 0, 0 is none (-1), at most 32767.
int statementWait(const IoSpecification& spec, int listValues, bool& given)
{
    given = false;
    for (std::size_t g = 0; g < spec.valueGroups.size(); ++g)
        if (spec.valueGroups[g] == GROUP_WAIT) {
            DictEntry* v = stackValue(listValues + static_cast<int>(g));
            if (v->isString())
                continue;
            given = true;
            const double seconds = v->numberValue();
            if (seconds < 0)
                return 0;
            if (seconds == 0)
                return -1;
            return seconds > 32767 ? 32767 : static_cast<int>(seconds);
        }
    return -1;
}

// The channel's WAIT= is replaced for one statement.
class WaitOverride {
public:
    WaitOverride(ufcb& u, bool given, int seconds) : u_(u), old_(u.ufwait), active_(given)
    {
        if (active_)
            u.ufwait = static_cast<std::uint32_t>(seconds);
    }
    ~WaitOverride()
    {
        if (active_)
            u_.ufwait = old_;
    }
    WaitOverride(const WaitOverride&) = delete;
    WaitOverride& operator=(const WaitOverride&) = delete;

private:
    ufcb& u_;
    std::uint32_t old_;
    bool active_;
};

// MENU, TEXT, DATA and STATUS: the menu forms of DISPLAY and INPUT.
bool hasMenuGroup(const IoSpecification& spec)
{
    if (spec.hasFields)
        return false; // HELP of a field list shares the code of DATA
    for (int g : spec.valueGroups)
        if (g >= GROUP_MENU && g <= GROUP_MENU_STATUS)
            return true;
    for (int g : spec.optionGroups)
        if (g >= GROUP_MENU && g <= GROUP_MENU_STATUS)
            return true;
    return false;
}

// DISPLAY, PRINT, INPUT and RINPUT with a field list, on window u.
int fieldsStatement(ufcb& u, int code, const IoSpecification& spec, int listValues)
{
    std::vector<DictEntry*> values(static_cast<std::size_t>(stackDepth()));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = stackValue(static_cast<int>(i));
    return executeFieldsStatement(u, code, spec, values.data(), listValues, values.data() + listValues);
}

// DISPLAY with a field list: the channel given, else the console window.
int displayFieldsStatement(const IoSpecification& spec, int listValues)
{
    ufcb* u = nullptr;
    int number = CHANNEL_CONSOLE;
    if (spec.hasChannel) {
        if (int e = namedChannel(spec, listValues, ST_DISPLAY, u, number))
            return e;
    } else {
        u = currentFileChain().head;
        if (!u)
            return ERR_FILE_NOT_OPEN;
        g_current = u;
        u->ufstatus = 0;
    }
    return fieldsStatement(*u, ST_DISPLAY, spec, listValues);
}

// DISPLAY MENU: the menu of the window given, else of the console window.
int displayMenuOn(const IoSpecification& spec, int listValues)
{
    const ufcb* u = currentFileChain().head;
    if (spec.hasChannel) {
        ufcb* named = nullptr;
        int number = CHANNEL_CONSOLE;
        if (int e = namedChannel(spec, listValues, ST_DISPLAY, named, number))
            return e;
        if (number != CHANNEL_CONSOLE && named->uftype != FILETYPE_WINDOW_DISPLAY)
            return ERR_IO_CONFLICT;
        u = named;
    }
    std::vector<DictEntry*> values(static_cast<std::size_t>(listValues));
    for (int i = 0; i < listValues; ++i)
        values[static_cast<std::size_t>(i)] = stackValue(i);
    return displayMenuStatement(menuWindowOf(u), menuPart(spec.optionGroups), values.data(), listValues);
}

int printStatement(const IoSpecification& spec, int listValues)
{
    ufcb* u = nullptr;
    int number = CHANNEL_CONSOLE;
    if (spec.hasChannel) {
        if (int e = namedChannel(spec, listValues, ST_PRINT, u, number))
            return e;
    } else {
        // OPEN #253 redirects plain PRINT only.
        const bool plain = !spec.hasFields && !spec.hasUsing && !spec.hasBorder;
        u = plain ? chooseOutputWindow() : currentFileChain().head;
        if (!u)
            return ERR_FILE_NOT_OPEN;
        g_current = u;
        u->ufstatus = 0;
    }
    // After input, what was left of the line was shown already: a new line.
    if (u->inputUsed && u->ufbuffer && outputColumn(*u) > 1)
        resetOutputLine(*u);
    u->inputUsed = false;
    if (spec.hasFields)
        return fieldsStatement(*u, ST_PRINT, spec, listValues);
    if (spec.hasBorder) {
        const CountedString* first = nullptr;
        for (std::size_t g = 0; g < spec.valueGroups.size(); ++g)
            if (spec.valueGroups[g] == 15) {
                DictEntry* v = stackValue(listValues + static_cast<int>(g));
                if (!v->isString())
                    return ERR_DATA_MAPPING;
                first = v->stringValue();
            }
        const CountedString* second = nullptr;
        if (listValues > 0) {
            if (!stackValue(0)->isString())
                return ERR_DATA_MAPPING;
            second = stackValue(0)->stringValue();
        }
        return setWindowTitle(*u, first ? first->bytes() : "", first ? first->length : 0,
                              second ? second->bytes() : nullptr, second ? second->length : 0);
    }
    // Keeps its room from one PRINT to the next, as a record statement's list does.
    static std::vector<DictEntry*> values;
    values.resize(static_cast<std::size_t>(listValues));
    for (int i = 0; i < listValues; ++i)
        values[static_cast<std::size_t>(i)] = stackValue(i);
    int processed = 0;
    if (spec.hasUsing) {
        std::unique_ptr<CompiledForm> owner;
        const std::uint8_t* form = nullptr;
        int formLength = 0;
        static FormMemo memo;
        if (int e = usingForm(spec, listValues, owner, form, formLength, memo))
            return e;
        return executePrintUsing(*u, form, formLength, values.data(), listValues, processed);
    }
    return executePrint(*u, spec.printCodes.data(), static_cast<int>(spec.printCodes.size()), values.data(),
                        listValues, processed);
}

int inputStatement(const IoSpecification& spec, int listValues, int code)
{
    ufcb* u = nullptr;
    int number = CHANNEL_CONSOLE;
    if (spec.hasChannel) {
        if (int e = namedChannel(spec, listValues, code, u, number))
            return e;
    } else {
        u = currentFileChain().head;
        if (!u)
            return ERR_FILE_NOT_OPEN;
        g_current = u;
        u->ufstatus = 0;
    }
    if (code == ST_RINPUT && number != CHANNEL_CONSOLE && u->uftype != FILETYPE_WINDOW_DISPLAY)
        return ERR_BAD_CHANNEL;
    std::vector<DictEntry*> targets(static_cast<std::size_t>(listValues));
    for (int i = 0; i < listValues; ++i)
        targets[static_cast<std::size_t>(i)] = stackValue(i);
    if (code == ST_INPUT && hasMenuGroup(spec)) {
        if (number != CHANNEL_CONSOLE && u->uftype != FILETYPE_WINDOW_DISPLAY)
            return ERR_IO_CONFLICT;
        return inputMenuStatement(menuWindowOf(u), menuPart(spec.optionGroups), targets.data(), listValues);
    }
    if (spec.hasFields)
        return fieldsStatement(*u, code, spec, listValues);
    if (spec.hasUsing || hasMenuGroup(spec))
        return ERR_IO_CONFLICT;
    int processed = 0;
    bool waitGiven = false;
    const int wait = statementWait(spec, listValues, waitGiven);
    const int kind = code == ST_INPUT ? INPUT_KIND_INPUT : code == ST_LINPUT ? INPUT_KIND_LINPUT : INPUT_KIND_LINPUT_EDIT;
    WaitOverride keep(*u, waitGiven && u->uftype != FILETYPE_WINDOW_DISPLAY, wait < 0 ? 0 : wait);
    int e = executeInput(*u, kind, targets.data(), listValues, processed, wait, spec.eofClause);
    setItemCount(processed);
    return e;
}

int openStatement(const IoSpecification& spec, int listValues)
{
    // OPEN has no I/O list: the channel and the open string, in that order
    // (and an SQL channel's statement text).
    if (!spec.hasChannel || stackDepth() < 2)
        return ERR_RPN_STACK_EMPTY;
    DictEntry* c = stackValue(0);
    DictEntry* text = stackValue(1);
    if (c->isString() || !text->isString())
        return ERR_DATA_MAPPING;
    const int number = roundToInt32(*c);
    if (!usableChannelNumber(number, ST_OPEN))
        return ERR_BAD_CHANNEL;
    if (ufcb* open = findChannel(number)) {
        if (number != CHANNEL_CONSOLE && number != CHANNEL_PRINTER)
            return ERR_FILE_NUMBER_IN_USE;
        if (number == CHANNEL_PRINTER)
            if (int e = closeChannel(open, CloseOptions{}, currentFileChain()))
                return e;
    }
    OpenDescriptor d{};
    d.channel = number;
    for (int g : spec.optionGroups) {
        switch (g) {
        case 24: d.kind = FILETYPE_DISPLAY_REQUEST; break;
        case 13: d.kind = FILETYPE_EXTERNAL; break;
        case 25: d.kind = FILETYPE_INTERNAL; break;
        case 2: d.kind = FILETYPE_SQL; break;
        case 26: d.access = ACCESS_INPUT; break;
        case 27: d.access = ACCESS_OUTPUT; break;
        case 28: d.access = ACCESS_OUTIN; break;
        case 29: d.organisation = ORG_SEQUENTIAL; break;
        case 30: d.organisation = ORG_RELATIVE; break;
        case 31: d.organisation = ORG_KEYED; break;
        default: break;
        }
    }
    // OPEN ... SQL "text": the statement the channel runs follows the open string.
    if (d.kind == FILETYPE_SQL && listValues >= 2) {
        DictEntry* sql = stackValue(2);
        if (!sql->isString())
            return ERR_DATA_MAPPING;
        d.sqlText = sql->stringValue()->bytes();
        d.sqlLength = sql->stringValue()->length < 0 ? 0 : sql->stringValue()->length;
    }
    const CountedString* s = text->stringValue();
    const int e = openChannel(s->bytes(), s->length < 0 ? 0 : s->length, nullptr, d);
    // A failed OPEN of window #0 leaves the console as the defaults make it.
    if (e && number == CHANNEL_CONSOLE)
        applyOpenDefaults();
    return e;
}

int closeStatement(const IoSpecification& spec, int listValues)
{
    int number = 0;
    if (!spec.hasChannel)
        return ERR_BAD_CHANNEL;
    if (int e = channelNumber(spec, listValues, number))
        return e;
    if (!usableChannelNumber(number, ST_CLOSE))
        return ERR_BAD_CHANNEL;
    ufcb* u = findChannel(number);
    if (!u)
        return ERR_FILE_NOT_OPEN;
    CloseOptions o;
    for (int g : spec.optionGroups) {
        if (g != CLOSE_DROP && g != CLOSE_FREE && g != CLOSE_RELEASE)
            continue;
        (o.first ? o.second : o.first) = g;
    }
    int e = closeChannel(u, o, currentFileChain());
    if (e)
        logMessage(10, "Close file channel error %i", e);
    return e;
}

// What a record statement's options say, worked out once from its
// specification.
struct RecordPlan {
    bool hasWait = false;        // a WAIT= value to look at
    bool positionGiven = false;  // FIRST, LAST, NEXT, PRIOR or SAME
    RecordPosition position = RecordPosition::NONE;
    int lockOption = 0;
    bool keyOnly = false;        // KEYONLY (a READ's only)
    int positionGroups = 0;      // KEY=, KEY>=, SEARCH=, SEARCH>=, REC=, POS= and LINK= values
    int positionValue = -1;      // the last one's place among the values
    bool nextRead = false;       // a READ of the next record: no position value, no keyword but NEXT, no KEYONLY or WAIT=
    bool keyRead = false;        // a READ by one KEY=, KEY>=, SEARCH= or SEARCH>= value alone, no KEYONLY or WAIT=
    bool lastRewrite = false;    // a REWRITE of the record read last: no position value or keyword, no WAIT=
};

RecordPlan planRecord(const IoSpecification& spec, int statementCode)
{
    RecordPlan plan;
    for (std::size_t g = 0; g < spec.valueGroups.size(); ++g) {
        const int group = spec.valueGroups[g];
        plan.hasWait |= group == GROUP_WAIT;
        if (group >= GROUP_KEY && group <= GROUP_LINK) {
            ++plan.positionGroups;
            plan.positionValue = static_cast<int>(g);
        }
    }
    for (int group : spec.optionGroups) {
        RecordPosition p = RecordPosition::NONE;
        switch (group) {
        case 42: p = RecordPosition::FIRST; break;
        case 44: p = RecordPosition::LAST; break;
        case 45: p = RecordPosition::NEXT; break;
        case 46: p = RecordPosition::PRIOR; break;
        case 38: p = RecordPosition::SAME; break;
        case LOCKOPT_RELEASE:
        case LOCKOPT_RESERVE: plan.lockOption = group; break;
        case GROUP_KEYONLY: plan.keyOnly = true; break;
        default: break;
        }
        if (p != RecordPosition::NONE) {
            plan.positionGiven = true;
            plan.position = p;
        }
    }
    const bool plainRead = statementCode == ST_READ && !plan.keyOnly && !plan.hasWait;
    plan.nextRead = plainRead && plan.positionGroups == 0 &&
                    (!plan.positionGiven || plan.position == RecordPosition::NEXT);
    const int keyGroup =
        plan.positionGroups == 1 ? spec.valueGroups[static_cast<std::size_t>(plan.positionValue)] : 0;
    plan.keyRead = plainRead && !plan.positionGiven && keyGroup >= GROUP_KEY && keyGroup <= GROUP_SEARCH_GE;
    plan.lastRewrite = statementCode == ST_REWRITE && plan.positionGroups == 0 && !plan.positionGiven &&
                       !plan.keyOnly && !plan.hasWait;
    return plan;
}

// The channel a statement found last: kept while the statement's channel
// value, the current file chain and the channel lists stay.
struct ChannelMemo {
    ufcb* channel = nullptr;
    double value = 0;
    int number = 0;
    const FileChain* chain = nullptr;
    std::uint32_t changes = 0;
    // What the channel is stays while it stays in its list. nextKeyed: the
    // statement reads the next record with a FORM line or none, and the
    // channel is a keyed internal file open for input with its record
    // buffer (not HTTP).
    bool nextKeyed = false;
    bool keyedRead = false;      // the same for a READ by one key value (keyRead)
    int keyLength = 0;           // the channel's keys' length when keyedRead
    bool keyedRewrite = false;   // lastRewrite on a keyed internal file open OUTIN with its record buffer (not HTTP)
    bool sharedForInput = false; // INSHR: never keeps record locks
    int lockOption = 0;          // the statement's, made RELEASE by INSHR
    // keyedRead or keyedRewrite, with a FORM line or no form: keyedStatement runs it
    bool keyedKept = false;
};

// The parsed forms of the statements run last, each kept with its place and
// bytes: a statement run again at the same place with the same bytes (a READ
// and a REWRITE in one loop) is not parsed again, and the lists keep their
// room. A statement never runs inside another, so the slot in use is never
// taken while its statement runs.
constexpr int SPEC_SLOTS = 8; // a power of two

struct KeptSpecification {
    IoSpecification spec;
    const std::uint8_t* at = nullptr;
    std::uint32_t epoch = 0; // the code epoch its bytes were last found the same in
    std::uint8_t bytes[MAX_LINE_CODE];
    RecordPlan plan;
    ChannelMemo channel;
    FormMemo form;
    // The request of a next-record READ, a READ by one key value or a
    // REWRITE of the record read last: its options set with the channel
    // memo, its list (of up to LIST_ROOM values, kept in list), form and key
    // with each run.
    RecordRequest nextRequest;
    static constexpr int LIST_ROOM = 16;
    DictEntry* list[LIST_ROOM];
};

// namedChannel, the statement's memo made anew.
[[gnu::noinline]] int channelAnew(KeptSpecification& k, int listValues, int code, ufcb*& u, int& number)
{
    ChannelMemo& m = k.channel;
    m = {};
    if (int e = namedChannel(k.spec, listValues, code, u, number))
        return e;
    const bool keyedInput = u->uftype == FILETYPE_INTERNAL && (u->ufaccess & ACCESS_INPUT) == ACCESS_INPUT &&
                            u->uforg == ORG_KEYED && u->ufkbfcb && u->uffcb && u->ufbuffer && !isHttpChannel(*u);
    const bool sharedForInput = u->ufshare == SHARE_INSHR && u->uftype <= FILETYPE_INTERNAL;
    const bool keyedUpdate = keyedInput && (u->ufaccess & ACCESS_OUTIN) == ACCESS_OUTIN;
    m = {u,
         stackValue(listValues + k.spec.channelValue)->numberValue(),
         number,
         t.currentChain,
         channelListChanges(),
         k.plan.nextRead && k.spec.usingValue < 0 && keyedInput,
         k.plan.keyRead && keyedInput,
         keyedInput ? keyLengthOf(u->ufkbfcb) : 0,
         k.plan.lastRewrite && keyedUpdate,
         sharedForInput,
         sharedForInput ? LOCKOPT_RELEASE : k.plan.lockOption};
    m.keyedKept = (m.keyedRead || m.keyedRewrite) && k.spec.hasChannel && k.spec.usingValue < 0;
    k.nextRequest = {};
    k.nextRequest.lockOption = m.lockOption;
    return 0;
}

// The statement's channel value names the channel of its memo, which is
// still in the current list at its number (m.channel set, a channel value).
[[gnu::always_inline]] inline bool channelHolds(const KeptSpecification& k, int listValues)
{
    const ChannelMemo& m = k.channel;
    DictEntry* c = stackValue(listValues + k.spec.channelValue);
    return !c->isString() && numberOf(c) == m.value && m.changes == channelListChanges() &&
           m.chain == t.currentChain && m.channel->ufnbr == m.number;
}

// namedChannel through the statement's memo.
[[gnu::always_inline]] inline int keptChannel(KeptSpecification& k, int listValues, int code, ufcb*& u, int& number)
{
    ChannelMemo& m = k.channel;
    if (m.channel && k.spec.hasChannel) {
        if (channelHolds(k, listValues)) {
            u = m.channel;
            number = m.number;
            g_current = u;
            u->ufstatus = 0;
            return 0;
        }
    }
    return channelAnew(k, listValues, code, u, number);
}

// A record statement's I/O list, its room kept from one statement to the
// next (no statement runs inside another).
std::vector<DictEntry*> g_recordValues;

// A KEY=, KEY>=, SEARCH=, SEARCH>=, REC=, POS= or LINK= value into q.
inline int takePosition(RecordRequest& q, int group, DictEntry* v)
{
    if (group == GROUP_REC || group == GROUP_POS) {
        if (v->isString())
            return ERR_DATA_MAPPING;
        q.position = group == GROUP_REC ? RecordPosition::REC : RecordPosition::POS;
        q.record = static_cast<std::int64_t>(v->numberValue() + 1e-6);
        return 0;
    }
    if (!v->isString())
        return ERR_DATA_MAPPING;
    // The key is taken into the channel's key buffer before any
    // variable of the list is written.
    q.key = v->stringValue()->view();
    switch (group) {
    case GROUP_KEY: q.position = RecordPosition::KEY; break;
    case GROUP_KEY_GE: q.position = RecordPosition::KEY_GE; break;
    case GROUP_SEARCH: q.position = RecordPosition::SEARCH; break;
    case GROUP_SEARCH_GE: q.position = RecordPosition::SEARCH_GE; break;
    default: q.position = RecordPosition::LINK; break;
    }
    return 0;
}

// READ, WRITE, REWRITE and DELETE on a channel.
[[gnu::always_inline]] inline int recordStatement(KeptSpecification& k, int listValues, int code)
{
    const IoSpecification& spec = k.spec;
    const RecordPlan& plan = k.plan;
    ufcb* u = nullptr;
    int number = 0;
    if (int e = keptChannel(k, listValues, code, u, number))
        return e;
    RecordRequest q;
    std::vector<DictEntry*>& values = g_recordValues;
    if (values.size() < static_cast<std::size_t>(listValues))
        values.resize(static_cast<std::size_t>(listValues));
    DictEntry** to = values.data();
    const RpnSlot* from = t.rpn.rpnBase;
    for (int i = 0; i < listValues; ++i)
        to[i] = reinterpret_cast<DictEntry*>(from[i]);
    const ChannelMemo& m = k.channel;
    if (u->uftype == FILETYPE_SQL) {
        int moved = 0;
        const int e = executeSqlRecordStatement(*u, code, values.data(), listValues, moved);
        setItemCount(moved);
        return e;
    }
    q.values = values.data();
    q.valueCount = listValues;
    std::unique_ptr<CompiledForm> owner;
    if (const CountedString* form = spec.usingValue < 0 ? keptForm(k.form) : nullptr) {
        q.form = reinterpret_cast<const std::uint8_t*>(form->bytes());
        q.formLength = form->length;
        q.formEpoch = execdetail::g_formEpoch;
    } else if (spec.hasUsing) {
        if (int e = usingForm(spec, listValues, owner, q.form, q.formLength, k.form))
            return e;
    }
    if (m.nextKeyed) {
        q.lockOption = m.lockOption;
        int moved = 0;
        const int e = readNextKeyed(*u, q, moved);
        setItemCount(moved);
        return e;
    }
    if (m.keyedRewrite) {
        q.lockOption = m.lockOption;
        int moved = 0;
        const int e = rewriteKeyed(*u, q, moved);
        setItemCount(moved);
        return e;
    }
    if (plan.positionGroups == 1) {
        const int g = plan.positionValue;
        if (int e = takePosition(q, spec.valueGroups[static_cast<std::size_t>(g)], stackValue(listValues + g)))
            return e;
        if (m.keyedRead) {
            q.lockOption = m.lockOption;
            int moved = 0;
            const int e = readKeyed(*u, q, m.keyLength, moved);
            setItemCount(moved);
            return e;
        }
    } else if (plan.positionGroups > 1) {
        for (std::size_t g = 0; g < spec.valueGroups.size(); ++g) {
            const int group = spec.valueGroups[g];
            if (group >= GROUP_KEY && group <= GROUP_LINK)
                if (int e = takePosition(q, group, stackValue(listValues + static_cast<int>(g))))
                    return e;
        }
    }
    if (plan.positionGiven)
        q.position = plan.position;
    q.lockOption = plan.lockOption;
    q.keyOnly = plan.keyOnly && code == ST_READ;
    // A file opened INSHR never keeps record locks.
    if (m.sharedForInput)
        q.lockOption = LOCKOPT_RELEASE;
    bool waitGiven = false;
    const int wait = plan.hasWait ? statementWait(spec, listValues, waitGiven) : -1;
    WaitOverride keep(*u, waitGiven, wait);
    int moved = 0;
    int e = executeRecordStatement(*u, code, q, moved);
    setItemCount(moved);
    return e;
}

// RELEASE #n: every record lock of a file shared for update goes.
int releaseStatement(const IoSpecification& spec, int listValues)
{
    ufcb* u = nullptr;
    int number = 0;
    if (int e = namedChannel(spec, listValues, ST_RELEASE, u, number))
        return e;
    if (u->uftype <= FILETYPE_INTERNAL && u->ufshare == SHARE_OUTSHR)
        return performFileAction(*u, ACTION_RESTORE_LOCKING, 0);
    return 0;
}

// The failure status a failed statement leaves on its channel.
[[gnu::always_inline]] inline void setFailureStatus(int code, int error)
{
    if (!g_current)
        return;
    if (!error) {
        g_current->ufstatus = 0;
        return;
    }
    int status = error == ERR_END_OF_FILE || error == ERR_OUT_OF_DATA ? 10 : 20;
    if (code == ST_WRITE || code == ST_REWRITE || code == ST_PRINT || code == ST_DELETE)
        ++status;
    g_current->ufstatus = status;
    setErrorChannel(g_current->ufnbr); // FILENUM
}

} // namespace

int parseIoSpecification(const std::uint8_t* statement, IoSpecification& spec)
{
    // Cleared field by field: the lists keep their room.
    spec.hasChannel = false;
    spec.channelValue = -1;
    spec.specValues = 0;
    spec.valueGroups.clear();
    spec.optionGroups.clear();
    spec.printCodes.clear();
    spec.hasUsing = spec.hasFields = spec.hasBorder = false;
    spec.restoreLine = -1;
    spec.usingLine = -1;
    spec.usingValue = -1;
    spec.eofClause = false;
    spec.partLength = 1;
    const std::uint8_t* p = statement;
    const int statementCode = *p & CODE_MASK;
    const int prefix = *p & PREFIX_MASK;
    ++p;
    if (prefix == PREFIX_FINAL)
        return 0;
    if (prefix == PREFIX_ONE) {
        spec.restoreLine = static_cast<int>(read16(p));
        p += 2;
    } else if (prefix == PREFIX_COUNT) {
        p += 1 + 2 * *p;
    }
    bool inSpec = true;
    bool menu = false;
    for (int guard = 0; guard < MAX_LINE_CODE; ++guard) {
        const std::uint8_t b = *p++;
        const int code = b & CODE_MASK;
        int operands = 0;
        switch (b & PREFIX_MASK) {
        case PREFIX_FINAL:
            if (b == CLOSING_FINAL) {
                spec.partLength = static_cast<int>(p - statement);
                return 0;
            }
            break;
        case PREFIX_ONE: operands = 1; break;
        case PREFIX_COUNT: operands = *p++; break;
        default: break;
        }
        if (code == GROUP_PRINT_SEPARATORS && operands > 0) {
            inSpec = false;
            for (int i = 0; i < operands; ++i)
                spec.printCodes.push_back(static_cast<std::uint16_t>(read16(p + 2 * i)));
        } else if ((b & PREFIX_MASK) == PREFIX_ONE && code != 17) {
            inSpec = false; // error clauses
            spec.eofClause |= code == CLAUSE_EOF;
        } else if (inSpec) {
            if (code == 17) {
                spec.hasUsing = true;
                spec.usingLine = operands == 1 ? static_cast<int>(read16(p)) : -1;
            }
            if (code == 18)
                spec.usingValue = spec.specValues;
            // After MENU, TEXT, DATA and STATUS only say which menu values.
            menu |= code == GROUP_MENU;
            const bool menuPart = menu && code >= GROUP_MENU_TEXT && code <= GROUP_MENU_STATUS;
            if (groupHasValue(code, statementCode) && operands == 0 && !menuPart) {
                if (code == GROUP_CHANNEL) {
                    spec.hasChannel = true;
                    spec.channelValue = spec.specValues;
                }
                spec.hasUsing |= code == 18;
                spec.hasFields |= code == 19 || code == 11 || code == 32;
                spec.hasBorder |= code == 15;
                spec.valueGroups.push_back(code);
                ++spec.specValues;
            } else {
                spec.optionGroups.push_back(code);
            }
        }
        p += 2 * operands;
        if ((b & PREFIX_MASK) == PREFIX_FINAL) {
            spec.partLength = static_cast<int>(p - statement);
            return 0;
        }
    }
    return ERR_CORRUPT_PROGRAM_FILE;
}

int ioChannel(int number, int statementCode, ufcb*& u)
{
    u = nullptr;
    if (!usableChannelNumber(number, statementCode))
        return ERR_BAD_CHANNEL;
    u = findChannel(number);
    if (!u && number == CHANNEL_DEBUG_OUTPUT) {
        if (int e = openChannelByString("NAME=DEBUG:250,RECL=1000", number))
            return e;
        u = findChannel(number);
    } else if (!u && number == CHANNEL_PRINTER) {
        if (int e = openChannelByString("NAME=PRN:/10,RECL=255", number))
            return e;
        u = findChannel(number);
    }
    return u ? 0 : ERR_FILE_NOT_OPEN;
}

ufcb* chooseOutputWindow()
{
    ufcb* console = currentFileChain().head;
    ufcb* redirect = findChannel(CHANNEL_OPEN_REDIRECT);
    if (!redirect)
        return console;
    // A window that does not fit inside the console gives way to it.
    if (redirect->uftype == FILETYPE_WINDOW_DISPLAY && console) {
        const float rows = console->ufrows;
        const float columns = console->ufcols > 0 ? console->ufcols : console->ufreclen;
        if (redirect->ufabsrow + redirect->ufrows > rows || redirect->ufabscol + redirect->ufcols > columns)
            return console;
    }
    return redirect;
}

namespace {

KeptSpecification g_specs[SPEC_SLOTS];
KeptSpecification* g_lastKept = &g_specs[0]; // the slot used last: looked at first
KeptSpecification* g_lastButOne = &g_specs[0]; // the one before it: looked at next (two statements of a loop)
int g_nextSpec = 0; // the slot a new statement takes

// Code stays put while the code epoch does (a new run or code run out of
// line moves it): within one epoch the place alone says it is the same
// statement; after a move its bytes are compared once.
[[gnu::noinline]] bool keepsAfterMove(KeptSpecification& s, const std::uint8_t* statement)
{
    if (!sameBytes(statement, s.bytes, static_cast<std::size_t>(s.spec.partLength)))
        return false;
    s.epoch = execdetail::g_formEpoch;
    return true;
}

[[gnu::always_inline]] inline bool keeps(KeptSpecification& s, const std::uint8_t* statement)
{
    return s.at == statement && (s.epoch == execdetail::g_formEpoch || keepsAfterMove(s, statement));
}

void useSlot(int i)
{
    if (&g_specs[i] != g_lastKept) {
        g_lastButOne = g_lastKept;
        g_lastKept = &g_specs[i];
    }
}

// The other slots, then a new one for a statement none keeps.
[[gnu::noinline]] KeptSpecification* searchSpecification(const std::uint8_t* statement, int& error)
{
    for (int k = 0; k < SPEC_SLOTS; ++k) {
        const int i = (static_cast<int>(g_lastButOne - g_specs) + k) & (SPEC_SLOTS - 1);
        if (keeps(g_specs[i], statement)) {
            useSlot(i);
            return &g_specs[i];
        }
    }
    const int i = g_nextSpec;
    g_nextSpec = (g_nextSpec + 1) & (SPEC_SLOTS - 1);
    KeptSpecification& s = g_specs[i];
    s.at = nullptr;
    s.channel = {};
    s.form = {};
    if ((error = parseIoSpecification(statement, s.spec)) != 0)
        return nullptr;
    s.plan = planRecord(s.spec, *statement & CODE_MASK);
    if (s.spec.partLength > 0 && s.spec.partLength <= MAX_LINE_CODE) {
        std::memcpy(s.bytes, statement, static_cast<std::size_t>(s.spec.partLength));
        s.at = statement;
        s.epoch = execdetail::g_formEpoch;
        useSlot(i);
    }
    return &s;
}

// The last two statements looked at in line (a READ and a REWRITE of one
// loop take turns).
[[gnu::always_inline]] inline KeptSpecification* specificationOf(const std::uint8_t* statement, int& error)
{
    error = 0;
    KeptSpecification* last = g_lastKept;
    if (keeps(*last, statement))
        return last;
    KeptSpecification* other = g_lastButOne;
    if (keeps(*other, statement)) {
        g_lastButOne = last;
        g_lastKept = other;
        return other;
    }
    return searchSpecification(statement, error);
}

// The statement's work, taken inline by both entries.
[[gnu::always_inline]] inline int runStatement(const std::uint8_t* statement, int code)
{
    int error = 0;
    KeptSpecification* kept = specificationOf(statement, error);
    if (!kept)
        return error;
    const IoSpecification& spec = kept->spec;
    const int listValues = stackDepth() - spec.specValues;
    if (listValues < 0)
        return ERR_RPN_STACK_EMPTY;
    // READ, WRITE, REREAD, REWRITE, DELETE and RESTORE on a channel.
    if (spec.hasChannel && ((execdetail::RECORD_STATEMENT_CODES >> (code & 0x3F)) & 1))
        return recordStatement(*kept, listValues, code);
    switch (code) {
    case ST_PRINT:
        return printStatement(spec, listValues);
    case ST_OPEN:
        return openStatement(spec, listValues);
    case ST_INPUT:
    case ST_LINPUT:
    case ST_RINPUT:
        return inputStatement(spec, listValues, code);
    case ST_CLOSE:
        return closeStatement(spec, listValues);
    case ST_READ:
        if (!spec.hasChannel) {
            std::vector<DictEntry*> targets(static_cast<std::size_t>(listValues));
            for (int i = 0; i < listValues; ++i)
                targets[static_cast<std::size_t>(i)] = stackValue(i);
            int items = 0;
            return readDataStatement(targets.data(), listValues, items);
        }
        break;
    case ST_RESTORE:
        if (!spec.hasChannel) {
            restoreData(spec.restoreLine);
            return 0;
        }
        break;
    case ST_RELEASE:
        return releaseStatement(spec, listValues);
    case ST_DISPLAY:
        if (hasMenuGroup(spec))
            return displayMenuOn(spec, listValues);
        if (spec.hasFields)
            return displayFieldsStatement(spec, listValues);
        break;
    case ST_FORM:
        return 0;
    case ST_RESERVE:
        return ERR_FEATURE_DEPRECATED;
    default:
        break;
    }
    logMessage(3, "I/O statement %d is not available", code);
    return ERR_IO_CONFLICT;
}

} // namespace

namespace {

[[gnu::noinline]] int generalStatement(const std::uint8_t* statement, int code)
{
    g_current = nullptr;
    const int e = runStatement(statement, code);
    setFailureStatus(code, e);
    return e;
}

[[gnu::noinline]] void readFailed(int error) { setFailureStatus(ST_READ, error); }

// The request k keeps, given the statement's listValues values from the
// operand stack and its FORM line (or none).
[[gnu::always_inline]] inline RecordRequest& keptRequest(KeptSpecification& k, int listValues,
                                                          const CountedString* form)
{
    RecordRequest& q = k.nextRequest;
    DictEntry** to = k.list;
    const RpnSlot* from = t.rpn.rpnBase;
    for (int i = 0; i < listValues; ++i)
        to[i] = reinterpret_cast<DictEntry*>(from[i]);
    q.values = to;
    q.valueCount = listValues;
    if (form) {
        q.form = reinterpret_cast<const std::uint8_t*>(form->bytes());
        q.formLength = form->length;
        q.formEpoch = execdetail::g_formEpoch;
    }
    return q;
}

// The READ of the next record k keeps, on the channel its memo holds (with
// form, its FORM line, or none), its list of listValues values (at most
// LIST_ROOM).
[[gnu::noinline]] int nextKeyedRead(KeptSpecification& k, int listValues, const CountedString* form)
{
    ufcb* u = k.channel.channel;
    g_current = u;
    u->ufstatus = 0;
    RecordRequest& q = keptRequest(k, listValues, form);
    int moved = 0;
    const int e = readNextKeyed(*u, q, moved);
    setItemCount(moved);
    if (e)
        readFailed(e);
    return e;
}

// The keyed READ by one key value or the REWRITE of the record read last
// that k keeps, on the channel its memo holds (with form, its FORM line, or
// none), its list of listValues values (at most LIST_ROOM): recordStatement
// for these two without finding the statement's slot, channel and form again.
[[gnu::noinline]] int keyedStatement(KeptSpecification& k, int listValues, const CountedString* form)
{
    const ChannelMemo& m = k.channel;
    ufcb* u = m.channel;
    g_current = u;
    u->ufstatus = 0;
    RecordRequest& q = keptRequest(k, listValues, form);
    int e = 0;
    if (m.keyedRewrite) {
        int moved = 0;
        e = rewriteKeyed(*u, q, moved);
        setItemCount(moved);
    } else {
        const int g = k.plan.positionValue;
        e = takePosition(q, k.spec.valueGroups[static_cast<std::size_t>(g)], stackValue(listValues + g));
        if (e == 0) {
            int moved = 0;
            e = readKeyed(*u, q, m.keyLength, moved);
            setItemCount(moved);
        }
    }
    if (e)
        setFailureStatus(m.keyedRewrite ? ST_REWRITE : ST_READ, e);
    return e;
}

// Slot k keeps this statement, unchanged in this code epoch, as one
// keyedStatement runs.
[[gnu::always_inline]] inline bool runsKeyed(const KeptSpecification& k, const std::uint8_t* statement)
{
    return k.channel.keyedKept && k.at == statement && k.epoch == execdetail::g_formEpoch;
}

// The slot of the two used last that keeps this statement as a keyed READ
// or REWRITE keyedStatement runs, made the slot used last as
// specificationOf makes it; else null.
[[gnu::always_inline]] inline KeptSpecification* keptKeyed(const std::uint8_t* statement)
{
    KeptSpecification* last = g_lastKept;
    if (runsKeyed(*last, statement))
        return last;
    KeptSpecification* other = g_lastButOne;
    if (last->at == statement || !runsKeyed(*other, statement))
        return nullptr;
    g_lastButOne = last;
    g_lastKept = other;
    return other;
}

} // namespace

int runIoStatement(const std::uint8_t* statement, int code) { return runStatement(statement, code); }

int executeIoStatement(const std::uint8_t* statement, int code)
{
    // The statement run last, when it reads the next record on a channel
    // its memo knows: no lookup of its form, channel or options (its code
    // comes from its bytes, which the slot keeps).
    KeptSpecification& k = *g_lastKept;
    if (k.channel.nextKeyed && k.at == statement && k.epoch == execdetail::g_formEpoch) {
        const int listValues = stackDepth() - k.spec.specValues;
        const CountedString* form = k.spec.hasUsing ? keptForm(k.form) : nullptr;
        if (listValues >= 0 && listValues <= KeptSpecification::LIST_ROOM && (form || !k.spec.hasUsing) &&
            channelHolds(k, listValues))
            return nextKeyedRead(k, listValues, form);
    }
    if (KeptSpecification* kk = code == ST_READ || code == ST_REWRITE ? keptKeyed(statement) : nullptr) {
        const int listValues = stackDepth() - kk->spec.specValues;
        const CountedString* form = kk->spec.hasUsing ? keptForm(kk->form) : nullptr;
        if (listValues >= 0 && listValues <= KeptSpecification::LIST_ROOM && (form || !kk->spec.hasUsing) &&
            channelHolds(*kk, listValues))
            return keyedStatement(*kk, listValues, form);
    }
    return generalStatement(statement, code);
}

ufcb* currentIoChannel() { return g_current; }

void installIoStatements()
{
    exec.hooks.ioStatement = executeIoStatement;
    installFieldStatements();
    ChannelCloseHooks hooks = channelCloseHooks();
    hooks.flushPendingOutput = flushBeforeClose;
    setChannelCloseHooks(hooks);
}

} // namespace zq
