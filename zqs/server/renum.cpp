/*
 * Rewrites the stored source of the current program so that a range of lines gets new numbers or
 * number references become labels, and sets the numbering that the prompt offers. The arguments
 * are parsed first, then the line chain is flattened into a vector of entry indexes shared by the
 * later steps. Range tests, new records, a trial listing and memory blocks are finished before the
 * first block is installed. After that come the new numbers, the rebuilt links and the flags that
 * ask for another check.
 */
#include "zqs/server/renum.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/server/cmdmode.h"
#include "zqs/server/listcmd.h"
#include "zqs/server/proccmds.h"
#include "zqs/shared/errnums.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace zq {

namespace {

constexpr int MAX_LINE_NUMBER = 99999;
// One above the highest number, so it serves both as the result for a number over the limit and as
// the upper neighbour of a range that ends the program.
constexpr int NO_LINE_AFTER = 100000;

std::string upperCopy(std::string s)
{
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct RenumRequest {
    bool labelsOnly = false;
    int bounds[2] = {0, MAX_LINE_NUMBER};
    int boundCount = 0;
    int start = 10;
    int increment = 10;
    int numberCount = 0;
};

// Digits from pos: the value (capped above 99999 at 100000) and pos past them.
int readNumber(const std::string& a, int& pos)
{
    long value = 0;
    while (pos < static_cast<int>(a.size()) && isDigit(a[pos])) {
        // Once the value passes the limit, further digits are skipped but not added, so a long
        // digit string cannot overflow and pos still ends past the word.
        if (value <= MAX_LINE_NUMBER)
            value = value * 10 + (a[pos] - '0');
        ++pos;
    }
    return value > MAX_LINE_NUMBER ? NO_LINE_AFTER : static_cast<int>(value);
}

// Bounds and plain numbers may come in either order: "-50-90 200 5" gives bounds 50 and 90, start
// 200 and increment 5. errorPos is cleared on success, so errors the caller finds later carry
// position 0.
int parseRenum(const std::string& a, RenumRequest& r, int& errorPos)
{
    const int size = static_cast<int>(a.size());
    int pos = 0;
    bool anyNumber = false;
    while (pos < size) {
        if (a[pos] == ' ' || a[pos] == ',') {
            ++pos;
            continue;
        }
        const int start = pos;
        errorPos = start;
        if (std::isalpha(static_cast<unsigned char>(a[pos]))) {
            int end = pos;
            while (end < size && a[end] != ' ' && a[end] != ',')
                ++end;
            // LABELS_ONLY must stand alone: it is refused after a number or a bound, and a second
            // time.
            if (upperCopy(a.substr(pos, end - pos)) != "LABELS_ONLY" || anyNumber || r.labelsOnly)
                return ERR_SYNTAX;
            r.labelsOnly = true;
            pos = end;
            continue;
        }
        if (r.labelsOnly)
            return ERR_SYNTAX;
        anyNumber = true;
        if (a[pos] == '-') {
            // "-first", "-first-last", "-first -last".
            while (pos < size && a[pos] == '-') {
                ++pos;
                if (pos >= size || !isDigit(a[pos]))
                    return ERR_SYNTAX;
                // A third bound is a range error, not a syntax error. Bounds of 0 or the capped
                // 100000 pass here and are compared with the real lines later.
                if (r.boundCount == 2)
                    return ERR_REVERSED_RANGE;
                r.bounds[r.boundCount++] = readNumber(a, pos);
            }
            if (pos < size && a[pos] != ' ' && a[pos] != ',')
                return ERR_SYNTAX;
            continue;
        }
        if (isDigit(a[pos])) {
            const int value = readNumber(a, pos);
            if (pos < size && a[pos] != ' ' && a[pos] != ',')
                return ERR_SYNTAX;
            if (r.numberCount == 2)
                return ERR_SYNTAX;
            // Zero is refused for the increment too, since it would give several lines the same
            // number.
            if (value < 1 || value > MAX_LINE_NUMBER)
                return ERR_RENUM_RANGE;
            (r.numberCount == 0 ? r.start : r.increment) = value;
            ++r.numberCount;
            continue;
        }
        return ERR_SYNTAX;
    }
    errorPos = 0;
    return 0;
}

// The program's lines in list order.
std::vector<int> lineOrder(const PCB& pc)
{
    std::vector<int> order;
    int steps = 0;
    // The step count stops the walk after m_lineCount entries even if the links form a loop.
    for (int i = firstLineIndex(pc); i >= 0 && ++steps <= pc.m_lineCount; i = pc.lineptr[i].nextLine) {
        if (isProgramLine(pc.lineptr[i]))
            order.push_back(i);
        if (pc.lineptr[i].nextLine < 0)
            break;
    }
    return order;
}

// Whether a name is taken in the program's dictionary (a variable, a
// function or a label), compared without case.
bool nameTaken(const PCB& pc, const std::string& name, const std::set<std::string>& labels)
{
    // The set is searched as it stands, so name must already be in upper case, as must the labels
    // put in the set.
    if (labels.count(name))
        return true;
    for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt && pc.dictNamePointer.contains(n); ++n) {
        const unsigned char* rec = pc.dictNamePointer[n];
        if (rec && rec[0] == name.size() &&
            upperCopy(std::string(reinterpret_cast<const char*>(rec + 1), rec[0])) == name)
            return true;
    }
    return false;
}

// The line-number references of a stored record: the numbers they name.
template <class Visit>
void forEachItem(const char* record, int bytes, Visit visit)
{
    // Visits every item, not just the references, so that a caller can copy a record item by item;
    // visitors pick by kind. The walk ends at a zero byte or at the record's end.
    const auto* p = reinterpret_cast<const unsigned char*>(record) + SOURCE_HEADER_LENGTH;
    const auto* end = reinterpret_cast<const unsigned char*>(record) + bytes;
    while (p < end && *p != 0) {
        const unsigned char b = *p;
        if (b == SRC_STATEMENT || b == SRC_KEYWORD || b == SRC_INDENT) {
            // The code and its operand byte are taken together, so an operand of zero is not
            // mistaken for the terminator.
            const int n = p + 2 <= end ? 2 : static_cast<int>(end - p);
            visit(b, p, n);
            p += n;
        } else if (b >= SRC_LINE_NUMBER && b <= SRC_REMARK) {
            // The second byte is the text length: a length of 3 makes an item of 5 bytes. An item
            // running past the record is cut at its end.
            int n = p + 1 < end ? 2 + p[1] : static_cast<int>(end - p);
            if (p + n > end)
                n = static_cast<int>(end - p);
            visit(b, p, n);
            p += n;
        } else {
            visit(b, p, 1);
            ++p;
        }
    }
}

int referencedNumber(const unsigned char* item, int n)
{
    int value = 0;
    for (int i = 2; i < n; ++i)
        value = value * 10 + (isDigit(static_cast<char>(item[i])) ? item[i] - '0' : 0);
    return value;
}

std::string padToEven(const std::string& record)
{
    // The added zero comes after the terminator, where forEachItem has already stopped.
    std::string r = record;
    if (r.size() % 2 != 0)
        r.push_back('\0');
    return r;
}

} // namespace

int renumberProgram(const std::string& args, int& errorPos)
{
    errorPos = 0;
    RenumRequest r;
    if (int e = parseRenum(args, r, errorPos); e != 0)
        return e;
    PCB* pc = t.curpcb;
    if (!pc || firstLineIndex(*pc) < 0)
        return ERR_NO_PROGRAM_LINES;
    if (currentRunMode() == 2)
        return ERR_PROGRAM_ACTIVE;
    if (r.boundCount == 2 && r.bounds[1] < r.bounds[0])
        return ERR_REVERSED_RANGE;

    // Holds indexes into the line table, not line numbers. number(k) reads the live entry, so it
    // gives old numbers until the loop near the end writes the new ones.
    std::vector<int> order = lineOrder(*pc);
    auto number = [&](int k) { return pc->line(order[k]).lineNumber(); };
    const int count = static_cast<int>(order.size());
    int first = 0;
    while (first < count && number(first) < r.bounds[0])
        ++first;
    if (first == count)
        return ERR_RENUM_RANGE;
    int last = first;
    const int high = r.boundCount == 2 ? r.bounds[1] : MAX_LINE_NUMBER;
    while (last + 1 < count && number(last + 1) <= high)
        ++last;
    if (number(last) > high)
        return ERR_REVERSED_RANGE;
    const long lines = last - first + 1;
    const long newLast = r.start + (lines - 1) * r.increment;

    // Where the range goes: it stays, or moves to where its first number
    // belongs among the other lines.
    int place = -1; // index in `order` (without the range) before which it goes
    if (!r.labelsOnly) {
        if (newLast > MAX_LINE_NUMBER)
            return ERR_RENUM_RANGE;
        const int before = first > 0 ? number(first - 1) : 0;
        const int after = last + 1 < count ? number(last + 1) : NO_LINE_AFTER;
        // The range can stay where it is if its first new number fits between its neighbours; then
        // its last must also stay below the next line.
        if (before < r.start && r.start < after) {
            if (newLast >= after)
                return ERR_RENUM_RANGE;
        } else {
            std::vector<int> rest;
            for (int k = 0; k < count; ++k)
                if (k < first || k > last)
                    rest.push_back(number(k));
            place = 0;
            while (place < static_cast<int>(rest.size()) && rest[place] < r.start)
                ++place;
            if (place < static_cast<int>(rest.size()) && (rest[place] == r.start || newLast >= rest[place]))
                return ERR_RENUM_RANGE;
        }
    }

    // A program with errors is not renumbered. An interrupted check ends the command with 0 before
    // any number changes.
    if (!(pc->flags[0] & PCB0_FULLY_CHECKED)) {
        CheckReport report;
        const int c = checkProgramLines(*pc, CheckOptions{}, &report);
        if (c == CHECK_INTERRUPTED)
            return 0;
        if (c < 0)
            return -c;
        if (report.error != 0)
            return report.error;
    }

    // Old number -> new number of the lines of the range.
    std::map<int, int> renumbered;
    if (!r.labelsOnly)
        for (int k = first; k <= last; ++k)
            renumbered[number(k)] = r.start + (k - first) * r.increment;

    // LABELS_ONLY: a label for every line a number reference names.
    std::map<int, std::string> labelOf; // by line number
    if (r.labelsOnly) {
        std::set<std::string> taken;
        std::map<int, int> indexOf;
        // Existing labels are collected in a pass of their own, so a generated name cannot clash
        // with a label further down the program.
        for (int k = 0; k < count; ++k) {
            indexOf[number(k)] = order[k];
            const std::string own = lineLabel(pc->line(order[k]));
            if (!own.empty())
                taken.insert(upperCopy(own));
        }
        for (int k = 0; k < count; ++k) {
            const LineEntry& le = pc->line(order[k]);
            std::uint16_t bytes = 0;
            // The two bytes before the source hold a length that includes themselves, hence bytes
            // - 2 for the record.
            std::memcpy(&bytes, le.lineSourcePointer - 2, 2);
            forEachItem(le.lineSourcePointer, bytes - 2, [&](unsigned char kind, const unsigned char* item, int n) {
                if (kind != SRC_LINE_NUMBER)
                    return;
                const int target = referencedNumber(item, n);
                // A number that names no line gets no label, and its reference stays a number.
                if (labelOf.count(target) || !indexOf.count(target))
                    return;
                std::string own = lineLabel(pc->line(indexOf[target]));
                if (!own.empty()) {
                    labelOf[target] = own;
                    return;
                }
                std::string name = "L" + std::to_string(target);
                char suffix[16];
                for (unsigned counter = 0; nameTaken(*pc, name, taken); ++counter) {
                    std::snprintf(suffix, sizeof suffix, "X%X", counter);
                    name = "L" + std::to_string(target) + suffix;
                }
                taken.insert(name);
                labelOf[target] = name;
            });
        }
    }

    // The new source of every line, checked by listing it before anything
    // changes.
    std::vector<std::string> records(count);
    for (int k = 0; k < count; ++k) {
        // The attention key ends RENUM quietly; nothing has changed yet.
        if (interruptedByKey())
            return 0;
        const LineEntry& le = pc->line(order[k]);
        std::uint16_t bytes = 0;
        std::memcpy(&bytes, le.lineSourcePointer - 2, 2);
        const int oldNumber = number(k);
        const int newNumber = renumbered.count(oldNumber) ? renumbered[oldNumber] : oldNumber;
        char head[8];
        std::snprintf(head, sizeof head, "%05i", newNumber);
        std::string rec(1, '\0');
        rec += head;
        const auto* items = reinterpret_cast<const unsigned char*>(le.lineSourcePointer) + SOURCE_HEADER_LENGTH;
        // A referenced line that already begins with a label keeps it, so no second one is put in
        // front.
        if (r.labelsOnly && labelOf.count(oldNumber) && items[0] != SRC_LABEL) {
            const std::string& label = labelOf[oldNumber];
            rec.push_back(static_cast<char>(SRC_LABEL));
            rec.push_back(static_cast<char>(label.size()));
            rec += label;
            rec += ' ';
        }
        forEachItem(le.lineSourcePointer, bytes - 2, [&](unsigned char kind, const unsigned char* item, int n) {
            if (kind != SRC_LINE_NUMBER) {
                rec.append(reinterpret_cast<const char*>(item), n);
                return;
            }
            const int target = referencedNumber(item, n);
            std::string text;
            if (r.labelsOnly && labelOf.count(target)) {
                rec.push_back(static_cast<char>(SRC_LABEL));
                text = labelOf[target];
            } else {
                rec.push_back(static_cast<char>(SRC_LINE_NUMBER));
                // A target outside the range keeps its digits exactly as stored, leading zeros
                // included.
                text = renumbered.count(target) ? std::to_string(renumbered[target])
                                                : std::string(reinterpret_cast<const char*>(item + 2), n - 2);
            }
            rec.push_back(static_cast<char>(text.size()));
            rec += text;
        });
        rec.push_back('\0');
        rec = padToEven(rec);
        // The two extra bytes are the length prefix, which must itself fit in 16 bits.
        if (rec.size() + 2 > 0xFFFF)
            return ERR_LINE_TOO_LONG;
        char listed[LIST_LINE_BUFFER];
        const int n = formatProgramLine(rec.data(), static_cast<int>(rec.size()), newNumber, listed, sizeof listed);
        if (n < 0) {
            char where[16];
            std::snprintf(where, sizeof where, "%05i:%02i", oldNumber % 100000, 1);
            // The message shows the old number, because the program still has it at this point.
            updateStatusLineField(SL_LINE, t.defaultAttributes, where);
            return -n;
        }
        int rows = 1;
        // A newline in the last two characters is not counted, so a listing with one earlier
        // newline takes 2 rows. The count replaces the zero placed at the head of the record and
        // is held to one byte.
        for (int i = 0; i + 2 < n; ++i)
            if (listed[i] == '\n')
                ++rows;
        rec[0] = static_cast<char>(rows > 255 ? 255 : rows);
        records[k] = std::move(rec);
    }

    // Every new block first, so that running out of memory changes nothing.
    std::vector<unsigned char*> blocks(count, nullptr);
    for (int k = 0; k < count; ++k) {
        blocks[k] = buildLineBlock(pc->line(order[k]), records[k]);
        if (!blocks[k]) {
            // Entries not yet built are null, which free accepts.
            for (unsigned char* b : blocks)
                std::free(b);
            return ERR_OUT_OF_MEMORY;
        }
    }
    for (int k = 0; k < count; ++k)
        installLineBlock(*pc, order[k], blocks[k]);
    // LABELS_ONLY leaves every number as it is.
    for (int k = first; k <= last && !r.labelsOnly; ++k) {
        LineEntry& le = pc->line(order[k]);
        // The number lies in the low 24 bits; the flags in the top 8 are kept.
        le.numberAndFlags = (le.numberAndFlags & 0xFF000000u) |
                            static_cast<std::uint32_t>(r.start + (k - first) * r.increment);
    }
    if (place >= 0) {
        std::vector<int> moved(order.begin() + first, order.begin() + last + 1);
        // place was counted without the range, so the range must be erased before it is inserted
        // there.
        order.erase(order.begin() + first, order.begin() + last + 1);
        order.insert(order.begin() + place, moved.begin(), moved.end());
    }
    // A move changes the links, not the slots: entries stay at their indexes in the table.
    for (int k = 0; k < count; ++k)
        pc->line(order[k]).nextLine = k + 1 < count ? static_cast<std::int16_t>(order[k + 1]) : NEXT_END;
    pc->lastLineIndex = order.back();
    // References are looked up again at the next check (labels may be new).
    pc->flags[0] |= PCB0_LABELS | PCB0_LINES_CHANGED;
    // With this flag clear, the next RENUM runs the check again before it starts.
    pc->flags[0] &= static_cast<std::uint8_t>(~PCB0_FULLY_CHECKED);
    return 0;
}

// A missing or zero value becomes 10, so "0 5" starts at 10 in steps of 5. A third number or one
// above 99999 is a syntax error at that word.
int autoCommand(const std::string& args, int& errorPos)
{
    errorPos = 0;
    int values[2] = {0, 0};
    int count = 0;
    const int size = static_cast<int>(args.size());
    int pos = 0;
    while (pos < size) {
        if (args[pos] == ' ' || args[pos] == ',') {
            ++pos;
            continue;
        }
        errorPos = pos;
        if (!isDigit(args[pos]) || count == 2)
            return ERR_SYNTAX;
        values[count] = readNumber(args, pos);
        if (values[count] > MAX_LINE_NUMBER || (pos < size && args[pos] != ' ' && args[pos] != ','))
            return ERR_SYNTAX;
        ++count;
    }
    errorPos = 0;
    setAutoNumbering(values[0] == 0 ? 10 : values[0], values[1] == 0 ? 10 : values[1]);
    return 0;
}

} // namespace zq
