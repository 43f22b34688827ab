/*
 * Moves whole arrays between a field's request values and the control that shows the field. An
 * entry point finds the control through multiDataOf and calls its operation. For the elements,
 * allocateStackedData wraps each array in a StackedDataInfo and calls beginTransfer, then
 * transferElement row by row, then endTransfer. The wrappers own no data: they read and write the
 * request's values in place. They exist just while a transfer runs, so resizeArrays does nothing
 * outside one.
 */
#include "zqs/termmodel/multidata.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/screencontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zq::term {

namespace {

constexpr std::int32_t NUMERIC_ELEMENT = 8;
constexpr std::int32_t STRING_LENGTH_WORD = 4;
constexpr std::size_t MIN_TEXT_CAPACITY = 31;

// Clears the transfer state on every way out of a transfer.
class TransferScope {
public:
    TransferScope(std::vector<std::unique_ptr<StackedDataInfo>>& stacked, const MultiDataContext*& context)
        : m_stacked(stacked), m_context(context)
    {
    }
    ~TransferScope()
    {
        m_stacked.clear();
        m_context = nullptr;
    }

private:
    std::vector<std::unique_ptr<StackedDataInfo>>& m_stacked;
    const MultiDataContext*& m_context;
};

} // namespace

// ---- context ---------------------------------------------------------------

int MultiDataContext::arrayBase() const { return config && config->executorSetting == 0 ? 0 : 1; }

NumberSettings MultiDataContext::numbers() const
{
    // Stands in when no state is set; config has no such fallback and must not be null here.
    static const FieldsState none;
    return fieldNumberSettings(*config, state ? *state : none);
}

FieldFormatContext MultiDataContext::format() const
{
    FieldFormatContext f;
    f.config = config;
    f.state = state;
    return f;
}

FieldCompileContext MultiDataContext::compile() const
{
    FieldCompileContext c;
    c.config = config;
    c.names = names;
    c.window = window;
    return c;
}

// ---- stacked data ------------------------------------------------------------

StackedDataInfo::StackedDataInfo(WireValue& value, const MultiDataContext& context)
    : m_value(&value), m_context(&context)
{
}

std::int32_t StackedDataInfo::maxLength() const
{
    // The limit is applied while the length is still unsigned, since a huge length cast first
    // would turn negative.
    return std::int32_t(std::min<std::uint32_t>(m_value->maxStringLength, MAX_VALUE_STRING));
}

std::int32_t StackedDataInfo::elementLength() const
{
    return isString() ? maxLength() + STRING_LENGTH_WORD : NUMERIC_ELEMENT;
}

std::int32_t StackedDataInfo::elementCount() const
{
    const std::size_t n = isString() ? m_value->strings.size() : m_value->numbers.size();
    return std::int32_t(std::min<std::size_t>(n, std::size_t(INT32_MAX)));
}

// The result refers to a buffer that the next call overwrites, and is empty once the pointer is
// past the last element.
const std::string& StackedDataInfo::valueText()
{
    m_text.clear();
    if (!atElement())
        return m_text;
    if (isString()) {
        // The cut lies at the element length but never below 30 characters: a maximum of 10 gives
        // a length of 14 and a cut at 30, a maximum of 40 gives 44 and a cut at 44.
        const std::size_t capacity = std::max(std::size_t(elementLength()) + 1, MIN_TEXT_CAPACITY);
        const std::string& s = m_value->strings[std::size_t(m_position)];
        m_text.assign(s, 0, std::min(s.size(), capacity - 1));
        return m_text;
    }
    char text[MIN_TEXT_CAPACITY + 1];
    const int n = formatTrimmedNumber(m_value->numbers[std::size_t(m_position)], text, m_context->numbers());
    if (n < 0) {
        std::snprintf(text, sizeof text, "ERR%i", ERR_CONVERSION);
        m_text = text;
    } else {
        m_text.assign(text, std::size_t(n));
    }
    return m_text;
}

int StackedDataInfo::storeText(std::string_view text)
{
    if (!atElement())
        return ERR_BAD_RANGE_CHANGE;
    if (!isString()) {
        std::string copy(text);
        FieldDatum datum;
        datum.isString = true;
        datum.text = &copy;
        double x = 0;
        // Parsing goes into x first: on an error the element keeps its old number.
        if (const int error = readFieldNumber(datum, m_context->numbers(), x))
            return error;
        m_value->numbers[std::size_t(m_position)] = x;
        return 0;
    }
    const std::size_t limit = std::size_t(maxLength());
    // With a limit of 5, ABCDEFG ends as ABCDE when overflow is allowed; otherwise, or without a
    // state, the element stays unchanged and the error is returned.
    if (text.size() > limit) {
        if (!m_context->state || !m_context->state->allowOverflow)
            return ERR_STRING_OVERFLOW_58;
        text = text.substr(0, limit);
    }
    m_value->strings[std::size_t(m_position)].assign(text);
    return 0;
}

double StackedDataInfo::numberValue() const
{
    if (isString() || !atElement())
        return 0;
    return m_value->numbers[std::size_t(m_position)];
}

int StackedDataInfo::storeNumber(double value)
{
    if (isString())
        return ERR_CONVERSION;
    if (!atElement())
        return ERR_BAD_RANGE_CHANGE;
    m_value->numbers[std::size_t(m_position)] = value;
    return 0;
}

int StackedDataInfo::booleanValue(bool& out) const
{
    out = false;
    if (!atElement())
        return ERR_NULL_BOOLEAN;
    if (!isString()) {
        const double x = m_value->numbers[std::size_t(m_position)];
        if (x == 0)
            return 0;
        if (x > 0) {
            out = true;
            return 0;
        }
        // A NaN fails all three comparisons and ends as a format error, while a negative number
        // means no value.
        return x < 0 ? ERR_NULL_BOOLEAN : ERR_BOOLEAN_FORMAT;
    }
    const std::string& s = m_value->strings[std::size_t(m_position)];
    if (s.empty())
        return ERR_NULL_BOOLEAN;
    if (s.size() != 1)
        return ERR_BOOLEAN_FORMAT;
    // Clearing bit 0x20 folds ASCII case: t is 0x74 and becomes 0x54, which is T.
    const char c = char(s[0] & ~0x20);
    if (c != 'T' && c != 'F')
        return ERR_BOOLEAN_FORMAT;
    out = c == 'T';
    return 0;
}

int StackedDataInfo::storeBoolean(int value)
{
    if (value < -1 || value > 1)
        return ERR_BOOLEAN_FORMAT;
    if (!isString())
        return storeNumber(double(value));
    return storeText(value == 1 ? "T" : value == 0 ? "F" : "");
}

bool StackedDataInfo::resize(std::uint32_t count)
{
    if (!oneDimensional())
        return false;
    m_value->dimensions.assign(1, count);
    if (isString())
        m_value->strings.resize(count);
    else
        m_value->numbers.resize(count, 0.0);
    // The old position could lie past the end of a shorter array.
    m_position = 0;
    return true;
}

// ---- the multi-data base -----------------------------------------------------

int MultiDataControl::displayValue(FieldRecord&, int, const MultiDataContext&)
{
    ZQ_ASSERT(!"This field must be treated as a MultiData field.");
    return 0;
}

int MultiDataControl::collectValue(FieldRecord&, const MultiDataContext&)
{
    ZQ_ASSERT(!"This field must be treated as a MultiData field.");
    return 0;
}

int MultiDataControl::resolveCell(FieldRecord& field, CellEdit& cell)
{
    cell.record = &field;
    cell.control = nullptr;
    cell.ownValue = false;
    return 0;
}

// The first array's length sets the number of rows. A shorter array runs out early: its wrapper
// then yields empty text or 0 and refuses stores, while the extra elements of a longer one are not
// visited.
int MultiDataControl::allocateStackedData(FieldRecord& field, const MultiDataContext& context,
                                          std::int32_t operation, std::int32_t selection)
{
    TransferScope scope(m_stacked, m_context);
    m_context = &context;
    std::vector<FieldValue>& values = *context.values;
    if (field.valueCount > 0) {
        const std::int64_t first = field.firstValue;
        // The sum is taken in 64 bits and cannot wrap. With firstValue 2 and valueCount 3 a list
        // of 4 entries is refused, because 5 exceeds 4.
        if (first < 0 || first + field.valueCount > std::int64_t(values.size()))
            return ERR_INVALID_PARAMETER_COUNT;
        for (std::int64_t i = first; i < first + field.valueCount; ++i) {
            FieldValue& entry = values[std::size_t(i)];
            if (entry.isMarker())
                return ERR_INVALID_PARAMETER_COUNT;
            m_stacked.push_back(std::make_unique<StackedDataInfo>(entry.value, context));
        }
    }
    const std::int64_t arrays = std::int64_t(m_stacked.size());
    // Three arrays of 4 elements give 12; the product stays in 64 bits until the range check has
    // passed.
    const std::int64_t total = arrays ? std::int64_t(m_stacked.front()->elementCount()) * arrays : 0;
    if (total > INT32_MAX)
        return ERR_INVALID_PARAMETER_COUNT;
    m_totalElements = std::int32_t(total);

    // Also called for a field without arrays, with a total of 0, so a control can still act on the
    // request.
    int error = beginTransfer(field, m_totalElements, operation, selection);
    std::int32_t index = 0;
    // The count is read again for each row because beginTransfer or transferElement may have
    // redimensioned the arrays.
    for (std::int32_t row = 0; !error && arrays && row < m_stacked.front()->elementCount(); ++row)
        for (auto& info : m_stacked) {
            if (error)
                break;
            error = transferElement(field, index++, *info, operation, selection);
            info->advance();
        }
    // The member is passed and not the local total, as resizeArrays may have changed it since.
    if (!error)
        error = endTransfer(field, m_totalElements, operation, selection);
    return error;
}

int MultiDataControl::resizeArrays(std::int32_t count)
{
    if (m_stacked.empty() || !m_stacked.front()->oneDimensional())
        return 0;
    const std::int64_t arrays = std::int64_t(m_stacked.size());
    // Rounds up so that count elements fit: 7 over 3 arrays gives (7 + 2) / 3 = 3 each and a total
    // of 9.
    const std::int64_t n = count <= 0 ? 0 : (std::int64_t(count) + arrays - 1) / arrays;
    // A first array with other than one dimension is left alone with success, but a later one ends
    // the loop with an error.
    for (auto& info : m_stacked)
        if (!info->resize(std::uint32_t(n)))
            return ERR_DIMENSION_CONFLICT;
    m_totalElements = std::int32_t(std::min<std::int64_t>(n * arrays, INT32_MAX));
    return 0;
}

// ---- entry points --------------------------------------------------------------

MultiDataControl* multiDataOf(ScreenControl* control)
{
    return control && control->nativeControl ? control->nativeControl->multiData() : nullptr;
}

int fieldControlDisplayData(FieldRecord& field, ScreenControl* control, const MultiDataContext& context)
{
    MultiDataControl* m = multiDataOf(control);
    return m ? m->displayData(field, context) : 0;
}

int fieldControlPrepareInput(FieldRecord& field, ScreenControl* control, const MultiDataContext& context)
{
    MultiDataControl* m = multiDataOf(control);
    return m ? m->prepareInput(field, context) : 0;
}

int fieldControlCollectData(FieldRecord& field, ScreenControl* control, const MultiDataContext& context)
{
    MultiDataControl* m = multiDataOf(control);
    return m ? m->collectData(field, context) : 0;
}

int fieldControlDisplayValue(FieldRecord& field, ScreenControl* control, int flags, const MultiDataContext& context)
{
    MultiDataControl* m = multiDataOf(control);
    return m ? m->displayValue(field, flags, context) : 0;
}

int fieldControlCollectValue(FieldRecord& field, ScreenControl* control, const MultiDataContext& context)
{
    MultiDataControl* m = multiDataOf(control);
    return m ? m->collectValue(field, context) : 0;
}

int fieldControlResolveCell(FieldRecord& field, ScreenControl* control, CellEdit& cell)
{
    if (MultiDataControl* m = multiDataOf(control))
        return m->resolveCell(field, cell);
    cell.record = &field;
    cell.control = nullptr;
    return 0;
}

void fieldControlReleaseCell(FieldRecord& field, ScreenControl* control, CellEdit& cell)
{
    if (MultiDataControl* m = multiDataOf(control))
        m->releaseCell(field, cell);
}

int fieldControlHandleKey(FieldRecord& field, ScreenControl* control, CellEdit& cell, int& action)
{
    MultiDataControl* m = multiDataOf(control);
    // With 0 the action stays as it came in and the field is left.
    return m ? m->handleKey(field, cell, action) : 0;
}

// Goes by the type number alone, so it can be asked before a control exists.
bool isMultiDataControlType(std::int32_t type)
{
    return type == CONTROL_GRID || type == CONTROL_LIST || type == CONTROL_COMBO || type == CONTROL_TOOL_BAR ||
           type == CONTROL_COMPONENT;
}

} // namespace zq::term
