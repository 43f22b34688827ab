// Field specifications come from programs through the interpreter. The first
// byte picks the switches; the rest, split at newlines, is the element list
// of one request. Every compiled field is then shown with a value of its type
// and read back, so the formats run over whatever the compiler accepts.
#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldspec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zq;
using namespace zq::term;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// There is always at least one line: no input gives one empty line, and a newline at the end adds
// an empty line after it.
std::vector<std::string> splitLines(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(static_cast<char>(data[i]));
    }
    return lines;
}

// Takes the record by value, because the type may be changed below and the caller's compiled
// record must stay as it was.
void exerciseFormats(FieldRecord f, const FieldFormatContext& context)
{
    if (f.datalen > MAX_FIELD_DATA)
        std::abort();
    std::string text = "12345";
    double number = -1234.5678;
    FieldDatum datum;
    // A field without a type is run as a number, so the datum below always has a value behind it.
    if (f.dataType == DATATYPE_UNSPECIFIED)
        f.dataType = DATATYPE_NUMERIC;
    if (f.dataType == DATATYPE_STRING) {
        datum.isString = true;
        datum.text = &text;
        datum.capacity = 40;
    } else {
        datum.number = &number;
    }
    // The request kinds are walked as consecutive integers. The datum points at the locals above,
    // so a value changed by one round's read is what the next round formats.
    for (std::int32_t kind = REQUEST_OUTPUT; kind <= REQUEST_OUTPUT_INPUT; ++kind) {
        std::string display;
        formatFieldForDisplay(f, datum, kind, context, display);
        // The display may exceed the field's length by at most 1000 bytes, with a negative length
        // counted as 0: a length of 10 allows 1010.
        check(display.size() <= static_cast<std::size_t>(std::max(f.datalen, 0)) + 1000);
        readFieldFromDisplay(f, datum, display, kind == REQUEST_OUTPUT_INPUT, kind == REQUEST_INPUT, context);
        const FormatField view(f);
        char literal = 0;
        for (int i = 0; i < f.datalen && i < 64; ++i)
            view.isLiteralAt(f, i, display, literal);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Built on the first input and shared by all later ones, so specifications can name an
    // attribute and a color that exist.
    static NamedAttributes names = [] {
        NamedAttributes n;
        n.defineAttribute("hot", AttributeEntry{0x07, 0, 0, 0, 0}, AttributeEntry{0x10000C, 0x123456, 0, 0, 0});
        n.defineColor("sky", 0x87CEEB);
        return n;
    }();
    // Each switch is one bit. 0x51 is 0x40 + 0x10 + 0x01: date checking 2, button row mode and
    // display mode 'N'.
    const std::uint8_t switches = data[0];
    FieldsConfig config;
    config.displayMode = (switches & 1) ? 'N' : 'Y';
    config.option38 = (switches & 2) ? 1 : 0;
    config.option45 = (switches & 4) ? 1 : 0;
    config.intensityReference = (switches & 8) ? 1 : 0;
    config.underlinedFields = (switches & 32) ? 1 : 0;
    config.dateChecking = (switches & 64) ? 2 : 0;
    config.roundingDigits = 6;
    config.baseYear = 1950;
    FieldCompileContext compile;
    compile.config = &config;
    compile.names = &names;
    compile.window = {0, 24, 80, AttributeEntry{0x17, 0, 0, 0, 0}};
    // Only window 5 is found. Other numbers return false, even though the output is filled, so
    // both outcomes of a lookup can be reached.
    compile.findWindow = [](void*, std::int32_t number, FieldWindow& out) {
        out = {number, 10, 40, AttributeEntry{0x1E, 0, 0, 0, 0}};
        return number == 5;
    };
    compile.buttonRowMode = (switches & 16) != 0;
    compile.buttonRows = 2;

    const std::vector<std::string> specs = splitLines(data + 1, size - 1);
    std::vector<FieldRecord> fields;
    FieldsState state;
    state.currencySign = '$';
    FieldCompileResult result;
    // The error is not a reason to stop: the counts checked next must agree after a refused list
    // too.
    const int error = compileFieldSpecs(compile, specs, 64, fields, state, result);
    check(state.fieldCount == static_cast<std::int32_t>(fields.size()));
    check(fields.size() <= 64);
    // With no fields this demands a negative cursor field, as no index would be valid.
    check(result.cursorField < static_cast<std::int32_t>(fields.size()));
    (void)error;

    FieldFormatContext format;
    format.config = &config;
    format.state = &state;
    for (const FieldRecord& f : fields)
        exerciseFormats(f, format);

    // The same lines are parsed again as attributes, whatever they were as fields, under the same
    // limit of 64.
    std::vector<AttributeEntry> entries;
    parseAttributeSpecs(compile, specs, 64, entries);
    check(entries.size() <= 64);
    // Each line is also compiled alone, so it gets its turn even when the list as a whole was
    // refused. The record then needs its window set here first.
    for (const std::string& s : specs) {
        FieldRecord single;
        single.window = compile.window;
        if (compileFieldSpec(compile, single, s) == 0)
            exerciseFormats(single, format);
        std::int32_t window = 0;
        float row = 0, column = 0;
        parseFieldPositionText(s, window, row, column);
    }
    return 0;
}
