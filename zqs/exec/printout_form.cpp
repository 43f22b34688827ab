// PRINT USING: values written through the items of a compiled FORM.
#include "zqs/compiler/form.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/formwalk.h"
#include "zqs/exec/numsettings.h"
#include "zqs/exec/printout.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zq {

namespace {

constexpr int FORM_END_CODE = 31;

// The kinds that numberToField formats. PIC, G, GF and GZ also accept a string and print it as
// text, while dataItem refuses one for N, NZ and ZD.
bool isNumericKind(int code)
{
    return code == FORM_PIC || code == FORM_G || code == FORM_GF || code == FORM_GZ || code == FORM_N ||
           code == FORM_NZ || code == FORM_ZD;
}

int fieldWidth(const FormItem& item) { return item.code == FORM_PIC ? item.length : item.length; }

// Carries out an item that takes no value. The count is a column for POS, a distance for X, the
// flush argument for SKIP and a repeat for a literal. Below 1 it becomes 1 for POS and literals; a
// negative one becomes 0 for X and SKIP.
int positionItem(const LineSink& line, const FormItem& item, int count, int& error)
{
    switch (item.code) {
    case FORM_POS:
        line.setColumn(line.channel, count < 1 ? 1 : count);
        return 0;
    case FORM_X:
        line.setColumn(line.channel, line.column(line.channel) + (count < 0 ? 0 : count));
        return 0;
    case FORM_SKIP:
        line.flush(line.channel, count < 0 ? 0 : count, error);
        return error;
    default: {
        int col = line.column(line.channel);
        // width + 1 is the column just past the line. With a width of 80, six bytes from column 75
        // give 81 and stay, while seven give 82 and go to a new line. Column 1 is exempt, as a
        // flush there would gain no room. The test is made once, ahead of the first copy.
        if (col != 1 && col + item.length > line.width + 1) {
            line.flush(line.channel, -1, error);
            if (error)
                return error;
        }
        for (int k = 0; k < (count < 1 ? 1 : count) && !error; ++k)
            line.append(line.channel, item.text, item.length, error);
        return error;
    }
    }
}

// A string in a field of width bytes (0 or less: the string's length),
// blank-padded, appended without a copy.
int appendStringField(const LineSink& line, std::string_view text, int width)
{
    if (width <= 0)
        width = static_cast<int>(text.size());
    // Too long a string is error 58 before anything is appended, or is cut to the field when
    // overflow is ignored.
    if (static_cast<int>(text.size()) > width) {
        if (!isSoflowIgnored())
            return ERR_STRING_OVERFLOW_58;
        text = text.substr(0, static_cast<std::size_t>(width));
    }
    int error = 0;
    if (!text.empty())
        line.append(line.channel, text.data(), static_cast<int>(text.size()), error);
    static constexpr char BLANKS[] = "                                ";
    constexpr int BLANK_RUN = static_cast<int>(sizeof BLANKS) - 1;
    // Padding goes out in runs of at most BLANK_RUN, so a wide field needs no buffer of its own;
    // min shortens the last run.
    for (int left = width - static_cast<int>(text.size()); left > 0 && !error; left -= BLANK_RUN)
        line.append(line.channel, BLANKS, std::min(left, BLANK_RUN), error);
    return error;
}

// A string centred or right-justified (CC, CR) in its field.
int appendJustifiedField(const LineSink& line, const FormItem& item, std::string_view text)
{
    int width = fieldWidth(item);
    // Without a width the text sets it, and an empty string still takes one column.
    if (width < 1)
        width = static_cast<int>(text.size()) > 0 ? static_cast<int>(text.size()) : 1;
    // There is no wrap here, because printUsingForm has already wrapped by the item's width. What
    // still does not fit is a field wider than the line, or one whose width came from its text.
    if (line.column(line.channel) + width > line.width + 1)
        return ERR_WRITE_BEYOND_RECORD;
    std::string field(static_cast<std::size_t>(width), ' ');
    if (int e = justifyIntoField(item.code, field.data(), width, text, isSoflowIgnored()))
        return e == ERR_STRING_OVERFLOW_58 || e == ERR_STRING_OVERFLOW ? ERR_STRING_OVERFLOW_58 : e;
    int error = 0;
    line.append(line.channel, field.data(), width, error);
    return error;
}

// A number in its field, formatted on the stack.
int appendNumberField(const LineSink& line, const FormItem& item, const void* value)
{
    const int width = fieldWidth(item);
    // These limits protect the stack buffer: a width outside 1 to MAX_NUMERIC_FIELD has to leave
    // before the memset.
    if (width < 1 || width > MAX_NUMERIC_FIELD)
        return ERR_DATA_MAPPING;
    char number[MAX_NUMERIC_FIELD];
    std::memset(number, ' ', static_cast<std::size_t>(width));
    NumberSettings ns = programNumberSettings();
    ns.s36Mode = configSettings().s36Mode != 0;
    std::string_view picture = item.code == FORM_PIC && item.text
                                   ? std::string_view(item.text, static_cast<std::size_t>(item.length))
                                   : std::string_view();
    const int n = numberToField(item.code, number, loadNumber(value), item.decimals, width, picture, ns,
                                BYTE_ORDER_NATIVE);
    // The result is the length to append, so zero, a negative value or more than the field holds
    // is refused before the line is touched.
    if (n <= 0 || n > width)
        return ERR_DATA_MAPPING;
    int error = 0;
    line.append(line.channel, number, n, error);
    return error;
}

// One value through a data item.
int dataItem(const LineSink& line, const FormItem& item, bool isString, const void* value)
{
    if (item.code == FORM_C || item.code == FORM_V || item.code == FORM_CC || item.code == FORM_CR) {
        if (!isString)
            return ERR_DATA_MAPPING;
        const std::string_view text = static_cast<const CountedString*>(value)->view();
        return item.code == FORM_CC || item.code == FORM_CR ? appendJustifiedField(line, item, text)
                                                            : appendStringField(line, text, fieldWidth(item));
    }
    if (isNumericKind(item.code)) {
        if (!isString)
            return appendNumberField(line, item, value);
        if (item.code == FORM_N || item.code == FORM_NZ || item.code == FORM_ZD)
            return ERR_DATA_MAPPING;
        return appendStringField(line, static_cast<const CountedString*>(value)->view(), fieldWidth(item));
    }
    return item.code == FORM_END_CODE ? ERR_FORM_END : ERR_FORM_ITEM;
}

} // namespace

// Each value takes the next data item, an array one for each element, and the form starts over
// when it runs out: with two data items, five values wrap twice and the fifth lands on the first
// item. On an error nothing already appended is taken back, and processed tells how many values
// got through.
int printUsingForm(const LineSink& line, const std::uint8_t* form, int formLength, DictEntry* const* values,
                   int valueCount, int& processed)
{
    processed = 0;
    FormWalker w;
    if (int e = w.start(form, formLength))
        return e;
    FormItem item;
    int count = 0;
    bool lastWasSkip = false;
    int error = 0;
    int sinceWrap = 0;
    for (int v = 0; v < valueCount; ++v) {
        DictEntry* e = values[v];
        // A scalar is handled as an array of one element; its stride of 0 does no harm, since k
        // stays 0. An array without elements takes no item.
        Storage st = e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        for (std::int64_t k = 0; k < st.elementCount; ++k) {
            // Items up to the next one that takes a value.
            for (;;) {
                int r = w.next(item, count);
                if (r == 1) {
                    // A pass that placed no value would repeat forever, so it ends with an error.
                    // Its literals and skips have been carried out by then.
                    if (sinceWrap == 0)
                        return ERR_FORM_ITEM; // a form without data items
                    sinceWrap = 0;
                    continue;
                }
                if (r)
                    return r;
                if (isFormPositionItem(item.code)) {
                    if (positionItem(line, item, count, error))
                        return error;
                    lastWasSkip = item.code == FORM_SKIP;
                    continue;
                }
                break;
            }
            int col = line.column(line.channel);
            int width = fieldWidth(item);
            // The field moves whole to a new line when it would pass the end. An item of width 0
            // adds nothing here, so the length of its text is not considered.
            if (col != 1 && col + width > line.width + 1) {
                line.flush(line.channel, -1, error);
                if (error)
                    return error;
            }
            if (int e2 = dataItem(line, item, e->isString(), st.data + k * st.elementSize))
                return e2;
            ++sinceWrap;
            ++processed;
            lastWasSkip = false;
        }
    }
    // Trailing positions, skips and literals still apply.
    for (;;) {
        int r = w.next(item, count);
        // The end of the pass stops this walk as well, so the form does not start over without a
        // value to print.
        if (r != 0 || !isFormPositionItem(item.code))
            break;
        if (positionItem(line, item, count, error))
            return error;
        lastWasSkip = item.code == FORM_SKIP;
    }
    // A closing SKIP has already flushed, so the line is not flushed a second time. The mark
    // starts false, so an empty value list still ends its line unless the form closes with a SKIP.
    if (!lastWasSkip)
        line.flush(line.channel, -1, error);
    return error;
}

} // namespace zq
