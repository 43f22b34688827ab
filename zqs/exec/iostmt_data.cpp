// READ without a channel: items of the program's DATA lines, taken from
// their stored source text.
#include "zqs/compiler/clause.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/runtime/interp.h"
#include "zqs/exec/inputstmt.h"
#include "zqs/exec/iostmt.h"
#include "zqs/exec/numsettings.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"
#include "zqs/runtime/utils.h"

#include <string>

namespace zq {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Token bytes of the stored source end the items.
bool endsItems(char c) { return static_cast<unsigned char>(c) < 8; }

// Offset of the first item of a DATA line's stored source, 0 when the
// text holds no DATA statement token.
int firstItemOffset(const char* source)
{
    if (!source)
        return 0;
    for (int k = 0; source[k] || k == 0; ++k) {
        if (source[k] == SRC_STATEMENT && static_cast<unsigned char>(source[k + 1]) == ST_DATA) {
            int p = k + 2;
            if (source[p] == SRC_TEXT)
                p += 2 + static_cast<unsigned char>(source[p + 1]);
            return p;
        }
    }
    return 0;
}

// The next DATA line from index (inclusive) in line order; -1 none.
int nextDataLine(PCB& pc, int index)
{
    int guard = pc.lineLimit + 1;
    while (index >= 0 && guard-- > 0) {
        const LineEntry& line = pc.line(index);
        if (line.flags() & LINE_DATA)
            return index;
        index = line.nextLine;
    }
    return -1;
}

// Reads one item at the DATA position: 0, or 54 when no item is left.
int nextItem(PCB& pc, std::string& item)
{
    for (;;) {
        if (pc.dataOffset <= 0) {
            int start = pc.dataLine;
            if (start == 0 && pc.dataOffset == 0)
                start = firstLineIndex(pc);
            const int index = nextDataLine(pc, start);
            if (index < 0)
                return ERR_OUT_OF_DATA;
            const int offset = firstItemOffset(pc.line(index).lineSourcePointer);
            pc.dataLine = static_cast<std::int16_t>(index);
            pc.dataOffset = static_cast<std::int16_t>(offset);
            if (offset <= 0) {
                // No items here: go on after this line.
                const int next = pc.line(index).nextLine;
                if (next < 0)
                    return ERR_OUT_OF_DATA;
                pc.dataLine = static_cast<std::int16_t>(next);
                pc.dataOffset = -1;
                continue;
            }
        }
        const char* s = pc.line(pc.dataLine).lineSourcePointer;
        int p = pc.dataOffset;
        while (isBlank(s[p]))
            ++p;
        if (endsItems(s[p])) {
            // This line is used up.
            const int next = pc.line(pc.dataLine).nextLine;
            if (next < 0)
                return ERR_OUT_OF_DATA;
            pc.dataLine = static_cast<std::int16_t>(next);
            pc.dataOffset = -1;
            continue;
        }
        item.clear();
        if (s[p] == '"' || s[p] == '\'') {
            const char q = s[p++];
            while (!endsItems(s[p])) {
                if (s[p] == q) {
                    if (s[p + 1] != q) {
                        ++p;
                        break;
                    }
                    ++p;
                }
                item.push_back(s[p++]);
            }
            while (isBlank(s[p]))
                ++p;
        } else {
            while (!endsItems(s[p]) && s[p] != ',')
                item.push_back(s[p++]);
            while (!item.empty() && isBlank(item.back()))
                item.pop_back();
        }
        if (s[p] == ',') {
            ++p;
            pc.dataOffset = static_cast<std::int16_t>(p);
        } else {
            // The last item: the next READ looks at the following line.
            pc.dataOffset = static_cast<std::int16_t>(p);
        }
        return 0;
    }
}

int storeItem(bool isString, void* value, std::int32_t maxLen, const std::string& item)
{
    if (isString) {
        auto* target = static_cast<CountedString*>(value);
        std::int32_t len = static_cast<std::int32_t>(item.size());
        if (len > maxLen) {
            if (!isSoflowIgnored())
                return ERR_STRING_OVERFLOW_58;
            len = maxLen;
        }
        return storeString(target, maxLen, item.data(), len) ? ERR_STRING_OVERFLOW_58 : 0;
    }
    // DATA items are program text: their numbers are written with "." as the
    // program's own are (a "," ends the item).
    double v = 0;
    if (server::textToNumber(item, v, plainNumberSettings()) != 0)
        return ERR_CONVERSION;
    storeNumberAt(value, v);
    return 0;
}

} // namespace

int readDataStatement(DictEntry* const* targets, int count, int& itemsRead)
{
    itemsRead = 0;
    PCB* pc = t.curpcb;
    if (!pc)
        return ERR_OUT_OF_DATA;
    std::string item;
    for (int i = 0; i < count; ++i) {
        DictEntry* e = targets[i];
        Storage st = e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        for (std::int64_t k = 0; k < st.elementCount; ++k) {
            if (int err = nextItem(*pc, item))
                return err;
            void* value = st.data + k * st.elementSize;
            if (int err = storeItem(e->isString(), value, e->curMaxLen, item)) {
                noteErrorValue(value); // VARIABLE$ names this target, not the last one
                return err;
            }
            ++itemsRead;
        }
    }
    return 0;
}

void restoreData(int lineIndex)
{
    PCB* pc = t.curpcb;
    if (!pc)
        return;
    if (lineIndex < 0 || lineIndex >= 0xFFFF)
        lineIndex = firstLineIndex(*pc);
    pc->dataLine = static_cast<std::int16_t>(lineIndex < 0 ? 0 : lineIndex);
    pc->dataOffset = lineIndex < 0 ? 0 : -1;
}

} // namespace zq

namespace zq {

int convertInputNumber(std::string_view field, double& value)
{
    return server::textToNumber(field, value, programNumberSettings()) == 0 ? 0 : ERR_DATA_MAPPING;
}

} // namespace zq
