// PRINT USING: a FORM statement of any text compiled as a program line
// would be, then values of both kinds written through it into an output
// line of any width. Whatever the items and values (pictures, G, N, ZD, C,
// V, CC, CR, POS, X, SKIP, literals, repeat counts), the form answers its
// error or writes, and nothing is written outside the field it formats; the
// line stands in for a channel's as appendOutputText keeps it.
//
// Input: byte 0 the line width less one, then the FORM text up to a zero
// byte, then the values separated by zero bytes: one starting with "#" is
// the number the rest reads as, any other a string.
#include "zqs/compiler/form.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/printout.h"
#include "zqs/runtime/interp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zq;

// Names never resolve: a FORM that counts with variables is refused here.
class NoNames : public FormNameResolver {
public:
    int numericVariable(std::string_view, bool) override { return -1; }
};

// The output line of a channel: bytes go in at the column, a column past the
// width starts the next line.
struct Line {
    std::string text;
    int width = 0;
    int column = 1;
    int lines = 0;
};

constexpr int MAX_LINES = 10000;

int column(void* c) { return static_cast<Line*>(c)->column; }
void setColumn(void* c, int column) { static_cast<Line*>(c)->column = column < 1 ? 1 : column; }
void flush(void* c, int, int& error)
{
    Line& l = *static_cast<Line*>(c);
    error = ++l.lines > MAX_LINES ? 1 : 0;
    l.text.assign(static_cast<std::size_t>(l.width), ' ');
    l.column = 1;
}
void append(void* c, const char* text, int length, int& error)
{
    Line& l = *static_cast<Line*>(c);
    error = 0;
    if (length < 0)
        std::abort();
    for (int i = 0; i < length; ++i) {
        if (l.column > l.width) {
            flush(c, 1, error);
            if (error)
                return;
        }
        l.text[static_cast<std::size_t>(l.column - 1)] = text[i];
        ++l.column;
    }
}

DictEntry* value(const std::string& text)
{
    if (!text.empty() && text[0] == '#')
        return execdetail::newNumberTemp(std::strtod(text.c_str() + 1, nullptr));
    DictEntry* e = execdetail::newStringTemp(static_cast<std::int32_t>(text.size()));
    if (e)
        std::memcpy(e->stringValue()->bytes(), text.data(), text.size());
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        initInterpreterStacks(100, 20000, 10, 10);
        return true;
    }();
    (void)ready;
    if (size < 2 || size > 4096)
        return 0;
    std::vector<std::string> parts(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 40)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    std::string text = "FORM " + parts[0];
    NoNames names;
    static CompiledForm form;
    if (compileFormSpec(text.data(), static_cast<int>(text.size()), form, true, &names) != 0)
        return 0;

    t.work.resetClause();
    std::vector<DictEntry*> values;
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (DictEntry* e = value(parts[i]))
            values.push_back(e);
    Line line;
    line.width = 1 + data[0];
    line.text.assign(static_cast<std::size_t>(line.width), ' ');
    LineSink sink{&line, line.width, column, setColumn, append, flush};
    int processed = 0;
    printUsingForm(sink, form.bytes, form.length, values.data(), static_cast<int>(values.size()), processed);
    if (processed < 0 || processed > static_cast<int>(values.size()))
        std::abort();
    return 0;
}
