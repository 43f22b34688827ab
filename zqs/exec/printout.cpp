/*
 * Runs PRINT and PRINT USING on display channels. A PRINT list arrives as an array of codes plus
 * an array of values; codes that stand for an item take the next value, the others only move the
 * column. Text collects in the channel's output line, and separators decide whether that line goes
 * on, moves to the next zone or is flushed. Errors travel through a shared error variable that
 * stops the loops, and only a list that succeeds reaches finishPrintStatement. PRINT USING hands
 * the formatting to printUsingForm, which writes to the channel through a set of callbacks.
 */
#include "zqs/exec/printout.h"

#include "zqs/exec/numsettings.h"
#include "zqs/files/printout.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"

namespace zq {

namespace {

// The low three bits hold the kind; kinds that pass this test use up one value each.
bool isItem(std::uint16_t code)
{
    const int k = code & 7;
    return k == 0 || k == PRINT_ITEM_TAB;
}

// Appends one scalar; a number gets a blank after it before a semicolon.
void appendScalar(ufcb& u, bool isString, const void* value, bool semicolon, const NumberSettings& numbers,
                  int& error)
{
    if (isString) {
        const auto* s = static_cast<const CountedString*>(value);
        appendOutputText(u, s->bytes(), s->length < 0 ? 0 : s->length, error);
        return;
    }
    // The number's text and the blank that may follow must fit in these 40 bytes together.
    char text[40];
    int n = freeFormNumber(loadNumber(value), text, numbers);
    if (semicolon)
        text[n++] = ' ';
    appendOutputText(u, text, n, error);
}

// Control characters among the bytes (the last one counts).
int controlIn(const CountedString* s, int last)
{
    for (int i = 0; i < s->length; ++i) {
        auto c = static_cast<std::uint8_t>(s->bytes()[i]);
        if (c == 7 || c == 10 || c == 12 || c == 13)
            last = c;
    }
    if (last)
        setLastControlCharacter(last);
    return last;
}

// Prints the elements in storage order, one per zone, with a line break between rows. An array of
// one dimension has a row length of 1, so its elements go on separate lines. The line after the
// last element is left open for the caller's separator to deal with.
int printArray(ufcb& u, DictEntry& a, const NumberSettings& numbers, int& error, int& lastControl)
{
    Storage st = a.getStorage();
    std::int64_t row = 1;
    // The last dimension gives the row length. An upper bound of 3 means 4 elements when arrays
    // start at 0, so breaks fall before elements 4 and 8.
    if (a.dimensions() > 1)
        row = a.curDims[a.dimensions() - 1] + (t.arrayBase == 0 ? 1 : 0);
    // Keeps the modulo below from dividing by zero.
    if (row < 1)
        row = 1;
    for (std::int64_t i = 0; i < st.elementCount; ++i) {
        // At column 1 the line is already fresh, and a flush would add an empty one.
        if (i > 0 && i % row == 0 && outputColumn(u) != 1) {
            flushOutputLine(u, FLUSH_NORMAL, error);
            if (error)
                return error;
        }
        const void* v = st.data + i * st.elementSize;
        if (a.isString())
            lastControl = controlIn(static_cast<const CountedString*>(v), lastControl);
        appendScalar(u, a.isString(), v, false, numbers, error);
        if (!error)
            moveToNextZone(u, error);
        if (error)
            return error;
    }
    return 0;
}

int sinkColumn(void* c) { return outputColumn(*static_cast<ufcb*>(c)); }
void sinkSetColumn(void* c, int column) { setOutputColumn(*static_cast<ufcb*>(c), column < 1 ? 1 : column); }
void sinkAppend(void* c, const char* text, int length, int& error)
{
    appendOutputText(*static_cast<ufcb*>(c), text, length, error);
}
void sinkFlush(void* c, int n, int& error) { flushOutputLine(*static_cast<ufcb*>(c), n, error); }

} // namespace

// Columns and text pass through the LineSink callbacks, so the formatter needs no knowledge of
// ufcb. After a formatting error, processed holds what printUsingForm left in it and the finishing
// step is skipped.
int executePrintUsing(ufcb& u, const std::uint8_t* form, int formLength, DictEntry* const* values, int valueCount,
                      int& processed)
{
    processed = 0;
    if ((u.uftype != FILETYPE_DISPLAY && u.uftype != FILETYPE_WINDOW_DISPLAY) || u.ufaccess == ACCESS_INPUT ||
        !u.ufbuffer || u.ufreclen <= 0)
        return ERR_IO_CONFLICT;
    setLastControlCharacter(0);
    LineSink line{&u, u.ufreclen, sinkColumn, sinkSetColumn, sinkAppend, sinkFlush};
    if (int e = printUsingForm(line, form, formLength, values, valueCount, processed))
        return e;
    return finishPrintStatement(u, 0);
}

// Gives the number of values that executePrint will take for the same codes; separator codes add
// nothing.
int printListValueCount(const std::uint16_t* codes, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += isItem(codes[i]) ? 1 : 0;
    return n;
}

int executePrint(ufcb& u, const std::uint16_t* codes, int codeCount, DictEntry* const* values, int valueCount,
                 int& processed)
{
    processed = 0;
    if ((u.uftype != FILETYPE_DISPLAY && u.uftype != FILETYPE_WINDOW_DISPLAY) || u.ufaccess == ACCESS_INPUT ||
        !u.ufbuffer || u.ufreclen <= 0)
        return ERR_IO_CONFLICT;
    int error = 0;
    int lastControl = 0;
    int next = 0;
    // Every channel, display files too, gets the program's separators: a
    // report in a file reads as it does on the screen, and LINPUT # with VAL
    // reads its numbers back (INPUT # knows the decimal comma).
    const NumberSettings numbers = programNumberSettings();
    setLastControlCharacter(0);
    // An empty list still ends the current line.
    if (codeCount == 0)
        flushOutputLine(u, FLUSH_NORMAL, error);
    for (int i = 0; i < codeCount && !error; ++i) {
        const std::uint16_t code = codes[i];
        const int kind = code & 7;
        const bool comma = (code & PRINT_SEP_COMMA) != 0;
        const bool semicolon = (code & PRINT_SEP_SEMICOLON) != 0;
        if (kind >= 1 && kind <= 6) {
            // Extra separators: each comma is one more zone.
            for (int k = 0; comma && k < kind && !error; ++k)
                moveToNextZone(u, error);
            continue;
        }
        if (next >= valueCount)
            return ERR_RPN_STACK_EMPTY;
        DictEntry* v = values[next++];
        if (kind == PRINT_ITEM_TAB) {
            if (v->isString())
                return ERR_DATA_MAPPING;
            tabToColumn(u, v->numberValue(), error);
        } else if (v->dimensions() > 0) {
            // The return value can be ignored because error is passed by reference and tested
            // below.
            printArray(u, *v, numbers, error, lastControl);
        } else {
            if (v->isString())
                lastControl = controlIn(v->stringValue(), lastControl);
            appendScalar(u, v->isString(), v->valuePointer(), semicolon, numbers, error);
        }
        if (error)
            break;
        // Counts values that were output in full, so on an error in an item it is also the index
        // of that item.
        ++processed;
        // A comma wins if both bits are set. A semicolon alone leaves the column where it is, and
        // no separator ends the line.
        if (comma)
            moveToNextZone(u, error);
        else if (!semicolon)
            flushOutputLine(u, FLUSH_NORMAL, error);
    }
    if (error)
        return error;
    return finishPrintStatement(u, lastControl);
}

} // namespace zq
