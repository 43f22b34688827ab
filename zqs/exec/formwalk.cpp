#include "zqs/exec/formwalk.h"

#include "zqs/runtime/config.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/shortcopy.h"

#include <cstring>

namespace zq {
namespace {

constexpr int MAX_GROUP_DEPTH = 32;
// A form whose groups never yield an item is malformed, not an endless loop.
constexpr int MAX_ITEMS_WITHOUT_DATA = 100000;

// The items of the form walked last, each read from its bytes once: a
// record statement in a loop walks the same form for every record. Forms
// up to this size are kept; the copy of the bytes tells a form changed in
// place from the one kept.
constexpr int MAX_MEMO_FORM = 512;
constexpr std::size_t MAX_MEMO_ITEMS = 256;

struct ReadItem {
    int offset;
    int after;
    FormItem item;
};

// A form without groups and variables is the same run of items on every
// pass: each data item once per value it takes, each position item once.
constexpr std::size_t MAX_FLAT_STEPS = 1024;

struct FormMemo {
    const std::uint8_t* form = nullptr;
    int length = 0;
    std::uint8_t bytes[MAX_MEMO_FORM];
    FormHeader header;
    std::vector<ReadItem> items;
    bool flat = false;
    std::vector<FlatFormStep> steps;
    std::uint32_t generation = 0;
};
FormMemo g_memo;

// The steps of one pass over a form that has neither groups nor variables;
// false for any other form (or one too long to lay out).
bool layOut(const std::uint8_t* form, int length, const FormHeader& header, std::vector<FlatFormStep>& steps)
{
    steps.clear();
    if (header.variableCount != 0)
        return false;
    int offset = header.itemsOffset;
    for (;;) {
        FormItem item;
        const int after = readFormItem(form, length, offset, item);
        if (after < 0)
            return false;
        if (after == 0)
            return !steps.empty();
        offset = after;
        if (item.code == FORM_GROUP_OPEN || item.code == FORM_GROUP_CLOSE || item.lengthFromVariable ||
            item.countMode == FORM_COUNT_VARIABLE)
            return false;
        const bool position = isFormPositionItem(item.code);
        if (!position && item.count < 1)
            return false; // taken or not by OPTION 1 when walked
        const int copies = position ? 1 : item.count;
        if (steps.size() + static_cast<std::size_t>(copies) > MAX_FLAT_STEPS)
            return false;
        // The first value of a data item carries its count, as the walk gives it.
        for (int i = 0; i < copies; ++i)
            steps.push_back({item, i == 0 ? item.count : 1});
    }
}

} // namespace

bool isFormPositionItem(int code)
{
    return code == FORM_POS || code == FORM_X || code == FORM_SKIP || code == FORM_LITERAL;
}

namespace {

// The copy of the bytes tells a form changed in place from the one kept.
bool isKeptForm(const FormMemo& m, const std::uint8_t* form, int length)
{
    return form && form == m.form && length == m.length && sameBytes(form, m.bytes, static_cast<std::size_t>(length));
}

// Reads the header of a form that is not the one kept, and keeps the form
// when it is short enough; 0, or 816 for a malformed form.
int keepForm(const std::uint8_t* form, int length, FormHeader& header, bool& kept)
{
    kept = false;
    if (readFormHeader(form, length, header) != 0)
        return ERR_FORM_ITEM;
    if (!form || length <= 0 || length > MAX_MEMO_FORM)
        return 0;
    FormMemo& m = g_memo;
    m.form = form;
    m.length = length;
    std::memcpy(m.bytes, form, static_cast<std::size_t>(length));
    m.header = header;
    m.items.clear();
    m.flat = layOut(form, length, header, m.steps);
    if (++m.generation == 0)
        ++m.generation;
    kept = true;
    return 0;
}

} // namespace

std::span<const FlatFormStep> flatFormSteps(const std::uint8_t* form, int length, std::uint32_t& generation)
{
    const FormMemo& m = g_memo;
    if (!isKeptForm(m, form, length)) {
        FormHeader header;
        bool kept = false;
        if (keepForm(form, length, header, kept) != 0 || !kept)
            return {};
    }
    if (!m.flat)
        return {};
    generation = m.generation;
    return m.steps;
}

int FormWalker::start(const std::uint8_t* form, int length)
{
    form_ = form;
    length_ = length;
    groups_.clear();
    nextVariable_ = 0;
    repeats_ = 0;
    hint_ = 0;
    step_ = 0;
    FormMemo& m = g_memo;
    if (isKeptForm(m, form, length)) {
        header_ = m.header;
        memo_ = m.generation;
        flat_ = m.flat;
        offset_ = header_.itemsOffset;
        return 0;
    }
    memo_ = 0;
    flat_ = false;
    bool kept = false;
    if (int e = keepForm(form, length, header_, kept))
        return e;
    offset_ = header_.itemsOffset;
    if (kept) {
        memo_ = m.generation;
        flat_ = m.flat;
    }
    return 0;
}

std::span<const FlatFormStep> FormWalker::steps() const
{
    const FormMemo& m = g_memo;
    if (flat_ && m.generation == memo_ && m.form == form_)
        return m.steps;
    return {};
}

bool FormWalker::flatToOffset()
{
    offset_ = header_.itemsOffset;
    repeats_ = 0;
    std::size_t taken = 0;
    while (taken < step_) {
        FormItem item;
        const int after = readFormItem(form_, length_, offset_, item);
        if (after <= 0)
            return false;
        offset_ = after;
        const auto copies = static_cast<std::size_t>(isFormPositionItem(item.code) ? 1 : item.count);
        if (taken + copies > step_) {
            // Within the values of a data item taking several.
            repeated_ = item;
            repeats_ = static_cast<int>(copies - (step_ - taken));
            return true;
        }
        taken += copies;
    }
    return true;
}

int FormWalker::readItem(FormItem& item)
{
    FormMemo& m = g_memo;
    // Another form may have been kept since this walk began.
    if (memo_ == 0 || m.generation != memo_ || m.form != form_)
        return readFormItem(form_, length_, offset_, item);
    const std::size_t n = m.items.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = hint_ + k;
        if (i >= n)
            i -= n;
        if (m.items[i].offset == offset_) {
            hint_ = i + 1;
            item = m.items[i].item;
            return m.items[i].after;
        }
    }
    const int after = readFormItem(form_, length_, offset_, item);
    if (after >= 0 && n < MAX_MEMO_ITEMS) {
        m.items.push_back({offset_, after, item});
        hint_ = n + 1;
    }
    return after;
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
    if (flat_) {
        const FormMemo& m = g_memo;
        if (m.generation == memo_ && m.form == form_) {
            if (step_ == m.steps.size()) {
                step_ = 0;
                return 1;
            }
            const FlatFormStep& s = m.steps[step_++];
            item = s.item;
            count = s.count;
            return 0;
        }
        // Another form was kept since: on from where the walk stands.
        flat_ = false;
        memo_ = 0;
        if (!flatToOffset())
            return ERR_FORM_ITEM;
    }
    if (repeats_ > 0) {
        --repeats_;
        item = repeated_;
        count = 1;
        return 0;
    }
    for (int guard = 0; guard < MAX_ITEMS_WITHOUT_DATA; ++guard) {
        int after = readItem(item);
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
