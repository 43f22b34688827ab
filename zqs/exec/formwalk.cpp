#include "zqs/exec/formwalk.h"

#include "zqs/runtime/config.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"

namespace zq {
namespace {

constexpr int MAX_GROUP_DEPTH = 32;
// A form whose groups never yield an item is malformed, not an endless loop.
constexpr int MAX_ITEMS_WITHOUT_DATA = 100000;

} // namespace

bool isFormPositionItem(int code)
{
    return code == FORM_POS || code == FORM_X || code == FORM_SKIP || code == FORM_LITERAL;
}

int FormWalker::start(const std::uint8_t* form, int length)
{
    form_ = form;
    length_ = length;
    groups_.clear();
    nextVariable_ = 0;
    repeats_ = 0;
    if (readFormHeader(form, length, header_) != 0)
        return ERR_FORM_ITEM;
    offset_ = header_.itemsOffset;
    return 0;
}

int FormWalker::variableValue()
{
    if (header_.variableCount == 0)
        return 0;
    int dict = formVariable(form_, header_, nextVariable_ % header_.variableCount);
    ++nextVariable_;
    PCB* pc = t.curpcb;
    if (!pc || !pc->dictEntryPointer.contains(dict) || !pc->dictEntryPointer[dict])
        return 0;
    DictEntry* e = pc->dictEntryPointer[dict];
    return e->isString() ? 0 : roundToInt32(*e);
}

int FormWalker::next(FormItem& item, int& count)
{
    if (repeats_ > 0) {
        --repeats_;
        item = repeated_;
        count = 1;
        return 0;
    }
    for (int guard = 0; guard < MAX_ITEMS_WITHOUT_DATA; ++guard) {
        int after = readFormItem(form_, length_, offset_, item);
        if (after < 0)
            return ERR_FORM_ITEM;
        if (after == 0) {
            offset_ = header_.itemsOffset;
            groups_.clear();
            return 1;
        }
        count = item.countMode == FORM_COUNT_VARIABLE ? variableValue() : item.count;
        if (item.lengthFromVariable)
            item.length = variableValue();
        offset_ = after;
        if (item.code == FORM_GROUP_OPEN) {
            if (static_cast<int>(groups_.size()) >= MAX_GROUP_DEPTH)
                return ERR_FORM_ITEM;
            groups_.push_back({offset_, count < 1 ? 1 : count});
            continue;
        }
        if (item.code == FORM_GROUP_CLOSE) {
            if (!groups_.empty()) {
                if (--groups_.back().remaining > 0)
                    offset_ = groups_.back().start;
                else
                    groups_.pop_back();
            }
            continue;
        }
        if (!isFormPositionItem(item.code) && count < 1) {
            // A count of 0 or less takes the default repeat: once with
            // OPTION 1, else the item takes nothing.
            if (!configSettings().options[1])
                continue;
            count = 1;
        }
        if (!isFormPositionItem(item.code) && count > 1) {
            repeated_ = item;
            repeats_ = count - 1;
        }
        return 0;
    }
    return ERR_FORM_ITEM;
}

} // namespace zq
