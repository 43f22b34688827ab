// String built-in functions on arbitrary texts: splitting with flags,
// UTF-8 decoding, hex decoding, replacing and searching, SQL timestamps
// and date texts by pictures, with a small work
// stack so results also run into its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/interp.h"

namespace {

using namespace zq;

// Copies the bytes, zeros included, into a new string temporary and pushes it on the argument
// stack. It returns false when the temporary cannot be made or the push is refused, so callers
// chain pushes with && and skip the built-in when an argument is missing.
bool pushText(const std::string& s)
{
    DictEntry* e = execdetail::newStringTemp(static_cast<std::int32_t>(s.size()));
    if (!e)
        return false;
    std::memcpy(e->stringValue()->bytes(), s.data(), s.size());
    return t.rpn.push(e) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Runs once per process: the stacks and the function table are kept between inputs, which is
    // why each input resets the stacks itself.
    static bool ready = [] {
        initInterpreterStacks(100, 20000, 10, 10);
        registerBuiltinFunctions();
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    const int mode = data[0] % 7;
    // Parts separated by zero bytes: text, second argument, third argument.
    std::vector<std::string> parts(1);
    // Only the first two zero bytes separate. After the mode byte, a 0 b 0 c 0 d gives "a", "b"
    // and a third part of c, 0, d.
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    parts.resize(3);
    t.work.resetClause();
    t.rpn.rpnNext = t.rpn.rpnBase;
    if (!pushText(parts[0]))
        return 0;
    switch (mode) {
    case 0: {
        // This operand is a local, not a work stack temporary, so the argument stack must drop its
        // pointer before the heap value is freed and the block ends.
        DictEntry array{};
        array.type = TYPE_STRING | TYPE_HEAP | 1;
        array.declType = 1 | DECL_HEAP;
        array.declMaxLen = array.curMaxLen = 8;
        t.rpn.push(&array);
        if (pushText(parts[1]) && pushText(parts[2]))
            callNumericFunction(fn::NUM_STR2MAT, 4);
        t.rpn.rpnNext = t.rpn.rpnBase;
        array.freeHeapValue();
        break;
    }
    case 1:
        if (pushText("UTF2STR"))
            callStringFunction(fn::STR_XLATE, 2);
        break;
    case 2:
        callStringFunction(fn::STR_UNHEX, 1);
        break;
    case 3:
        if (pushText(parts[1]) && pushText(parts[2]))
            callStringFunction(fn::STR_SREP, 3);
        break;
    case 5:
        if (pushText(parts[1]))
            callStringFunction(fn::STR_ZQ_DATE, 2);
        break;
    case 6:
        if (pushText(parts[1]))
            callStringFunction(fn::STR_SQL_DATE, 2);
        break;
    default: {
        // Reached by mode 4 alone. The signed cast makes byte 0xFF a start of -1, so starts run
        // from -128 to 127.
        const double start = parts[2].empty() ? 0 : static_cast<signed char>(parts[2][0]);
        if (pushText(parts[1]) && t.rpn.push(execdetail::newNumberTemp(start)) == 0)
            callNumericFunction(fn::NUM_POS, 3);
        break;
    }
    }
    t.work.resetClause();
    t.rpn.rpnNext = t.rpn.rpnBase;
    return 0;
}
