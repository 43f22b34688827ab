/*
 * Runs the statements that show, change and read back a window's menu. Values go to the terminal
 * as serialized string arrays and come back as lists of texts, which are stored into the program's
 * own entries. Both statements check the operand count and types first and the terminal's version
 * next, so a rejected statement makes no menu call. A part of 0 works on all three values, any
 * other part on values[0] alone.
 */
#include "zqs/exec/menustmt.h"

#include "zqs/compiler/clause.h"
#include "zqs/exec/exec.h"
#include "zqs/files/channels.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/values.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"

#include <algorithm>
#include <memory>

namespace zq {

namespace {

// The wire form of a string value, scalar or array; null for a number.
std::unique_ptr<SerializeBuffer> wireStrings(DictEntry* e)
{
    if (!e->isString())
        return nullptr;
    WireValue v;
    const int dims = e->dimensions();
    v.type = static_cast<std::uint8_t>((dims & WireValue::DIMENSION_MASK) | WireValue::STRING);
    v.maxStringLength = static_cast<std::uint32_t>(std::max(0, e->curMaxLen));
    // A scalar without storage still travels as one empty string, so it yields one element either
    // way.
    if (dims == 0) {
        const CountedString* s = e->stringValue();
        v.strings.emplace_back(s ? std::string(s->view()) : std::string());
    } else {
        v.type |= WireValue::HEAP_DATA;
        for (int d = 0; d < dims; ++d)
            v.dimensions.push_back(static_cast<std::uint32_t>(std::max(0, e->curDims[d])));
        Storage st = e->getStorage();
        // Elements follow in storage order, elementSize bytes apart. An array without storage
        // travels with its dimensions and no elements.
        for (std::int64_t i = 0; st.data && i < st.elementCount; ++i)
            v.strings.emplace_back(reinterpret_cast<const CountedString*>(st.data + i * st.elementSize)->view());
    }
    return toSerializeBuffer(v);
}

server::ByteView viewOf(const SerializeBuffer& b)
{
    return server::ByteView(b.data(), b.length());
}

} // namespace

std::int32_t menuWindowOf(const ufcb* u)
{
    return u && u->uftype == FILETYPE_WINDOW_DISPLAY ? u->ufnbr : 0;
}

// The first menu group in the list wins and other groups are passed over.
int menuPart(const std::vector<int>& optionGroups)
{
    for (int g : optionGroups)
        if (g == GROUP_MENU_TEXT || g == GROUP_MENU_DATA || g == GROUP_MENU_STATUS)
            return g;
    return 0;
}

int displayMenuStatement(std::int32_t window, int part, DictEntry* const* values, int count)
{
    if (count < (part ? 1 : 3))
        return ERR_INVALID_RPN_ENTRIES;
    // The buffers live until the call returns, because viewOf passes on their data pointers.
    std::unique_ptr<SerializeBuffer> wire[3];
    for (int i = 0; i < (part ? 1 : 3); ++i) {
        if (!values[i]->isString())
            return ERR_DATA_MAPPING;
        wire[i] = wireStrings(values[i]);
        // wireStrings also gives null for a number; the check above rules that out, so null here
        // means the buffer could not be made.
        if (!wire[i])
            return ERR_OUT_OF_MEMORY;
    }
    if (!versionMatched())
        return ERR_CONNECTION_FAILURE;
    if (part)
        return server::changeMenu(window, count, viewOf(*wire[0]), part);
    return server::displayMenu(window, count, viewOf(*wire[0]), viewOf(*wire[1]), viewOf(*wire[2]));
}

int storeMenuValues(DictEntry* target, const std::vector<std::string>& texts)
{
    if (!target->isString())
        return ERR_DATA_MAPPING;
    if (target->dimensions() == 0) {
        const std::string empty;
        const std::string& first = texts.empty() ? empty : texts[0];
        return storeString(target->stringValue(), target->curMaxLen, first.data(),
                           static_cast<std::int32_t>(first.size()));
    }
    const auto n = static_cast<std::int64_t>(texts.size());
    // Only a vector is resized, and it never shrinks: 5 texts into 3 elements make it 5, while 2
    // texts leave the third element as it was. With more dimensions the texts fill the elements in
    // storage order and those beyond the last are dropped.
    if (target->dimensions() == 1 && target->curDims[0] < n)
        if (int e = redimVector(*target, n))
            return e;
    // Taken after the redimension, so that address and count are those of the resized array.
    Storage st = target->getStorage();
    for (std::int64_t i = 0; st.data && i < n && i < st.elementCount; ++i) {
        auto* cs = reinterpret_cast<CountedString*>(st.data + i * st.elementSize);
        const std::string& text = texts[static_cast<std::size_t>(i)];
        if (int e = storeString(cs, target->curMaxLen, text.data(), static_cast<std::int32_t>(text.size())))
            return e;
    }
    return 0;
}

int inputMenuStatement(std::int32_t window, int part, DictEntry* const* values, int count)
{
    if (count < (part ? 1 : 3))
        return ERR_INVALID_RPN_ENTRIES;
    // The list names text, data, status; the terminal is asked in the
    // opposite order.
    struct Ask {
        int kind;
        DictEntry* target;
    } asks[3] = {{part, values[0]}, {0, nullptr}, {0, nullptr}};
    if (!part) {
        asks[0] = {GROUP_MENU_STATUS, values[2]};
        asks[1] = {GROUP_MENU_DATA, values[1]};
        asks[2] = {GROUP_MENU_TEXT, values[0]};
    }
    // Every target is checked before the first request, so a type error leaves all of them
    // unchanged. A null target marks an unused slot.
    for (const Ask& a : asks)
        if (a.target && !a.target->isString())
            return ERR_DATA_MAPPING;
    if (!versionMatched())
        return ERR_CONNECTION_FAILURE;
    for (const Ask& a : asks) {
        if (!a.target)
            continue;
        std::vector<std::string> texts;
        // An error here ends the statement, but values fetched in earlier rounds stay stored.
        if (int e = server::getMenuInputInfo(window, a.kind, 1, texts))
            return e;
        if (int e = storeMenuValues(a.target, texts))
            return e;
    }
    return 0;
}

} // namespace zq
