// FORM statement text into the FORM compiler; what compiles is walked by the
// reader and every numeric item converts a value both ways. The raw input is
// also read as compiled FORM bytes, as a program file would hand them over.
#include "zqs/compiler/form.h"
#include "zqs/shared/numfmt.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compiles the input as FORM text twice, with the program flag true and then false, and walks each
// form that compiles before walking the raw input itself. Variable names are answered from their
// length alone, so no symbol table is needed. The walk reads the header first, because the
// variable and item reads depend on it, then follows item offsets until the reader returns zero or
// less.
class AnyName : public zq::FormNameResolver {
public:
    int numericVariable(std::string_view name, bool create) override
    {
        // A plain lookup of "AB" gives 0 and of "ABC" gives 300, so one input can meet both
        // answers.
        if (!create)
            return name.size() % 2 == 0 ? 0 : 300;
        return 300 + static_cast<int>(name.size());
    }
};

void walk(const std::uint8_t* form, int length)
{
    zq::FormHeader header;
    if (zq::readFormHeader(form, length, header) != 0)
        return;
    for (int i = 0; i < header.variableCount; ++i)
        zq::formVariable(form, header, i);
    zq::NumberSettings settings;
    settings.overflowFill = '*';
    int at = header.itemsOffset;
    // Nothing here requires next to lie beyond at, so the cap ends the walk even if offsets
    // repeat.
    for (int guard = 0; guard < 10000; ++guard) {
        zq::FormItem item;
        int next = zq::readFormItem(form, length, at, item);
        if (next <= 0)
            break;
        if (item.code == zq::FORM_PIC || item.code >= zq::FORM_GF) {
            char field[512];
            std::string_view picture;
            if (item.text != nullptr)
                picture = std::string_view(item.text, static_cast<std::size_t>(item.length));
            // A date's width comes from its sample text, every other type's from its code and
            // length.
            int width = item.code == zq::FORM_DATE
                            ? item.sampleLength
                            : zq::formFieldSize(item.code, item.length, settings);
            int n = zq::numberToField(item.code, field, -1234.5678, item.decimals, width, picture,
                                      settings, zq::BYTE_ORDER_BIG);
            // Only the n bytes reported as written are read back, and only when they fit the
            // buffer.
            if (n > 0 && n <= static_cast<int>(sizeof field)) {
                double back = 0;
                zq::fieldToNumber(item.code, field, &back, item.decimals, n, picture, settings,
                                  zq::BYTE_ORDER_BIG);
            }
        }
        at = next;
    }
    zq::formHasNoData(form, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 20000)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    AnyName names;
    static zq::CompiledForm form;
    for (bool program : {true, false}) {
        // The compiler takes a writable pointer, so each pass starts from an untouched copy.
        std::string copy = text;
        int rc = zq::compileFormSpec(copy.data(), static_cast<int>(copy.size()), form, program,
                                     &names);
        if (rc == 0)
            walk(form.bytes, form.length);
    }
    std::vector<std::uint8_t> raw(data, data + size);
    walk(raw.data(), static_cast<int>(raw.size()));
    return 0;
}
