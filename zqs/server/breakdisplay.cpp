/*
 * Parses the BREAK and DISPLAY commands, keeps their requests in the current program and compares
 * watched variables with saved copies while it runs. breakDisplayCommand splits the text into a
 * Request, and applyBreakDisplay turns that into a break line, the start flag or a
 * ChangeVariableInformation in the PCB's lists. checkWatches, reached through the hook that
 * installBreakDisplay fills, compares live storage with each copy, reports a difference and only
 * then takes a new copy. That order matters, because the report finds the changed elements by
 * means of the old copy.
 */
#include "zqs/server/breakdisplay.h"

#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/files/channels.h"
#include "zqs/files/open.h"
#include "zqs/files/printout.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/listcmd.h"
#include "zqs/server/trace.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace zq {

namespace {

// A report line is cut to this many bytes.
constexpr int REPORT_LINE_MAX = 239;
constexpr int CONSOLE_CHANNEL = 0;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can have.
std::string upperText(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A watched variable (or one element of an array) with the copy of its
// value taken when it was last reported.
class ChangeVariableInformation : public WatchedVariable {
public:
    bool wholeVariable = true;
    // Kept as typed, so they still count from the program's array base; locate subtracts that base
    // at each lookup.
    std::vector<int> subscripts;
    std::vector<std::uint8_t> saved;
    // Filled for whole variables only. It makes a change from 2 by 3 to 3 by 2 count as a change
    // even when the bytes stay equal.
    std::vector<std::int32_t> savedDims;
    std::int64_t elementSize = 0;
    // Tells a variable without storage from one with a value, so that gaining or losing the value
    // counts as a change.
    bool hadValue = false;
    bool print = false;    // DISPLAY ... PRINT
    int target = -1;       // DISPLAY ... >file: the descriptor

    // Makes the present value the new baseline, so changes made before this call are not reported.
    void refresh(PCB& pc) override { takeSnapshot(pc); }

    // Looks the entry up by number at each call instead of keeping a pointer. A number outside the
    // present dictionary gives null, which locate treats as having no value.
    DictEntry* entry(PCB& pc) const
    {
        if (dictNumber < DICTIONARY_OFFSET || dictNumber >= DICTIONARY_OFFSET + pc.dictcnt ||
            !pc.dictEntryPointer.allocated())
            return nullptr;
        return pc.dictEntryPointer[dictNumber];
    }

    // The watched bytes: the whole value, or the element at the subscripts
    // (counted from the program's base). Empty when there is no value.
    struct Range {
        const std::uint8_t* data = nullptr;
        std::int64_t bytes = 0;
        std::int64_t first = 0; // index of the first watched element
    };
    // Finds the watched bytes in live storage. The pointer is for immediate use; takeSnapshot
    // copies the bytes because the program goes on writing to them.
    Range locate(PCB& pc) const
    {
        Range r;
        DictEntry* e = entry(pc);
        if (!e || e->isFunction())
            return r;
        Storage s = e->getStorage();
        if (!s.data || s.elementCount <= 0)
            return r;
        r.data = reinterpret_cast<const std::uint8_t*>(s.data);
        r.bytes = s.elementSize * s.elementCount;
        if (wholeVariable)
            return r;
        const int dims = e->dimensions();
        // The array may have been given another number of dimensions since the request. A fresh
        // Range is returned because r already covers the whole array here.
        if (static_cast<int>(subscripts.size()) != dims)
            return Range{};
        std::int64_t index = 0;
        for (int i = 0; i < dims; ++i) {
            const int sub = subscripts[i] - pc.arrayBase;
            if (sub < 0 || sub >= e->curDims[i])
                return Range{};
            // Row-major position: in a 3 by 4 array with base 1, the subscripts (2,3) become 1 and
            // 2, and the index goes 0*3+1 = 1, then 1*4+2 = 6.
            index = index * e->curDims[i] + sub;
        }
        r.data += index * s.elementSize;
        r.bytes = s.elementSize;
        r.first = index;
        return r;
    }

    // Empty for a watched element, so new dimensions alone do not count as a change there; the
    // element's bytes or its disappearance do.
    std::vector<std::int32_t> dimsNow(PCB& pc) const
    {
        DictEntry* e = entry(pc);
        if (!e || !wholeVariable)
            return {};
        return std::vector<std::int32_t>(e->curDims, e->curDims + e->dimensions());
    }

    // Call this after reporting, not before: reportVariableChange needs the old bytes and
    // dimensions to tell what changed.
    void takeSnapshot(PCB& pc)
    {
        const Range r = locate(pc);
        hadValue = r.data != nullptr;
        DictEntry* e = entry(pc);
        elementSize = e && hadValue ? e->getStorage().elementSize : 0;
        saved.assign(r.data, r.data + (hadValue ? r.bytes : 0));
        savedDims = dimsNow(pc);
    }

    bool valueUnchanged(PCB& pc) const
    {
        const Range r = locate(pc);
        // The sizes are compared before the bytes, so memcmp cannot read past the end of the saved
        // copy when the variable has grown or shrunk.
        if ((r.data != nullptr) != hadValue || static_cast<std::int64_t>(saved.size()) != (r.data ? r.bytes : 0))
            return false;
        if (r.data && std::memcmp(r.data, saved.data(), saved.size()) != 0)
            return false;
        return dimsNow(pc) == savedDims;
    }

    // The output options are left out, so an OFF request finds the watch whether it writes to the
    // console, the printer or a file.
    bool equals(const ChangeVariableInformation& o) const
    {
        return dictNumber == o.dictNumber && wholeVariable == o.wholeVariable && subscripts == o.subscripts;
    }
};

// Dictionary names carry their length in the first byte and the characters after it, so the text
// starts at name + 1.
std::string variableName(const PCB& pc, int d)
{
    if (!pc.dictNamePointer.contains(d) || !pc.dictNamePointer[d])
        return "?";
    const unsigned char* name = pc.dictNamePointer[d];
    return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// Writes {2,3} as "(2,3)". An empty list gives an empty string rather than a lone parenthesis.
std::string formatSubscripts(const std::vector<int>& subs)
{
    std::string s;
    for (std::size_t i = 0; i < subs.size(); ++i)
        s += (i ? "," : "(") + std::to_string(subs[i]);
    return s.empty() ? s : s + ")";
}

std::string formatValue(const DictEntry& e, const std::uint8_t* p, int room)
{
    if (e.isString()) {
        std::int32_t length = 0;
        std::memcpy(&length, p, sizeof length);
        // A string value is a 4-byte length followed by its characters. The clamp keeps a length
        // that exceeds the element from reading beyond it.
        length = std::clamp<std::int32_t>(length, 0, static_cast<std::int32_t>(e.elementSize()) - 4);
        std::string text(reinterpret_cast<const char*>(p + 4), static_cast<std::size_t>(length));
        // The dots count towards the room: with room for 10, a longer text keeps 7 characters and
        // gets "...". Below 3 only the dots remain.
        if (static_cast<int>(text.size()) > room)
            text = text.substr(0, std::max(0, room - 3)) + "...";
        return text;
    }
    char buf[40];
    // %g shows six significant digits, so 1234567 appears as 1.23457e+06; two different numbers
    // can therefore print alike.
    std::snprintf(buf, sizeof buf, "%g", loadNumber(p));
    return buf;
}

// The subscripts of element index of an entry, counted from the base.
std::vector<int> subscriptsOf(const DictEntry& e, std::int64_t index, int base)
{
    // Reverses the index calculation in locate, last dimension first. Index 6 of a 3 by 4 array
    // with base 1 gives 6%4+1 = 3, then 1%3+1 = 2, hence (2,3).
    std::vector<int> subs(static_cast<std::size_t>(e.dimensions()));
    for (int i = e.dimensions() - 1; i >= 0; --i) {
        // A dimension of zero counts as 1, since the remainder and division below would otherwise
        // divide by zero.
        const int n = e.curDims[i] > 0 ? e.curDims[i] : 1;
        subs[i] = static_cast<int>(index % n) + base;
        index /= n;
    }
    return subs;
}

// Sends one report line to a single destination: the file descriptor if there is one, else the
// printer or the console. DISPLAY lines also go to the log.
void writeWatchText(const ChangeVariableInformation& v, bool display, const std::string& text)
{
    if (display)
        logMessage(12, "%s", text.c_str());
    if (v.target >= 0) {
        const std::string line = text + "\n";
        [[maybe_unused]] ssize_t w = ::write(v.target, line.data(), line.size());
        return;
    }
    const int channel = v.print ? TRACE_PRINTER_CHANNEL : CONSOLE_CHANNEL;
    // The printer channel is opened at the first report that needs it; later reports find it open.
    // If no channel can be had, the line is dropped.
    ufcb* u = findChannel(channel);
    if (!u && v.print && openChannelByString(TRACE_PRINTER_OPEN, channel) == 0)
        u = findChannel(channel);
    if (!u || !u->ufbuffer)
        return;
    int error = 0;
    // Output the program left unfinished on the line is flushed first, so the report starts at the
    // first column.
    if (outputColumn(*u) > 0)
        flushOutputLine(*u, 1, error);
    appendOutputText(*u, text.data(), static_cast<int>(text.size()), error);
    flushOutputLine(*u, 1, error);
}

void reportVariableChange(PCB& pc, const ChangeVariableInformation& v, bool display)
{
    char head[64];
    std::snprintf(head, sizeof head, "line %05i:%02d, ", exec.lineNumber, exec.clauseNumber);
    const std::string header = head + variableName(pc, v.dictNumber) + (v.wholeVariable ? "" : formatSubscripts(v.subscripts));
    DictEntry* e = v.entry(pc);
    const ChangeVariableInformation::Range r = v.locate(pc);
    if (!e || !r.data) {
        writeWatchText(v, display, header + ", value = ");
        return;
    }
    // New dimensions are reported in one line without the element values, since old and new
    // elements no longer correspond by position.
    if (v.wholeVariable && v.dimsNow(pc) != v.savedDims && e->dimensions() > 0) {
        std::vector<int> dims(e->curDims, e->curDims + e->dimensions());
        writeWatchText(v, display, header + " dimensioned to " + formatSubscripts(dims));
        return;
    }
    const std::int64_t size = e->getStorage().elementSize;
    const std::int64_t count = size > 0 ? r.bytes / size : 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* now = r.data + i * size;
        // Elements are skipped only if the copy has the same total size. Otherwise there is no
        // matching old element, and each one is reported.
        if (v.hadValue && static_cast<std::int64_t>(v.saved.size()) == r.bytes &&
            std::memcmp(now, v.saved.data() + i * size, static_cast<std::size_t>(size)) == 0)
            continue;
        std::string text = header;
        if (v.wholeVariable && e->dimensions() > 0)
            text += " at " + formatSubscripts(subscriptsOf(*e, r.first + i, pc.arrayBase));
        text += ", value = ";
        // Only the value is shortened: a text of 30 characters so far leaves it 239 - 30 = 209.
        text += formatValue(*e, now, REPORT_LINE_MAX - static_cast<int>(text.size()));
        writeWatchText(v, display, text);
        // For BREAK the first changed element is enough to explain the stop; DISPLAY goes on to
        // list the others.
        if (!display)
            break;
    }
}

// A variable reference: NAME, MAT NAME, or NAME(s1,s2...) with digits.
int parseVariableReference(PCB& pc, const std::string& text, ChangeVariableInformation& out)
{
    // Arrays are looked up under a name with "MAT " in front. So "a(2,3)" searches for "MAT A"
    // with subscripts 2 and 3, "mat a" for the same entry as a whole, and "a" for the plain
    // variable. The result is written to out only on success.
    std::string ref = text;
    std::string up = upperText(ref);
    if (up.rfind("MAT ", 0) == 0)
        ref = ref.substr(4);
    const std::size_t open = ref.find('(');
    std::string name = ref.substr(0, open);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    std::vector<int> subs;
    if (open != std::string::npos) {
        // The closing parenthesis must be the last character, so anything after it, as in "A(1)B",
        // is refused.
        const std::size_t close = ref.find(')', open);
        if (close == std::string::npos || close + 1 != ref.size())
            return ERR_UNDEFINED_VARIABLE;
        std::string inner = ref.substr(open + 1, close - open - 1);
        std::size_t p = 0;
        while (p < inner.size()) {
            while (p < inner.size() && (inner[p] == ' ' || inner[p] == ','))
                ++p;
            std::size_t q = p;
            while (q < inner.size() && std::isdigit(static_cast<unsigned char>(inner[q])))
                ++q;
            // No digit was found here. At the end of the list that is only trailing blanks or
            // commas; elsewhere it is a sign, a name or an expression, which is not accepted as a
            // subscript.
            if (q == p) {
                if (p < inner.size())
                    return ERR_UNDEFINED_VARIABLE;
                break;
            }
            // Nine digits at most keep std::stoi within the range of int, so it cannot throw.
            if (q - p > 9 || subs.size() == MAX_ARRAY_DIMENSIONS)
                return ERR_UNDEFINED_VARIABLE;
            subs.push_back(std::stoi(inner.substr(p, q - p)));
            p = q;
        }
        if (subs.empty())
            return ERR_UNDEFINED_VARIABLE;
        name = "MAT " + name;
    } else if (up.rfind("MAT ", 0) == 0) {
        name = "MAT " + name;
    }
    name = upperText(name);
    const int d = findDictName(pc, name.c_str(), static_cast<int>(name.size()));
    if (d < DICTIONARY_OFFSET)
        return ERR_UNDEFINED_VARIABLE;
    out.dictNumber = d;
    out.wholeVariable = subs.empty();
    out.subscripts = subs;
    return 0;
}

// A line reference "n" or "label", with ":clause": the line number.
bool parseLinePosition(PCB& pc, const std::string& word, int& number, int& clause)
{
    std::string ref = word;
    clause = 1;
    if (const std::size_t colon = ref.find(':'); colon != std::string::npos) {
        const std::string c = ref.substr(colon + 1);
        ref.resize(colon);
        if (c.empty() || c.size() > 3 || !std::all_of(c.begin(), c.end(), ::isdigit))
            return false;
        clause = std::stoi(c);
        if (clause < 1)
            return false;
    }
    if (ref.empty())
        return false;
    int index = -1;
    if (std::all_of(ref.begin(), ref.end(), ::isdigit)) {
        if (ref.size() > 5)
            return false;
        index = findLineIndex(pc, std::stoi(ref));
    } else {
        index = findLabelLine(pc, upperText(ref));
    }
    if (index < 0)
        return false;
    // The line number is handed back rather than the index, also for a label, so a break set by
    // label stays with the number the label's line had at that moment.
    number = pc.line(index).lineNumber();
    return true;
}

using WatchList = std::vector<std::unique_ptr<WatchedVariable>>;

// Removes the variable equal to v: whether there was one.
bool removeEqual(WatchList& list, const ChangeVariableInformation& v)
{
    // The list holds the base type, hence the cast. The function returns straight after the erase,
    // because the iterator is invalid from then on.
    for (auto it = list.begin(); it != list.end(); ++it) {
        auto* w = dynamic_cast<ChangeVariableInformation*>(it->get());
        if (w && w->equals(v)) {
            if (w->target >= 0)
                closeFileRef(w->target);
            list.erase(it);
            return true;
        }
    }
    return false;
}

// One command's words after parsing. The reference stays text because resolving it needs the
// program's lines and dictionary, which applyBreakDisplay has.
struct Request {
    bool off = false, all = false, print = false, begin = false;
    int target = -1;
    std::string reference;
};

// Carries out a checked request and returns 0 or an error. It relies on breakDisplayCommand having
// made sure that exactly one of reference, ALL and BEGIN was given.
int applyBreakDisplay(PCB& pc, int cls, Request& q)
{
    if (cls == CLASS_BREAK) {
        if (q.begin) {
            pc.stopAtStart = !q.off;
            return 0;
        }
        if (q.all) { // BREAK ALL OFF
            pc.breakLines.clear();
            pc.clearBreakPoints();
            return 0;
        }
        int number = 0, clause = 1;
        // Line positions are tried before variables, so a name that is both a label and a variable
        // sets a break on the line.
        if (parseLinePosition(pc, q.reference, number, clause)) {
            auto& lines = pc.breakLines;
            auto it = std::find_if(lines.begin(), lines.end(), [&](const BreakLine& b) {
                return b.lineNumber == number && b.clauseNumber == clause;
            });
            if (q.off) {
                if (it == lines.end())
                    return ERR_UNDEFINED_VARIABLE;
                lines.erase(it);
            } else if (it != lines.end()) {
                // The position already has a break, so no second one is added; it is only made to
                // last beyond its next hit.
                it->removeAfterHit = false;
            } else {
                lines.insert(lines.begin(), BreakLine{number, clause, false});
            }
            return 0;
        }
        auto v = std::make_unique<ChangeVariableInformation>();
        if (int e = parseVariableReference(pc, q.reference, *v); e != 0)
            return e;
        if (q.off)
            return removeEqual(pc.breakVariables, *v) ? 0 : ERR_UNDEFINED_VARIABLE;
        // Repeating a BREAK on a watched variable changes nothing: the existing watch keeps its
        // copy, and a change not yet noticed is still found.
        for (const auto& w : pc.breakVariables)
            if (auto* c = dynamic_cast<ChangeVariableInformation*>(w.get()); c && c->equals(*v))
                return 0;
        // The copy is taken before the watch joins the list, so the first check compares with the
        // value at the time of the request.
        v->takeSnapshot(pc);
        pc.breakVariables.insert(pc.breakVariables.begin(), std::move(v));
        return 0;
    }
    if (q.all) {
        // Targets of the old watches are closed, except one equal to this request's own target,
        // which the watches created below write to.
        for (auto& w : pc.displayVariables)
            if (auto* c = dynamic_cast<ChangeVariableInformation*>(w.get()); c && c->target >= 0 && c->target != q.target)
                closeFileRef(c->target);
        pc.displayVariables.clear();
        if (q.off)
            return 0;
        for (int d = DICTIONARY_OFFSET; d < DICTIONARY_OFFSET + pc.dictcnt; ++d) {
            DictEntry* e = pc.dictEntryPointer[d];
            // Only variables in the dictionary at this moment get a watch; entries added to it
            // later are not picked up.
            if (!e || e->m_stackDict || e->isFunction() || e->isLiteral())
                continue;
            auto v = std::make_unique<ChangeVariableInformation>();
            v->dictNumber = d;
            v->print = q.print;
            v->target = q.target;
            v->takeSnapshot(pc);
            pc.displayVariables.insert(pc.displayVariables.begin(), std::move(v));
        }
        return 0;
    }
    auto v = std::make_unique<ChangeVariableInformation>();
    if (int e = parseVariableReference(pc, q.reference, *v); e != 0)
        return e;
    // An equal watch is removed even without OFF, so a repeated DISPLAY replaces the old one and
    // can change its destination.
    const bool removed = removeEqual(pc.displayVariables, *v);
    if (q.off)
        return removed ? 0 : ERR_UNDEFINED_VARIABLE;
    DictEntry* e = v->entry(pc);
    if (!e || e->m_stackDict || e->isFunction())
        return ERR_UNDEFINED_VARIABLE;
    v->print = q.print;
    v->target = q.target;
    v->takeSnapshot(pc);
    pc.displayVariables.insert(pc.displayVariables.begin(), std::move(v));
    return 0;
}

} // namespace

// Reads the words in any order, then checks that they fit together before anything in the program
// is changed. On success an opened target belongs to the watches; on failure it is closed here.
int breakDisplayCommand(int cls, const std::string& text, int& errorPos)
{
    Request q;
    bool haveReference = false, haveTarget = false;
    std::size_t p = 0;
    auto fail = [&](int e, std::size_t at) {
        errorPos = static_cast<int>(at);
        if (q.target >= 0)
            closeFileRef(q.target);
        return e;
    };
    while (p < text.size()) {
        while (p < text.size() && text[p] == ' ')
            ++p;
        if (p >= text.size())
            break;
        const std::size_t start = p;
        if (text[p] == '>') {
            if (cls != CLASS_DISPLAY || haveTarget || q.print)
                return fail(ERR_SYNTAX, start);
            int consumed = 0, handle = -1;
            if (int e = openFileRefByName(text.c_str() + p, consumed, handle); e != 0)
                return fail(e < 0 ? -e : e, start);
            // Stored in the request at once, so that fail closes the descriptor if a later word
            // turns out to be wrong.
            q.target = handle;
            haveTarget = true;
            p += static_cast<std::size_t>(consumed);
            continue;
        }
        // A reference runs to the next blank outside parentheses ("MAT X"
        // takes the next word with it).
        int depth = 0;
        // Counting parentheses keeps "A(1, 2)" together as one word despite the blank inside.
        while (p < text.size() && (depth > 0 || text[p] != ' ')) {
            depth += text[p] == '(' ? 1 : text[p] == ')' ? -1 : 0;
            ++p;
        }
        std::string word = text.substr(start, p - start);
        const std::string up = upperText(word);
        if (up == "OFF")
            q.off = true;
        else if (up == "ALL")
            q.all = true;
        else if (up == "PRINT") {
            if (cls != CLASS_DISPLAY || q.print || haveTarget)
                return fail(ERR_SYNTAX, start);
            q.print = true;
        } else if (up == "BEGIN") {
            if (cls != CLASS_BREAK)
                return fail(ERR_SYNTAX, start);
            q.begin = true;
        } else if (up == "-P") {
            // Requests on other loaded programs are not kept here.
            return fail(ERR_UNIDENTIFIED, start);
        } else {
            if (haveReference)
                return fail(ERR_SYNTAX, start);
            if (up == "MAT") {
                while (p < text.size() && text[p] == ' ')
                    ++p;
                const std::size_t nameStart = p;
                while (p < text.size() && text[p] != ' ')
                    ++p;
                word = "MAT " + text.substr(nameStart, p - nameStart);
            }
            if (word.size() > BREAK_REFERENCE_MAX)
                return fail(ERR_SYNTAX, start);
            q.reference = word;
            haveReference = true;
        }
    }
    // Exactly one subject is allowed, so "X ALL" is refused, as is an empty request. BREAK takes
    // ALL only with OFF, and OFF cannot be combined with an output destination.
    const int given = (haveReference ? 1 : 0) + (q.all ? 1 : 0) + (q.begin ? 1 : 0);
    if (given != 1 || (cls == CLASS_BREAK && q.all && !q.off) || (q.off && (q.print || haveTarget)))
        return fail(ERR_SYNTAX, 0);
    PCB* pc = t.curpcb;
    if (!pc)
        return fail(ERR_UNDEFINED_VARIABLE, 0);
    if (int e = applyBreakDisplay(*pc, cls, q); e != 0)
        return fail(e, 0);
    return 0;
}

// Handles at most one changed BREAK variable per call, but all changed DISPLAY variables. Further
// BREAK variables keep their old copies, so their changes are found at a later check.
bool checkWatches(int lineIndex, int clauseOffset)
{
    (void)clauseOffset;
    PCB* pc = t.curpcb;
    if (!pc)
        return false;
    bool hit = false;
    for (auto& w : pc->breakVariables) {
        auto* v = dynamic_cast<ChangeVariableInformation*>(w.get());
        if (!v || v->valueUnchanged(*pc))
            continue;
        // With a debugger connected, the notification replaces the console report.
        if (exec.hooks.debuggerConnected && exec.hooks.debuggerConnected()) {
            if (exec.hooks.debuggerNotify)
                exec.hooks.debuggerNotify(DEBUG_VARIABLE_BREAK, variableName(*pc, v->dictNumber).c_str());
            logMessage(5, "ZQ - DEBUG_VARIABLE_BREAK");
        } else {
            reportVariableChange(*pc, *v, false);
        }
        // Without a new copy the same change would be found again at the next check and stop the
        // program each time.
        v->takeSnapshot(*pc);
        hit = true;
        break;
    }
    // Runs even after a BREAK hit, so a DISPLAY of the same change is not held back by the stop.
    for (auto& w : pc->displayVariables) {
        auto* v = dynamic_cast<ChangeVariableInformation*>(w.get());
        if (!v || v->valueUnchanged(*pc))
            continue;
        reportVariableChange(*pc, *v, true);
        v->takeSnapshot(*pc);
    }
    // The index is checked before the line is read, as it may lie outside the program. Lines
    // numbered 0 are not traced, and the offset test below prints a line once, before its first
    // clause, rather than at each clause.
    const bool numbered = lineIndex >= 0 && lineIndex < pc->m_lineCount && pc->line(lineIndex).lineNumber() != 0;
    if ((exec.traceWord & TRACE_SOURCE) && !(exec.traceWord & TRACE_BREAK_PENDING) && numbered && clauseOffset == 0)
        printTracedSource(lineIndex);
    return hit;
}

void installBreakDisplay() { exec.hooks.checkBreaks = checkWatches; }

} // namespace zq
