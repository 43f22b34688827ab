#include "zqs/exec/recstmt.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/form.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/formwalk.h"
#include "zqs/exec/numsettings.h"
#include "zqs/files/httpchannel.h"
#include "zqs/files/printout.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/shortcopy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

namespace zq {

namespace {

constexpr int KEYED_ACTION_OFFSET = 8;
constexpr int ACTION_READ_LAST_KEY = 104;
constexpr int ACTION_READ_KEY = 107;
constexpr int ACTION_READ_KEY_GE = 108;
constexpr int ACTION_POSITION_KEY = 91;
constexpr int ACTION_POSITION_KEY_GE = 92;
constexpr std::uint8_t LAST_READ = 1;
constexpr std::uint8_t LAST_WRITE = 2;
constexpr int FREE_NUMBER = 8;
constexpr int FREE_LONG_STRING = 255;

bool isTextItem(int code) { return code >= FORM_V && code <= FORM_CR; }

// A field that cannot take or give its value names that value for
// VARIABLE$ (the statement's last operand may be another target).
int valueError(int err, const void* value)
{
    if (err == ERR_DATA_MAPPING || err == ERR_STRING_OVERFLOW_58 || err == ERR_CONVERSION)
        noteErrorValue(value);
    return err;
}
bool isNumericItem(int code) { return code == FORM_PIC || (code >= FORM_GF && code <= FORM_DATE && code != 27 && code != 31); }

NumberSettings numberSettings()
{
    NumberSettings ns = programNumberSettings();
    ns.s36Mode = configSettings().s36Mode != 0;
    return ns;
}

// The record being packed or unpacked.
struct RecordCursor {
    std::uint8_t* data;
    int length;
    int pos = 0;
    bool writing;
    const std::uint8_t* translate = nullptr; // TRANSLATE= table: 256 bytes in, then 256 out
    int translateLength = 0;
    int furthest = 0; // the end of the furthest field moved

    // Field bytes read pass through the first half of the table; bytes
    // written through the second.
    void translateIn(char* bytes, int n) const
    {
        for (int i = 0; translate && i < n; ++i)
            bytes[i] = static_cast<char>(translate[static_cast<std::uint8_t>(bytes[i])]);
    }
    void translateOut(std::uint8_t* bytes, int n) const
    {
        for (int i = 0; translate && translateLength >= 512 && i < n; ++i)
            bytes[i] = translate[256 + bytes[i]];
    }
};

constexpr int MAX_TRANSLATED_NUMBER = 40;

// Numeric fields of character form are translated too.
bool translatedNumber(int code) { return code < FORM_B && code != FORM_PD; }

int fieldWidth(const FormItem& item, const NumberSettings& ns)
{
    if (item.code == FORM_L || item.code == FORM_D || item.code == FORM_S)
        return formFieldSize(item.code, item.length, ns);
    return item.length;
}

// Room for a field's bytes: on the stack up to its size, else on the heap.
class FieldBuffer {
public:
    explicit FieldBuffer(int n)
    {
        if (n >= static_cast<int>(sizeof local_))
            heap_.resize(static_cast<std::size_t>(n) + 1);
    }
    char* data() { return heap_.empty() ? local_ : heap_.data(); }

private:
    char local_[256];
    std::string heap_;
};

// How many of a text field's bytes a read takes into its string: V drops
// trailing blanks; more than the string holds is 58 unless overflow is
// ignored, then cut.
[[gnu::always_inline]] inline int readTextLength(const FormItem& item, const char* in, int width, const DictEntry& e, int& n)
{
    n = width;
    if (item.code == FORM_V)
        while (n > 0 && in[n - 1] == ' ')
            --n;
    if (n > e.curMaxLen) {
        if (!isSoflowIgnored())
            return ERR_STRING_OVERFLOW_58;
        n = e.curMaxLen < 0 ? 0 : e.curMaxLen;
    }
    return 0;
}

int moveField(RecordCursor& r, const FormItem& item, DictEntry& e, void* value, int byteOrder, const NumberSettings& ns)
{
    int width = fieldWidth(item, ns);
    if (isTextItem(item.code)) {
        if (!e.isString())
            return ERR_DATA_MAPPING;
        auto* s = static_cast<CountedString*>(value);
        if (width <= 0)
            width = r.writing ? static_cast<int>(s->view().size()) : r.length - r.pos;
    } else if (isNumericItem(item.code)) {
        if (e.isString())
            return ERR_DATA_MAPPING;
    } else {
        return ERR_FORM_ITEM;
    }
    if (width < 0 || r.pos + width > r.length)
        return r.writing ? ERR_WRITE_BEYOND_RECORD : ERR_READ_BEYOND_RECORD;
    char* field = reinterpret_cast<char*>(r.data + r.pos);
    std::string_view picture =
        (item.code == FORM_PIC || item.code == FORM_DATE) && item.text
            ? std::string_view(item.text, static_cast<std::size_t>(item.code == FORM_PIC ? item.length : std::strlen(item.text)))
            : std::string_view();
    if (isTextItem(item.code)) {
        auto* s = static_cast<CountedString*>(value);
        if (r.writing) {
            std::string_view text = s->view();
            if (item.code == FORM_CC || item.code == FORM_CR) {
                if (int err = justifyIntoField(item.code, field, width, text, isSoflowIgnored()))
                    return err == ERR_STRING_OVERFLOW ? ERR_STRING_OVERFLOW_58 : err;
            } else {
                if (static_cast<int>(text.size()) > width && !isSoflowIgnored())
                    return ERR_STRING_OVERFLOW_58;
                std::memset(field, ' ', static_cast<std::size_t>(width));
                std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(width)));
            }
        } else {
            // Without a translation the field's bytes are taken as they are.
            FieldBuffer copy(r.translate ? width : 0);
            const char* in = field;
            if (r.translate) {
                std::memcpy(copy.data(), field, static_cast<std::size_t>(width));
                r.translateIn(copy.data(), width);
                in = copy.data();
            }
            int n = 0;
            if (int err = readTextLength(item, in, width, e, n))
                return err;
            if (storeString(s, e.curMaxLen, in, n))
                return ERR_STRING_OVERFLOW_58;
        }
        if (r.writing)
            r.translateOut(r.data + r.pos, width);
    } else if (r.writing) {
        FieldBuffer out(width + 1);
        std::memset(out.data(), ' ', static_cast<std::size_t>(width) + 1);
        int n = numberToField(item.code, out.data(), loadNumber(value), item.decimals, width, picture,
                              ns, byteOrder);
        if (n <= 0 || n > width)
            return ERR_DATA_MAPPING;
        std::memcpy(field, out.data(), static_cast<std::size_t>(width));
        if (translatedNumber(item.code))
            r.translateOut(r.data + r.pos, width);
    } else {
        double v = 0;
        char copy[MAX_TRANSLATED_NUMBER];
        const char* in = field;
        if (r.translate && translatedNumber(item.code)) {
            if (width > MAX_TRANSLATED_NUMBER)
                return ERR_DATA_MAPPING;
            std::memcpy(copy, field, static_cast<std::size_t>(width));
            r.translateIn(copy, width);
            in = copy;
        }
        int n = fieldToNumber(item.code, in, &v, item.decimals, width, picture, ns, byteOrder);
        if (n <= 0)
            return ERR_DATA_MAPPING;
        storeNumberAt(value, v);
    }
    r.pos += width;
    return 0;
}

// Positions, skips and literals: only the place in the record moves (a
// literal is written out).
int positionItem(RecordCursor& r, const FormItem& item, int count)
{
    switch (item.code) {
    case FORM_POS:
        r.pos = (count < 1 ? 1 : count) - 1;
        return 0;
    case FORM_X:
        r.pos += count < 0 ? 0 : count;
        return 0;
    case FORM_SKIP:
        return 0;
    default: // literal
        for (int k = 0; k < (count < 1 ? 1 : count); ++k) {
            if (r.pos + item.length > r.length)
                return r.writing ? ERR_WRITE_BEYOND_RECORD : ERR_READ_BEYOND_RECORD;
            if (r.writing && item.text)
                std::memcpy(r.data + r.pos, item.text, static_cast<std::size_t>(item.length));
            r.pos += item.length;
        }
        return 0;
    }
}

// The form's items in turn, each with its count: 1 at the end of a pass
// (the next starts over). A laid-out form is stepped through in place;
// nothing a field's move does starts another walk, so its steps stay.
class FormItems {
public:
    int start(const std::uint8_t* form, int length)
    {
        if (int e = walker_.start(form, length))
            return e;
        steps_ = walker_.steps();
        return 0;
    }
    int next(const FormItem*& item, int& count)
    {
        if (steps_.empty()) {
            item = &item_;
            return walker_.next(item_, count);
        }
        if (at_ == steps_.size()) {
            at_ = 0;
            return 1;
        }
        const FlatFormStep& s = steps_[at_++];
        item = &s.item;
        count = s.count;
        return 0;
    }

private:
    FormWalker walker_;
    std::span<const FlatFormStep> steps_;
    std::size_t at_ = 0;
    FormItem item_;
};

// How a step of a laid-out form moves its value, settled once per form.
enum class Mover : std::uint8_t {
    POSITION, // POS, X, SKIP, a literal
    TEXT,     // C or V of a fixed length: one copy and a blank fill
    DECIMAL,  // N, G, GZ, NZ: whole numbers and plain fields in integer arithmetic
    OTHER,    // every other item, by moveField
};

struct PlannedStep {
    FormItem item;
    int count;
    Mover mover;
    bool blankZero; // GZ or NZ: a zero is written as blanks
};

// The steps of the laid-out form moved last, with the generation of the
// kept form they were made from (a form kept since makes them stale). A
// FORM line's form is known by its place and the code epoch it was found
// in: its bytes stay while the epoch does, so they are not compared again.
struct TransferPlan {
    std::uint32_t generation = 0;
    std::vector<PlannedStep> steps;
    const std::uint8_t* form = nullptr;
    int formLength = 0;
    std::uint32_t formEpoch = 0;
    bool fieldsOnly = false; // every step a TEXT or DECIMAL field
    // every step a TEXT field of at most WIDE_COPY bytes or a DECIMAL one
    // of no decimals (quickFields moves them)
    bool quick = false;
    int stepCount = 0;
};
TransferPlan g_plan;

Mover moverOf(const FormItem& item)
{
    if (isFormPositionItem(item.code))
        return Mover::POSITION;
    if ((item.code == FORM_C || item.code == FORM_V) && item.length > 0)
        return Mover::TEXT;
    const bool decimalText =
        item.code == FORM_N || item.code == FORM_G || item.code == FORM_GZ || item.code == FORM_NZ;
    if (decimalText && item.length > 0 && item.length <= MAX_NUMERIC_FIELD && item.decimals >= 0)
        return Mover::DECIMAL;
    return Mover::OTHER;
}

// The plan of a form not moved last time (or kept again since).
[[gnu::noinline]] const TransferPlan* replan(const RecordRequest& q)
{
    TransferPlan& p = g_plan;
    std::uint32_t generation = 0;
    const std::span<const FlatFormStep> steps = flatFormSteps(q.form, q.formLength, generation);
    if (steps.empty())
        return nullptr;
    if (p.generation != generation || p.steps.empty()) {
        p.steps.clear();
        p.fieldsOnly = true;
        p.quick = true;
        for (const FlatFormStep& s : steps) {
            p.steps.push_back({s.item, s.count, moverOf(s.item), s.item.code == FORM_GZ || s.item.code == FORM_NZ});
            p.fieldsOnly = p.fieldsOnly && (p.steps.back().mover == Mover::TEXT || p.steps.back().mover == Mover::DECIMAL);
            const Mover m = p.steps.back().mover;
            p.quick = p.quick && s.item.length <= WIDE_COPY &&
                      (m == Mover::TEXT || (m == Mover::DECIMAL && s.item.decimals == 0));
        }
        p.generation = generation;
        p.stepCount = static_cast<int>(p.steps.size());
    }
    p.form = q.form;
    p.formLength = q.formLength;
    p.formEpoch = q.formEpoch;
    return &p;
}

// The plan of the FORM line moved last, when q's form is that line.
[[gnu::always_inline]] inline const TransferPlan* keptPlan(const RecordRequest& q)
{
    const TransferPlan& p = g_plan;
    if (q.formEpoch != 0 && q.formEpoch == p.formEpoch && q.form == p.form && q.formLength == p.formLength)
        return &p;
    return nullptr;
}

// The number settings of a statement, read when an item first needs them
// (most statements never do: nothing is set up until then).
class LazySettings {
public:
    LazySettings() {}
    const NumberSettings& get()
    {
        if (!made_) {
            ::new (static_cast<void*>(&settings_)) NumberSettings(numberSettings());
            made_ = true;
        }
        return settings_;
    }

private:
    bool made_ = false;
    union {
        NumberSettings settings_;
    };
};

// The untranslated record a planned mover works in: kept apart from the
// general cursor so that the place stays in registers (the general mover
// gets a copy in a cursor of its own when a value needs it: nothing takes
// its address).
struct FieldPlace {
    std::uint8_t* data;
    int length;
    int pos;
};

// A C or V field of width bytes, in the record: its value moved in or
// out, the record untranslated.
[[gnu::always_inline]] inline int moveTextField(char* field, int width, const FormItem& item, DictEntry& e,
                                                CountedString* s, const bool writing)
{
    if (writing) {
        const std::string_view text = s->view();
        std::size_t n = text.size();
        if (n > static_cast<std::size_t>(width)) {
            if (!isSoflowIgnored())
                return ERR_STRING_OVERFLOW_58;
            n = static_cast<std::size_t>(width);
        }
        copyWide(field, text.data(), n);
        if (n < static_cast<std::size_t>(width)) // a value as long as its field is the rule for keys
            fillBytes(field + n, ' ', static_cast<std::size_t>(width) - n);
    } else {
        int n = 0;
        if (int err = readTextLength(item, field, width, e, n))
            return err;
        // Within the string's room now: its bytes and length set here.
        copyWide(s->bytes(), field, static_cast<std::size_t>(n));
        s->length = n;
    }
    return 0;
}

// A C or V field of its own length, the record untranslated.
[[gnu::always_inline]] inline int moveText(FieldPlace& r, const FormItem& item, DictEntry& e, void* value,
                                           const bool writing)
{
    if (!e.isString())
        return ERR_DATA_MAPPING;
    const int width = item.length;
    if (r.pos + width > r.length)
        return writing ? ERR_WRITE_BEYOND_RECORD : ERR_READ_BEYOND_RECORD;
    char* field = reinterpret_cast<char*>(r.data + r.pos);
    if (int err = moveTextField(field, width, item, e, static_cast<CountedString*>(value), writing))
        return err;
    r.pos += width;
    return 0;
}

// The general mover for a planned decimal field its integer way does not
// take; the field is item.length bytes, which the caller moves on by. The
// settings are read here: the integer ways never need them.
[[gnu::noinline]] int moveFieldAt(FieldPlace r, const FormItem& item, DictEntry& e, void* value, int byteOrder,
                                  bool writing)
{
    RecordCursor c{r.data, r.length, r.pos, writing};
    return moveField(c, item, e, value, byteOrder, numberSettings());
}

// An N, G, GZ or NZ field, the record untranslated: the converters' own
// way for what their integer paths do not take.
[[gnu::always_inline]] inline int moveDecimal(FieldPlace& r, const FormItem& item, DictEntry& e, void* value,
                                              int byteOrder, const bool writing)
{
    if (e.isString())
        return ERR_DATA_MAPPING;
    const int width = item.length;
    if (r.pos + width > r.length)
        return writing ? ERR_WRITE_BEYOND_RECORD : ERR_READ_BEYOND_RECORD;
    char* field = reinterpret_cast<char*>(r.data + r.pos);
    // Without decimals the settings play no part. A field with decimals
    // holds a separator as written, which only the general reader takes.
    const bool decimals = item.decimals > 0;
    if (writing) {
        // The plan took the field's type and width for this mover.
        const char separator = decimals ? numberSettings().decimalSeparator : '.';
        const bool blankZero = item.code == FORM_GZ || item.code == FORM_NZ;
        if (item.decimals > numtext::MAX_FAST_DECIMALS ||
            wholeFieldText(blankZero, field, loadNumber(value), item.decimals, width, separator) < 0) {
            if (int err = moveFieldAt(r, item, e, value, byteOrder, writing))
                return err;
        }
    } else {
        double v = 0;
        if (decimals || plainTextToNumber(field, width, &v, 0, false) < 0) {
            if (int err = moveFieldAt(r, item, e, value, byteOrder, writing))
                return err;
        } else {
            storeNumberAt(value, v);
        }
    }
    r.pos += width;
    return 0;
}

// The planned steps of one pass, taken in turn and wrapping at the end.
struct PlannedPass {
    const PlannedStep* first;
    const PlannedStep* end;
    const PlannedStep* at;
    int sinceWrap = 0; // values taken since the pass began

    // The next value's step, after the position steps before it; 816 when
    // a whole pass takes no value.
    int next(RecordCursor& r, const PlannedStep*& step)
    {
        for (;;) {
            if (at == end) {
                if (sinceWrap == 0)
                    return ERR_FORM_ITEM; // nothing in the form takes a value
                sinceWrap = 0;
                at = first;
            }
            step = at++;
            if (step->mover != Mover::POSITION)
                return 0;
            if (int err = positionItem(r, step->item, step->count))
                return err;
            r.furthest = std::max(r.furthest, r.pos);
        }
    }
};

// A form of fields alone (no positions, no other items) on an untranslated
// record, one way: each value takes the next step, wrapping at the end.
// The place only moves on, so the furthest field ends where it stops.
template <bool Writing>
[[gnu::always_inline]] inline int moveStep(FieldPlace& r, const PlannedStep& step, DictEntry& e, void* value,
                                           int byteOrder)
{
    return step.mover == Mover::TEXT ? moveText(r, step.item, e, value, Writing)
                                     : moveDecimal(r, step.item, e, value, byteOrder, Writing);
}

// DictEntry::valuePointer of a scalar, its heap and stack flags tested
// with one load of the entry's first four bytes.
[[gnu::always_inline]] inline void* scalarValue(DictEntry& e)
{
    static_assert(offsetof(DictEntry, type) == 1 && offsetof(DictEntry, m_stackDict) == 3);
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint32_t ELSEWHERE = (std::uint32_t{TYPE_HEAP} << 8) | 0xFF000000u;
    std::uint32_t head;
    std::memcpy(&head, &e, sizeof head);
    if (head & ELSEWHERE)
        return e.data;
    return e.isString() ? static_cast<void*>(e.inlineString()) : &e.number;
}

// Linked records keep their chain words ahead of the program's data.
int linkSkip(const ufcb& u) { return u.uflinked ? LINK_WORDS_LENGTH : 0; }

int transferGeneral(ufcb& u, const RecordRequest& q, const TransferPlan* plan, bool writing, int& moved, int* used);

// A FORM transfer by kept, the plan of q's FORM line, or one made now. The
// rule, a form of fields alone on an untranslated record, is moved here
// (plain fields into scalars by quickFields first), apart
// from the general transfer, whose locals would crowd its registers. used,
// when given, receives the bytes up to the end of the last field moved.
template <bool Writing>
[[gnu::noinline]] int transferFields(ufcb& u, const RecordRequest& q, const TransferPlan* kept, int& moved, int* used)
{
    const TransferPlan* const found = kept ? kept : replan(q);
    if (!found || !found->fieldsOnly || u.uftranslate) [[unlikely]]
        return transferGeneral(u, q, found, Writing, moved, used);
    const TransferPlan& plan = *found;
    const int skip = linkSkip(u);
    if (u.ufreclen < skip)
        return Writing ? ERR_WRITE_BEYOND_RECORD : ERR_READ_BEYOND_RECORD;
    const int byteOrder = u.uffcb ? u.uffcb->byteOrder : BYTE_ORDER_NATIVE;
    FieldPlace r{recordData(u) + skip, u.ufreclen - skip, 0};
    const PlannedStep* const first = plan.steps.data();
    const PlannedStep* const end = first + plan.steps.size();
    const PlannedStep* step = first;
    DictEntry* const* v = q.values;
    DictEntry* const* const last = v + q.valueCount;
    void* value = nullptr;
    // Scalars (the rule), each one value, counted by where the list stops.
    for (; v != last; ++v, ++step) {
        DictEntry& e = **v;
        if (e.dimensions() != 0)
            break;
        if (step == end)
            step = first;
        value = scalarValue(e);
        if (const int err = moveStep<Writing>(r, *step, e, value, byteOrder)) [[unlikely]] {
            moved += static_cast<int>(v - q.values);
            if (used)
                *used = skip + r.pos;
            return valueError(err, value);
        }
    }
    int taken = static_cast<int>(v - q.values);
    // From the first array on, an array is each of its elements.
    int err = 0;
    for (; v != last && err == 0; ++v) {
        DictEntry& e = **v;
        char* data = nullptr;
        std::int64_t count = 1;
        std::int64_t stride = 0;
        if (e.dimensions() == 0) {
            data = static_cast<char*>(e.valuePointer());
        } else {
            const Storage st = e.getStorage();
            data = st.data;
            count = st.elementCount;
            stride = st.elementSize;
        }
        for (; count > 0; --count, data += stride) {
            if (step == end)
                step = first;
            value = data;
            err = moveStep<Writing>(r, *step, e, value, byteOrder);
            if (err)
                break;
            ++step;
            ++taken;
        }
    }
    moved += taken;
    if (used)
        *used = skip + r.pos;
    return err ? valueError(err, value) : 0;
}

// Blanks to fill a text field after a shorter value.
constexpr auto BLANKS = [] {
    std::array<char, WIDE_COPY> b{};
    b.fill(' ');
    return b;
}();

// A kept form of C and V fields, none longer than WIDE_COPY, and N, G, GZ
// and NZ fields of no decimals, and a list of scalars, no more of them than
// the form has fields: the copies, the length checks and the integer ways
// of the decimal fields alone, so that the loop runs in registers. A list
// with a value of another kind, a value or field too long for where it
// goes, or a number or field text the integer ways do not take, is moved
// from its start by transferFields: the fields moved so far are given the
// same bytes again, and an error comes where a field by field move finds it.
template <bool Writing>
[[gnu::noinline]] int quickFields(ufcb& u, const RecordRequest& q, const TransferPlan& plan, int& moved, int* wanted)
{
    // A read asks for no extent (transfer sends one that does the general way).
    int* const used = Writing ? wanted : nullptr;
    const int skip = linkSkip(u);
    if (u.ufreclen < skip) [[unlikely]]
        return Writing ? ERR_WRITE_BEYOND_RECORD : ERR_READ_BEYOND_RECORD;
    char* const base = reinterpret_cast<char*>(recordData(u)) + skip;
    char* const stop = base + (u.ufreclen - skip);
    char* at = base;
    const PlannedStep* step = plan.steps.data();
    DictEntry* const* v = q.values;
    DictEntry* const* const last = v + q.valueCount;
    for (; v != last; ++v, ++step) {
        DictEntry& e = **v;
        // A scalar string (its type's dimension and string bits), and
        // where its value is (heap and stack flags), from one load.
        static_assert(offsetof(DictEntry, type) == 1 && offsetof(DictEntry, m_stackDict) == 3);
        static_assert(std::endian::native == std::endian::little);
        constexpr std::uint32_t KIND = std::uint32_t{TYPE_DIMS | TYPE_STRING} << 8;
        constexpr std::uint32_t ELSEWHERE = (std::uint32_t{TYPE_HEAP} << 8) | 0xFF000000u;
        std::uint32_t head;
        std::memcpy(&head, &e, sizeof head);
        const int width = step->item.length;
        // The plan's widths are within a wide copy; said again here so that
        // no copy below calls out.
        if (static_cast<unsigned>(width) > static_cast<unsigned>(WIDE_COPY) || width > stop - at) [[unlikely]]
            break;
        if (step->mover == Mover::DECIMAL) {
            if ((head & KIND) != 0) [[unlikely]]
                break;
            void* const value = (head & ELSEWHERE) ? e.data : static_cast<void*>(&e.number);
            if (Writing) {
                if (wholeFieldText(step->blankZero, at, loadNumber(value), 0, width, '.') < 0) [[unlikely]]
                    break;
            } else {
                double number = 0;
                if (plainTextToNumber(at, width, &number, 0, false) < 0) [[unlikely]]
                    break;
                storeNumberAt(value, number);
            }
            at += width;
            continue;
        }
        if ((head & KIND) != std::uint32_t{TYPE_STRING} << 8) [[unlikely]]
            break;
        auto* const s = static_cast<CountedString*>((head & ELSEWHERE) ? e.data : static_cast<void*>(e.inlineString()));
        if (Writing) {
            const int n = s->length < 0 ? 0 : s->length;
            if (n > width) [[unlikely]]
                break;
            copyWide(at, s->bytes(), static_cast<std::size_t>(n));
            if (n < width) // a value as long as its field is the rule for keys
                copyWide(at + n, BLANKS.data(), static_cast<std::size_t>(width - n));
        } else {
            int n = width;
            if (step->item.code == FORM_V)
                while (n > 0 && at[n - 1] == ' ')
                    --n;
            if (n > e.curMaxLen) [[unlikely]]
                break;
            copyWide(s->bytes(), at, static_cast<std::size_t>(n));
            s->length = n;
        }
        at += width;
    }
    if (v != last) [[unlikely]]
        return transferFields<Writing>(u, q, &plan, moved, used);
    moved += q.valueCount;
    if (used)
        *used = skip + static_cast<int>(at - base);
    return 0;
}

// A laid-out form: its planned steps in turn, each value by its mover.
template <bool Writing>
int transferByPlan(RecordCursor& r, const RecordRequest& q, const TransferPlan& plan, int byteOrder, int& moved)
{
    LazySettings ns;
    // A translated record goes the general way for every field.
    const bool plain = r.translate == nullptr;
    const PlannedStep* steps = plan.steps.data();
    PlannedPass pass{steps, steps + plan.steps.size(), steps};
    for (int v = 0; v < q.valueCount; ++v) {
        DictEntry* e = q.values[v];
        // A scalar (the rule) is one value; an array each of its elements.
        char* data = nullptr;
        std::int64_t count = 1;
        std::int64_t stride = 0;
        if (e->dimensions() == 0) {
            data = static_cast<char*>(e->valuePointer());
        } else {
            const Storage st = e->getStorage();
            data = st.data;
            count = st.elementCount;
            stride = st.elementSize;
        }
        for (; count > 0; --count, data += stride) {
            const PlannedStep* step = nullptr;
            if (int err = pass.next(r, step))
                return err;
            void* value = data;
            int err = 0;
            if (plain && (step->mover == Mover::TEXT || step->mover == Mover::DECIMAL)) {
                FieldPlace at{r.data, r.length, r.pos};
                err = step->mover == Mover::TEXT ? moveText(at, step->item, *e, value, Writing)
                                                 : moveDecimal(at, step->item, *e, value, byteOrder, Writing);
                r.pos = at.pos;
            } else {
                err = moveField(r, step->item, *e, value, byteOrder, ns.get());
            }
            if (err)
                return valueError(err, value);
            r.furthest = std::max(r.furthest, r.pos);
            ++pass.sinceWrap;
            ++moved;
        }
    }
    return 0;
}

int transferByForm(RecordCursor& r, const RecordRequest& q, const TransferPlan* plan, int byteOrder, int& moved)
{
    if (plan) {
        return r.writing ? transferByPlan<true>(r, q, *plan, byteOrder, moved)
                         : transferByPlan<false>(r, q, *plan, byteOrder, moved);
    }
    FormItems items;
    if (int e = items.start(q.form, q.formLength))
        return e;
    const NumberSettings ns = numberSettings();
    int sinceWrap = 0;
    for (int v = 0; v < q.valueCount; ++v) {
        DictEntry* e = q.values[v];
        Storage st = e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        for (std::int64_t k = 0; k < st.elementCount; ++k) {
            const FormItem* item = nullptr;
            int count = 0;
            for (;;) {
                int res = items.next(item, count);
                if (res == 1) {
                    if (sinceWrap == 0)
                        return ERR_FORM_ITEM; // nothing in the form takes a value
                    sinceWrap = 0;
                    continue;
                }
                if (res)
                    return res;
                if (isFormPositionItem(item->code)) {
                    if (int err = positionItem(r, *item, count))
                        return err;
                    r.furthest = std::max(r.furthest, r.pos);
                    continue;
                }
                break;
            }
            void* value = st.data + k * st.elementSize;
            if (int err = moveField(r, *item, *e, value, byteOrder, ns))
                return valueError(err, value);
            r.furthest = std::max(r.furthest, r.pos);
            ++sinceWrap;
            ++moved;
        }
    }
    return 0;
}

void put16(std::uint8_t* p, int v, bool big)
{
    p[big ? 0 : 1] = static_cast<std::uint8_t>(v >> 8);
    p[big ? 1 : 0] = static_cast<std::uint8_t>(v);
}
int get16(const std::uint8_t* p, bool big) { return big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }

void putDouble(std::uint8_t* p, double d, bool big)
{
    std::uint8_t b[8];
    std::memcpy(b, &d, 8);
    for (int i = 0; i < 8; ++i)
        p[i] = big ? b[7 - i] : b[i];
}
double getDouble(const std::uint8_t* p, bool big)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = big ? p[7 - i] : p[i];
    double d;
    std::memcpy(&d, b, 8);
    return d;
}

// Without a form: an item count, then a length byte and the bytes of each item.
int transferFree(RecordCursor& r, const RecordRequest& q, bool big, int& moved)
{
    int available = 0;
    if (r.writing) {
        if (r.length < 2)
            return ERR_WRITE_BEYOND_RECORD;
    } else {
        if (r.length < 2)
            return ERR_READ_BEYOND_RECORD;
        available = get16(r.data, big);
    }
    r.pos = 2;
    for (int v = 0; v < q.valueCount; ++v) {
        DictEntry* e = q.values[v];
        Storage st = e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        for (std::int64_t k = 0; k < st.elementCount; ++k) {
            void* value = st.data + k * st.elementSize;
            if (r.writing) {
                if (e->isString()) {
                    std::string_view s = static_cast<CountedString*>(value)->view();
                    int len = static_cast<int>(s.size());
                    int head = len < FREE_LONG_STRING ? 1 : 3;
                    if (r.pos + head + len > r.length)
                        return ERR_WRITE_BEYOND_RECORD;
                    if (head == 1) {
                        r.data[r.pos] = static_cast<std::uint8_t>(len);
                    } else {
                        r.data[r.pos] = FREE_LONG_STRING;
                        put16(r.data + r.pos + 1, len, false);
                    }
                    std::memcpy(r.data + r.pos + head, s.data(), static_cast<std::size_t>(len));
                    r.translateOut(r.data + r.pos + head, len);
                    r.pos += head + len;
                } else {
                    if (r.pos + 1 + FREE_NUMBER > r.length)
                        return ERR_WRITE_BEYOND_RECORD;
                    r.data[r.pos] = FREE_NUMBER;
                    putDouble(r.data + r.pos + 1, loadNumber(value), big);
                    r.pos += 1 + FREE_NUMBER;
                }
            } else {
                if (moved >= available || r.pos >= r.length)
                    return ERR_READ_BEYOND_RECORD;
                int len = r.data[r.pos];
                int head = 1;
                if (len == FREE_LONG_STRING) {
                    if (r.pos + 3 > r.length)
                        return ERR_READ_BEYOND_RECORD;
                    len = get16(r.data + r.pos + 1, false);
                    head = 3;
                }
                if (r.pos + head + len > r.length)
                    return ERR_READ_BEYOND_RECORD;
                std::string in(reinterpret_cast<const char*>(r.data + r.pos + head), static_cast<std::size_t>(len));
                r.translateIn(in.data(), len);
                const char* bytes = in.data();
                if (e->isString()) {
                    int n = len;
                    if (n > e->curMaxLen) {
                        if (!isSoflowIgnored())
                            return valueError(ERR_STRING_OVERFLOW_58, value);
                        n = e->curMaxLen;
                    }
                    if (storeString(static_cast<CountedString*>(value), e->curMaxLen, bytes, n))
                        return valueError(ERR_STRING_OVERFLOW_58, value);
                } else {
                    if (len != FREE_NUMBER || head != 1)
                        return valueError(ERR_DATA_MAPPING, value);
                    storeNumberAt(value, getDouble(r.data + r.pos + 1, big));
                }
                r.pos += head + len;
            }
            ++moved;
        }
    }
    if (r.writing)
        put16(r.data, moved, big);
    return 0;
}

// Without a form on an HTTP channel the record's bytes are the data: a
// written string goes out as it is, and a read gives the bytes delivered
// to one string. A number has no bytes of its own there (a FORM or PRINT
// says how to show it).
int transferRaw(RecordCursor& r, const RecordRequest& q, int& moved)
{
    for (int v = 0; v < q.valueCount; ++v) {
        DictEntry* e = q.values[v];
        Storage st = e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        for (std::int64_t k = 0; k < st.elementCount; ++k) {
            void* value = st.data + k * st.elementSize;
            if (!e->isString())
                return valueError(ERR_DATA_MAPPING, value);
            if (r.writing) {
                std::string_view text = static_cast<CountedString*>(value)->view();
                const int len = static_cast<int>(text.size());
                if (r.pos + len > r.length)
                    return ERR_WRITE_BEYOND_RECORD;
                std::memcpy(r.data + r.pos, text.data(), text.size());
                r.translateOut(r.data + r.pos, len);
                r.pos += len;
            } else {
                if (moved > 0)
                    return ERR_READ_BEYOND_RECORD;
                int n = r.length;
                if (n > e->curMaxLen) {
                    if (!isSoflowIgnored())
                        return valueError(ERR_STRING_OVERFLOW_58, value);
                    n = e->curMaxLen;
                }
                std::string in(reinterpret_cast<const char*>(r.data), static_cast<std::size_t>(n));
                r.translateIn(in.data(), n);
                if (storeString(static_cast<CountedString*>(value), e->curMaxLen, in.data(), n))
                    return valueError(ERR_STRING_OVERFLOW_58, value);
                r.pos = r.length;
            }
            ++moved;
        }
    }
    return 0;
}

// Every other transfer: a form with other items, a translated record, no
// form at all.
[[gnu::noinline]] int transferGeneral(ufcb& u, const RecordRequest& q, const TransferPlan* plan, bool writing,
                                      int& moved, int* used)
{
    const int skip = linkSkip(u);
    if (u.ufreclen < skip)
        return writing ? ERR_WRITE_BEYOND_RECORD : ERR_READ_BEYOND_RECORD;
    const int byteOrder = u.uffcb ? u.uffcb->byteOrder : BYTE_ORDER_NATIVE;
    RecordCursor r{recordData(u) + skip, u.ufreclen - skip, 0, writing, u.uftranslate, u.uftranslateLength};
    if (!q.form && isHttpChannel(u)) {
        if (!writing)
            r.length = std::clamp<int>(bufferLength(u) - skip, 0, r.length);
        const int e = transferRaw(r, q, moved);
        if (used)
            *used = skip + r.pos;
        return e;
    }
    const int e = q.form ? transferByForm(r, q, plan, byteOrder, moved) : transferFree(r, q, byteOrder == BYTE_ORDER_BIG, moved);
    if (used)
        *used = skip + std::max(r.furthest, r.pos);
    return e;
}

// used, when given, receives the bytes up to the end of the furthest field.
[[gnu::always_inline]] inline int transfer(ufcb& u, const RecordRequest& q, bool writing, int& moved, int* used = nullptr)
{
    if (!q.form)
        return transferGeneral(u, q, nullptr, writing, moved, used);
    const TransferPlan* kept = keptPlan(q);
    if (kept && kept->quick && q.valueCount <= kept->stepCount && !u.uftranslate && (writing || !used))
        return writing ? quickFields<true>(u, q, *kept, moved, used) : quickFields<false>(u, q, *kept, moved, used);
    return writing ? transferFields<true>(u, q, kept, moved, used) : transferFields<false>(u, q, kept, moved, used);
}

bool isFileChannel(const ufcb& u) { return u.uftype == FILETYPE_EXTERNAL || u.uftype == FILETYPE_INTERNAL; }

// READ and WRITE also move the stream blocks of HTTP channels.
int checkAccess(const ufcb& u, int needed, bool httpToo = false)
{
    const bool channelKind = isFileChannel(u) || (httpToo && isHttpChannel(u));
    if (!channelKind || (u.ufaccess & needed) != needed)
        return ERR_IO_CONFLICT;
    return 0;
}

} // namespace

int keyLengthOf(const fcb* block)
{
    if (!block || !block->segmentTable)
        return 0;
    int total = 0;
    for (int i = 0; i < block->segCount; ++i)
        total += block->segmentTable[i].length;
    return total;
}

namespace {

bool isKeyedChannel(const ufcb& u) { return u.uforg == ORG_KEYED && u.ufkbfcb; }

// The key value of KEY=, SEARCH= or LINK= goes to the channel's key buffer.
[[gnu::always_inline]] inline int setKeyBuffer(ufcb& u, std::string_view key)
{
    const std::size_t need = LENGTH_WORD + key.size() + 1;
    // Keys of a channel are mostly of one length: the buffer is kept. One
    // that held a key at least as long has room without asking the
    // allocator its size.
    std::int32_t held = -1;
    if (u.ufkeybuf)
        std::memcpy(&held, u.ufkeybuf, LENGTH_WORD);
    const bool fits = u.ufkeybuf && (static_cast<std::int64_t>(key.size()) <= held ||
                                     malloc_usable_size(u.ufkeybuf) >= need);
    auto* b = fits ? u.ufkeybuf : static_cast<std::uint8_t*>(std::realloc(u.ufkeybuf, need));
    if (!b)
        return ERR_OUT_OF_MEMORY;
    u.ufkeybuf = b;
    const auto n = static_cast<std::int32_t>(key.size());
    std::memcpy(b, &n, LENGTH_WORD);
    copyBytes(reinterpret_cast<char*>(b + LENGTH_WORD), key.data(), key.size());
    return 0;
}

// KEY=, KEY>=, SEARCH=, SEARCH>= and LINK=: the checks, then the keyed
// action (107 exact, 108 at or after).
int positionByKey(ufcb& u, const RecordRequest& q, bool positionOnly = false)
{
    const bool link = q.position == RecordPosition::LINK;
    const fcb* keys = nullptr;
    if (link) {
        if (!u.uflinked)
            return ERR_NOT_KEYED;
        keys = u.uffcb;
    } else if (isKeyedChannel(u)) {
        keys = u.ufkbfcb;
    } else if (u.uflinked) {
        keys = u.uffcb;
    } else {
        return ERR_NOT_KEYED;
    }
    const int length = keyLengthOf(keys);
    const auto given = static_cast<int>(q.key.size());
    const bool exact = q.position == RecordPosition::KEY || q.position == RecordPosition::KEY_GE;
    if (!link && (exact ? given != length : given > length))
        return ERR_KEY_LENGTH;
    if (int e = setKeyBuffer(u, q.key))
        return e;
    const bool atOrAfter = q.position == RecordPosition::KEY_GE || q.position == RecordPosition::SEARCH_GE;
    if (positionOnly)
        return performFileAction(u, atOrAfter ? ACTION_POSITION_KEY_GE : ACTION_POSITION_KEY, link ? 1 : 0);
    return performFileAction(u, atOrAfter ? ACTION_READ_KEY_GE : ACTION_READ_KEY, link ? 1 : 0);
}

// Reads the record the request names into the buffer; the channel's place
// and last operation come back when it fails.
// The channel's place and last operation before a read, put back when the
// read fails.
struct PlaceBefore {
    explicit PlaceBefore(const ufcb& u) : rec(u.ufrec), bytes(u.ufbytepos), last(u.lastCondition) {}
    // r: the read's result (4271, an incomplete record, still reads).
    [[gnu::always_inline]] void settle(ufcb& u, int r, bool keyOnly) const
    {
        if (r == 0 || r == 4271) {
            u.lastCondition = keyOnly ? LAST_WRITE : LAST_READ;
        } else {
            u.ufrec = rec;
            u.lastCondition = last;
            u.ufbytepos = bytes;
        }
    }
    std::int64_t rec;
    std::int32_t bytes;
    std::uint8_t last;
};

int positionRecord(ufcb& u, const RecordRequest& q)
{
    const PlaceBefore before(u);
    const bool relative = u.uforg == ORG_RELATIVE || u.uforg == ORG_KEYED;
    // Keyed channels walk their key file: the same actions 8 higher.
    const int viaKeys = isKeyedChannel(u) ? KEYED_ACTION_OFFSET : 0;
    int r = 0;
    switch (q.position) {
    case RecordPosition::REC:
        if (!relative)
            return ERR_NOT_RELATIVE;
        u.ufbytepos = 0;
        u.ufrec = q.record;
        r = performFileAction(u, q.keyOnly ? ACTION_READ_LAST_KEY : ACTION_READ_REC, 0);
        break;
    case RecordPosition::POS:
        if (u.uftype == FILETYPE_INTERNAL || !relative)
            return ERR_NOT_RELATIVE;
        u.ufbytepos = 1;
        u.ufrec = q.record;
        r = performFileAction(u, ACTION_READ_REC, 0);
        break;
    case RecordPosition::KEY:
    case RecordPosition::KEY_GE:
    case RecordPosition::SEARCH:
    case RecordPosition::SEARCH_GE:
    case RecordPosition::LINK:
        r = positionByKey(u, q);
        break;
    case RecordPosition::FIRST:
        if (!relative)
            return ERR_IO_CONFLICT;
        r = performFileAction(u, ACTION_POSITION_FIRST + viaKeys, 0);
        if (r == 0)
            r = performFileAction(u, ACTION_READ_NEXT, 0);
        break;
    case RecordPosition::LAST:
        if (!relative)
            return ERR_IO_CONFLICT;
        r = performFileAction(u, ACTION_READ_LAST + viaKeys, 0);
        break;
    case RecordPosition::PRIOR:
        if (!relative)
            return ERR_IO_CONFLICT;
        if (u.lastCondition == 0)
            return ERR_BAD_SEQUENCE;
        r = performFileAction(u, ACTION_READ_PRIOR + viaKeys, 0);
        break;
    case RecordPosition::SAME:
        if (!relative)
            return ERR_IO_CONFLICT;
        if (u.ufrec < 1)
            return ERR_BAD_SEQUENCE;
        r = performFileAction(u, viaKeys ? ACTION_READ_LAST_KEY : ACTION_READ_REC, 0);
        break;
    case RecordPosition::NEXT:
        if (!relative)
            return ERR_IO_CONFLICT;
        r = performFileAction(u, ACTION_READ_NEXT, 0);
        break;
    case RecordPosition::NONE:
        r = performFileAction(u, ACTION_READ_NEXT, 0);
        break;
    }
    before.settle(u, r, q.keyOnly);
    return r;
}

// REWRITE and DELETE: the record the request names, or without a
// positioning keyword the record just read (else 715).
int positionOrLastRead(ufcb& u, const RecordRequest& q)
{
    if (q.position != RecordPosition::NONE)
        return positionRecord(u, q);
    return u.lastCondition == LAST_READ ? 0 : ERR_BAD_SEQUENCE;
}

// READ ... KEYONLY: a keyed channel whose buffer holds the key and its
// record number.
int checkKeyOnly(const ufcb& u)
{
    if (!isKeyedChannel(u))
        return ERR_NOT_KEYED;
    if (u.ufreclen < keyLengthOf(u.ufkbfcb) + 4)
        return ERR_KEY_LENGTH;
    return 0;
}

} // namespace

int readNextKeyed(ufcb& u, const RecordRequest& q, int& itemsMoved)
{
    itemsMoved = 0;
    u.uflockopt = q.lockOption;
    const PlaceBefore before(u);
    const int r = readNextByKeys(u);
    before.settle(u, r, false);
    return r ? r : transfer(u, q, false, itemsMoved);
}

int readKeyed(ufcb& u, const RecordRequest& q, int keyLength, int& itemsMoved)
{
    itemsMoved = 0;
    u.uflockopt = q.lockOption;
    const auto given = static_cast<int>(q.key.size());
    const bool exact = q.position == RecordPosition::KEY || q.position == RecordPosition::KEY_GE;
    if (exact ? given != keyLength : given > keyLength)
        return ERR_KEY_LENGTH;
    if (int e = setKeyBuffer(u, q.key))
        return e;
    const bool atOrAfter = q.position == RecordPosition::KEY_GE || q.position == RecordPosition::SEARCH_GE;
    const PlaceBefore before(u);
    const int r = readByKeys(u, atOrAfter ? ACTION_READ_KEY_GE : ACTION_READ_KEY);
    before.settle(u, r, false);
    return r ? r : transfer(u, q, false, itemsMoved);
}

int rewriteKeyed(ufcb& u, const RecordRequest& q, int& itemsMoved)
{
    itemsMoved = 0;
    u.uflockopt = q.lockOption;
    if (int e = checkAccess(u, ACCESS_OUTIN))
        return e;
    if (u.lastCondition != LAST_READ)
        return ERR_BAD_SEQUENCE;
    setBufferLength(u, u.ufreclen);
    if (int e = transfer(u, q, true, itemsMoved))
        return e;
    if (int e = rewriteByKeys(u))
        return e;
    u.lastCondition = LAST_WRITE;
    return 0;
}

int executeRecordStatement(ufcb& u, int code, const RecordRequest& q, int& itemsMoved)
{
    itemsMoved = 0;
    u.uflockopt = q.lockOption;
    switch (code) {
    case ST_READ: {
        if (int e = checkAccess(u, ACCESS_INPUT, true))
            return e;
        if (isHttpChannel(u)) {
            // A line PRINT left open belongs to what was written before.
            if (int e = writePendingText(u))
                return e;
        }
        // The key-only mark is set for this read alone (it is clear otherwise).
        if (q.keyOnly) {
            if (int e = checkKeyOnly(u))
                return e;
            setKeyOnlyRead(true);
        }
        const int e = positionRecord(u, q);
        if (q.keyOnly)
            setKeyOnlyRead(false);
        const int moved = e ? e : transfer(u, q, false, itemsMoved);
        // The record is not an output line: the next PRINT starts a new one.
        if (isHttpChannel(u))
            resetOutputLine(u);
        return moved;
    }
    case ST_REREAD:
        if (int e = checkAccess(u, ACCESS_INPUT))
            return e;
        if (u.lastCondition != LAST_READ)
            return ERR_BAD_SEQUENCE;
        if (q.lockOption == LOCKOPT_RELEASE)
            performFileAction(u, ACTION_RELEASE_LOCKS, 0);
        return transfer(u, q, false, itemsMoved);
    case ST_RESTORE: {
        if (!isFileChannel(u))
            return ERR_IO_CONFLICT;
        const bool relative = u.uforg == ORG_RELATIVE || u.uforg == ORG_KEYED;
        if (relative && u.ufaccess == ACCESS_OUTPUT)
            return ERR_RESTORE_OUTPUT;
        int r;
        if (q.position == RecordPosition::REC) {
            if (!relative)
                return ERR_NOT_RELATIVE;
            const std::int64_t oldRec = u.ufrec;
            u.ufrec = q.record;
            r = performFileAction(u, ACTION_POSITION_REC, 0);
            if (r)
                u.ufrec = oldRec;
            else if (!u.uflinked)
                u.ufrec = q.record - 1; // the next read in sequence takes this record
        } else if (q.position >= RecordPosition::KEY) {
            r = positionByKey(u, q, true);
        } else {
            r = performFileAction(u, ACTION_POSITION_FIRST + (isKeyedChannel(u) ? KEYED_ACTION_OFFSET : 0), 0);
        }
        if (r == 0)
            u.lastCondition = 0;
        return r;
    }
    case ST_WRITE: {
        if (int e = checkAccess(u, ACCESS_OUTPUT, true))
            return e;
        if (q.position == RecordPosition::REC && u.uforg == ORG_SEQUENTIAL)
            return ERR_NOT_RELATIVE;
        if (isHttpChannel(u)) {
            if (int e = writePendingText(u))
                return e;
        }
        std::memset(recordData(u), ' ', static_cast<std::size_t>(u.ufreclen));
        setBufferLength(u, u.ufreclen);
        int used = 0;
        if (int e = transfer(u, q, true, itemsMoved, &used))
            return e;
        // An HTTP body gets the fields written, not the record's blank tail.
        if (isHttpChannel(u))
            setBufferLength(u, std::min<int>(used, u.ufreclen));
        u.ufrec = q.position == RecordPosition::REC ? q.record : 0;
        const int written = performFileAction(u, isKeyedChannel(u) ? ACTION_WRITE_KEYED : ACTION_WRITE_INTERNAL, 0);
        if (isHttpChannel(u))
            resetOutputLine(u);
        if (written)
            return written;
        u.lastCondition = LAST_WRITE;
        return 0;
    }
    case ST_REWRITE: {
        if (int e = checkAccess(u, ACCESS_OUTIN))
            return e;
        if (int e = positionOrLastRead(u, q))
            return e;
        setBufferLength(u, u.ufreclen);
        if (int e = transfer(u, q, true, itemsMoved))
            return e;
        if (int e = performFileAction(u, isKeyedChannel(u) ? ACTION_REWRITE_KEYED : ACTION_REWRITE, 0))
            return e;
        u.lastCondition = LAST_WRITE;
        return 0;
    }
    case ST_DELETE: {
        if (u.uftype != FILETYPE_INTERNAL)
            return ERR_IO_CONFLICT;
        if (int e = checkAccess(u, ACCESS_OUTIN))
            return e;
        // Without a positioning keyword the record just read goes.
        if (int e = positionOrLastRead(u, q))
            return e;
        if (int e = performFileAction(u, isKeyedChannel(u) ? ACTION_DELETE_KEYED : ACTION_DELETE, 0))
            return e;
        u.lastCondition = 0;
        return 0;
    }
    default:
        return ERR_IO_CONFLICT;
    }
}

} // namespace zq
