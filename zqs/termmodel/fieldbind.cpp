/*
 * Pairs the values of a request with its fields, picks the control each field is shown as, and
 * decides where input starts. Binder moves through two lists together, the values by i and the
 * fields by m_next: plain fields take one element each, multi-value fields take whole values.
 * Bound fields refer to their values by index, so the value list must keep its order afterwards.
 * chooseControlType overwrites controlType and would undo the hiding of zero-length fields if it
 * ran after binding; prepareInputStart reads the outcome and comes last.
 */
#include "zqs/termmodel/fieldbind.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldformat.h"

#include <algorithm>

namespace zq::term {

namespace {

// These have no form in text cells: without GUI controls such a field is an error, or hidden when
// option41 is set.
constexpr std::uint32_t GUI_ONLY = controlflag::PICTURE | controlflag::GRID | controlflag::LIST | controlflag::COMBO |
                                   controlflag::CHECK | controlflag::RADIO | controlflag::SEARCH | controlflag::FILTER;
constexpr std::uint32_t NOT_IN_SELECT = controlflag::GRID | controlflag::LIST | controlflag::COMBO;

// A dummy field's row in S36 mode.
constexpr float S36_DUMMY_ROW = 23;

// Such a field finds two range values ahead of its data in the value list.
bool takesRange(const FieldRecord& f)
{
    return f.gridOperation == GRIDOP_RANGE || f.gridOperation == GRIDOP_CELL_RANGE ||
           f.selectionKind == SELECTION_RANGE;
}

// One element of a value into a plain field.
int bindElement(FieldRecord& f, FieldValue& entry, std::int32_t valueIndex, std::uint32_t element,
                std::int32_t requestKind, std::int32_t mode, const NumberSettings& numbers)
{
    // Reached when an array begun on a plain field runs on into a multi-value one, such as three
    // elements with a grid as the third field.
    if (f.isMultiValue())
        return ERR_SPLIT_MULTI_VALUE;
    WireValue& v = entry.value;
    FieldDatum datum = datumOf(v, element);
    if (f.dataType == DATATYPE_UNSPECIFIED)
        f.dataType = v.isString() ? DATATYPE_STRING : DATATYPE_NUMERIC;
    // The mapping is one-sided: a numeric field takes a string that reads as a number, parsed into
    // numericCopy with stringTarget set, but a string field refuses a number.
    if (f.dataType == DATATYPE_STRING && !v.isString())
        return ERR_DATA_MAPPING;
    if (f.dataType == DATATYPE_NUMERIC) {
        if (v.isString()) {
            if (int error = readFieldNumber(datum, numbers, f.numericCopy))
                return error;
            f.stringTarget = true;
        }
        if (f.format == FORMAT_V || f.format == FORMAT_C)
            return ERR_DATA_MAPPING;
        if (f.width <= 0)
            return ERR_MISSING_FIELD_LENGTH;
        // A date fills its picture's width; aligned right, its separators
        // would move in a proportional face as digits replace blanks.
        if (f.format != FORMAT_DATE)
            f.controlFlags |= controlflag::RIGHT;
    } else {
        if (f.format == FORMAT_DATE || f.format == FORMAT_L || f.format == FORMAT_N)
            return ERR_DATA_MAPPING;
        if (f.datalen < 1) {
            // A field without a length takes the text's current size when it is only shown, else
            // the most the variable holds: with Smith in a variable of up to 20 characters that is
            // 5 for output and 20 for input.
            const bool currentLength = requestKind == REQUEST_OUTPUT ||
                                       (requestKind == REQUEST_OUTPUT_INPUT && mode == FIELDS_MODE_SELECT);
            const std::size_t length = currentLength && datum.text ? datum.text->size() : v.maxStringLength;
            f.datalen = static_cast<std::int32_t>(std::min<std::size_t>(length, MAX_VALUE_STRING));
            if (mode == FIELDS_MODE_SELECT)
                f.datalen = std::max(f.datalen, 1);
            // An empty picture text still reaches its control: it removes it.
            if (f.datalen == 0 && !(f.controlFlags & controlflag::PICTURE))
                f.controlType = CONTROL_HIDDEN;
        }
        // Needs the length settled above, as does the check that follows. Start positions count
        // from 0, so 5 is already beyond a field of five characters; a negative one is not
        // checked.
        if (f.width <= 0)
            f.width = static_cast<float>(f.datalen);
        // The start position of a field sized by its variable is checked now.
        if (f.startPosition >= f.datalen && f.startPosition >= 0 && !(f.controlFlags & controlflag::RADIO))
            return ERR_CURSOR_BEYOND_FIELD;
    }
    f.capacity = static_cast<std::int32_t>(std::min<std::uint32_t>(v.maxStringLength, MAX_VALUE_STRING));
    f.valueIndex = valueIndex;
    f.elementIndex = static_cast<std::int32_t>(element);
    return 0;
}

class Binder {
public:
    Binder(std::vector<FieldRecord>& fields, std::vector<FieldValue>& values, std::int32_t kind, std::int32_t mode,
           const NumberSettings& numbers, FieldsState& state, BindFailure& failure)
        : m_fields(fields), m_values(values), m_kind(kind), m_mode(mode), m_numbers(numbers), m_state(state),
          m_failure(failure)
    {
    }

    // Each step moves i past what it bound or fails, so the loop ends. Fields left over are no
    // error; fieldCount tells how many were bound.
    int run()
    {
        std::size_t i = 0;
        while (i < m_values.size()) {
            const int error = m_values[i].isMarker() ? bindGroup(i) : bindValue(i);
            if (error)
                return error;
        }
        m_state.fieldCount = static_cast<std::int32_t>(m_next);
        return 0;
    }

private:
    // Records where the walk stopped, with the failing field's index as fieldCount. Nothing is
    // undone: fields bound earlier keep what they were given.
    int fail(int error, std::size_t field, std::size_t value, std::uint32_t element)
    {
        m_failure.field = static_cast<std::int32_t>(field);
        m_failure.valueIndex = static_cast<std::int32_t>(value);
        m_failure.elementIndex = static_cast<std::int32_t>(element);
        m_state.fieldCount = m_failure.field;
        return error;
    }

    FieldRecord* nextField() { return m_next < m_fields.size() ? &m_fields[m_next] : nullptr; }

    // The entries of a group: the marker at i and the n values after it,
    // which must all be values with the element count of the first.
    int checkGroup(std::size_t i, std::size_t& n)
    {
        n = m_values[i].marker;
        // The marker's n values must all exist: a marker of 3 at index 4 needs indexes 5 to 7, so
        // at least eight entries.
        if (i + n >= m_values.size())
            return fail(ERR_ARRAY_SIZES, m_next, i, 0);
        const std::uint32_t count = m_values[i + 1].elementCount();
        for (std::size_t j = 1; j <= n; ++j) {
            const FieldValue& member = m_values[i + j];
            if (member.isMarker() || member.elementCount() != count)
                return fail(ERR_ARRAY_SIZES, m_next, i + j, 0);
        }
        return 0;
    }

    int bindGroup(std::size_t& i)
    {
        std::size_t n = 0;
        if (int error = checkGroup(i, n))
            return error;
        FieldRecord* f = nextField();
        if (f != nullptr && f->isMultiValue()) {
            if (f->controlFlags & controlflag::COMPONENT)
                return fail(ERR_PLX_GROUPED_IO, m_next, i, 0);
            if (takesRange(*f))
                return fail(ERR_BAD_RANGE_VARIABLES, m_next, i, 0);  // a group is open where the range belongs
            takeWhole(*f, i + 1, n);
            i += 1 + n;
            return 0;
        }
        // Value j's elements go to the fields start + j, start + j + n, ...
        const std::size_t start = m_next;
        // With two arrays of three elements from field 0 on, the first fills 0, 2 and 4, the
        // second 1, 3 and 5, and m_next moves to 6.
        const std::uint32_t count = m_values[i + 1].elementCount();
        for (std::size_t j = 0; j < n; ++j) {
            for (std::uint32_t e = 0; e < count; ++e) {
                const std::size_t target = start + j + static_cast<std::size_t>(e) * n;
                if (target >= m_fields.size())
                    return fail(ERR_MORE_VARIABLES_THAN_FIELDS, target, i + 1 + j, e);
                if (int error = bindElement(m_fields[target], m_values[i + 1 + j],
                                            static_cast<std::int32_t>(i + 1 + j), e, m_kind, m_mode, m_numbers))
                    return fail(error, target, i + 1 + j, e);
            }
        }
        m_next = start + n * count;
        i += 1 + n;
        return 0;
    }

    int bindValue(std::size_t& i)
    {
        FieldRecord* f = nextField();
        if (f != nullptr && f->isMultiValue())
            return bindMultiValue(*f, i);
        // An array spreads over as many fields in a row as it has elements. If the fields run out,
        // the request fails with the earlier elements already bound.
        const std::uint32_t count = m_values[i].elementCount();
        for (std::uint32_t e = 0; e < count; ++e) {
            const std::size_t target = m_next + e;
            if (target >= m_fields.size())
                return fail(ERR_MORE_VARIABLES_THAN_FIELDS, target, i, e);
            if (int error = bindElement(m_fields[target], m_values[i], static_cast<std::int32_t>(i), e, m_kind,
                                        m_mode, m_numbers))
                return fail(error, target, i, e);
        }
        m_next += count;
        ++i;
        return 0;
    }

    int bindMultiValue(FieldRecord& f, std::size_t& i)
    {
        // Beside other fields, or when there is input, a component falls through and is served
        // like the other multi-value fields.
        if (f.controlFlags & controlflag::COMPONENT) {
            // The only field of an output-only request takes the whole list.
            if (m_fields.size() == 1 && m_kind == REQUEST_OUTPUT) {
                for (std::size_t j = i; j < m_values.size(); ++j)
                    if (m_values[j].isMarker())
                        return fail(ERR_PLX_GROUPED_IO, m_next, j, 0);
                takeWhole(f, i, m_values.size() - i);
                i = m_values.size();
                return 0;
            }
        }
        // The bound i + 2 covers the data entry too, so m_values[i] still exists once the range is
        // skipped. The entry at i itself is no marker, since run sends those to bindGroup.
        if (takesRange(f)) {
            // Two range values of one element count, then the data.
            if (i + 2 >= m_values.size() || m_values[i + 1].isMarker() ||
                m_values[i + 1].elementCount() != m_values[i].elementCount())
                return fail(ERR_BAD_RANGE_VARIABLES, m_next, i, 0);
            f.rangeValue = static_cast<std::int32_t>(i);
            i += 2;
            if (m_values[i].isMarker()) {
                std::size_t n = 0;
                if (int error = checkGroup(i, n))
                    return error;
                if (f.controlFlags & controlflag::COMPONENT)
                    return fail(ERR_PLX_GROUPED_IO, m_next, i, 0);
                takeWhole(f, i + 1, n);
                i += 1 + n;
                return 0;
            }
        }
        takeWhole(f, i, 1);
        ++i;
        return 0;
    }

    // However many values it takes, the field counts as one, so m_next moves by one. The first
    // value decides an open data type for the whole field.
    void takeWhole(FieldRecord& f, std::size_t first, std::size_t count)
    {
        f.firstValue = static_cast<std::int32_t>(first);
        f.valueCount = static_cast<std::int32_t>(count);
        f.valueIndex = static_cast<std::int32_t>(first);
        if (f.dataType == DATATYPE_UNSPECIFIED && first < m_values.size() && !m_values[first].isMarker())
            f.dataType = m_values[first].value.isString() ? DATATYPE_STRING : DATATYPE_NUMERIC;
        ++m_next;
    }

    std::vector<FieldRecord>& m_fields;
    std::vector<FieldValue>& m_values;
    std::int32_t m_kind;
    std::int32_t m_mode;
    const NumberSettings& m_numbers;
    FieldsState& m_state;
    BindFailure& m_failure;
    std::size_t m_next = 0;  // the next field to bind
};

} // namespace

// The first matching flag wins, so a field flagged both COMBO and CHECK becomes a combo. The field
// is changed only on success; an error leaves it as it came.
int chooseControlType(FieldRecord& f, std::int32_t requestKind, std::int32_t mode, const ControlChoice& choice)
{
    const std::uint32_t c = f.controlFlags;
    const bool buttonRow = mode == FIELDS_MODE_BUTTON_ROW;
    if ((c & NOT_IN_SELECT) && (mode == FIELDS_MODE_SELECT || buttonRow))
        return ERR_SELECT_WITH_GRID;
    // A button row is drawn in cells even where GUI controls exist, so its fields pass the
    // GUI-only test below and keep their own attribute.
    if (!choice.guiControls || buttonRow) {
        if ((c & GUI_ONLY) && !choice.guiControls) {
            if (!choice.option41)
                return ERR_GUI_SYNTAX_IN_TEXT_MODE;
            f.controlType = CONTROL_HIDDEN;
            f.fieldFlags |= fieldflag::PROTECTED;
            return 0;
        }
        f.controlType = CONTROL_CELLS;
        if (buttonRow)
            f.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
        return 0;
    }
    if (c & controlflag::PICTURE)
        f.controlType = CONTROL_PICTURE;
    else if (c & controlflag::GRID)
        f.controlType = CONTROL_GRID;
    else if (c & controlflag::LIST)
        f.controlType = CONTROL_LIST;
    else if (c & controlflag::COMBO)
        f.controlType = CONTROL_COMBO;
    else if (c & controlflag::CHECK)
        f.controlType = CONTROL_CHECK;
    else if (c & controlflag::RADIO)
        f.controlType = CONTROL_RADIO;
    else if (c & controlflag::TOOL_BAR)
        f.controlType = CONTROL_TOOL_BAR;
    else if (c & (controlflag::SEARCH | controlflag::FILTER))
        f.controlType = CONTROL_TEXT;
    else if (c & controlflag::COMPONENT)
        f.controlType = CONTROL_COMPONENT;
    else if (c & (controlflag::DROP_DOWN | controlflag::TEXT))
        f.controlType = CONTROL_TEXT;
    else if ((requestKind & REQUEST_INPUT) && mode == FIELDS_MODE_FIELDS && !(f.fieldFlags & fieldflag::LABEL))
        f.controlType = CONTROL_TEXT;
    else {
        const bool sunken = (f.attribute.attribute & attr::SELECT_MARK) != 0;
        f.controlType = !sunken ? CONTROL_LABEL : requestKind == REQUEST_OUTPUT ? CONTROL_TEXT_OUTPUT : CONTROL_TEXT;
        // A hot key makes a button when HOT_BUTTON asks for it, or when neither hot flag is set
        // and option40 is on. HOT_TEXT without HOT_BUTTON keeps the label or text chosen above,
        // whatever the option says.
        const bool asButton = (c & controlflag::HOT_BUTTON) ||
                              (!(c & (controlflag::HOT_BUTTON | controlflag::HOT_TEXT)) && choice.option40);
        if (f.hotKey != 0 && asButton)
            f.controlType = CONTROL_BUTTON;
    }
    return 0;
}

int bindFieldValues(std::vector<FieldRecord>& fields, std::vector<FieldValue>& values, std::int32_t requestKind,
                    std::int32_t mode, const NumberSettings& numbers, FieldsState& state, BindFailure& failure)
{
    // Cleared first, so an earlier request's failure does not survive a success.
    failure = BindFailure{};
    return Binder(fields, values, requestKind, mode, numbers, state, failure).run();
}

int prepareInputStart(std::vector<FieldRecord>& fields, bool s36Mode, bool guiControls, const FieldWindow& window,
                      std::int32_t& currentField, InputStart& start)
{
    start = InputStart::EDIT;
    // all_of is true for an empty list, so a request without fields takes this branch too: S36
    // mode gives it the dummy, otherwise it fails.
    const bool allProtected =
        std::all_of(fields.begin(), fields.end(), [](const FieldRecord& f) { return f.isProtected(); });
    if (allProtected) {
        if (!s36Mode) {
            const bool someHidden = std::any_of(fields.begin(), fields.end(),
                                                [](const FieldRecord& f) { return f.controlType == CONTROL_HIDDEN; });
            if (!someHidden)
                return ERR_ALL_FIELDS_PROTECTED;
            start = InputStart::END_WITHOUT_INPUT;
            return 0;
        }
        // The dummy holds one string character and has no PROTECTED among its flags, so there is a
        // field to edit. Appending it may move the vector's storage, which ends references into
        // fields taken before the call.
        FieldRecord dummy;
        dummy.row = S36_DUMMY_ROW;
        dummy.column = 0;
        dummy.width = 1;
        dummy.datalen = 1;
        dummy.format = FORMAT_C;
        dummy.dataType = DATATYPE_STRING;
        dummy.fieldFlags = fieldflag::CHGEXIT;
        dummy.attribute = window.defaultAttribute;
        dummy.controlType = guiControls ? CONTROL_TEXT : CONTROL_CELLS;
        dummy.window = window;
        fields.push_back(dummy);
        currentField = static_cast<std::int32_t>(fields.size() - 1);
        return 0;
    }
    // At least one field is unprotected here, so the list is not empty and 0 is a valid index.
    // Whether the field chosen is itself protected is not looked at.
    if (currentField < 0 || currentField >= static_cast<std::int32_t>(fields.size()))
        currentField = 0;
    return 0;
}

} // namespace zq::term
