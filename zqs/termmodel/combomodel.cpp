/*
 * Keeps the combo's items as formatted strings and its single value in a hidden field, and decides
 * what keys do at the closed and the open list. For arrays, displayData starts a transfer whose
 * begin and element steps change m_items, then reports the first changed item to the view. For a
 * single value, displayValue and collectValue go through m_valueSpec and m_valueControl. Both
 * paths create the hidden fields on demand through prepareComboSpecs. An edit borrows the value
 * field between resolveCell and releaseCell, which hands the result back to the combo's own field.
 */
#include "zqs/termmodel/combomodel.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/screencontrol.h"

#include <algorithm>
#include <cstring>

namespace zq::term {

namespace {

// The hidden fields hold at most this much (the field's own length is
// bounded by the compiler; this guards a record made elsewhere).
constexpr std::int32_t MAX_COMBO_LENGTH = 32767;

// A key typed, or one of a window or menu, as against a click or wheel
// step and the keys of a control's own events.
bool passesOpenList(int key)
{
    using namespace client;
    if (key <= 0 || key == KEY_COMBO_ESCAPE || key == KEY_WAKE_UP || key == KEY_TIMEOUT ||
        key == KEY_WHEEL_FORWARD || key == KEY_WHEEL_BACKWARD)
        return false;
    return !(key >= KEY_LEFT_PRESS && key <= KEY_LEFT_RELEASE) &&
           !(key >= KEY_CONTROL_EVENTS_FIRST && key <= KEY_DROP_BUTTON);
}

} // namespace

ComboKeyRoute filterComboKey(bool highlighted, bool listOpen, ComboKey key, bool alt)
{
    // The defaults already are the answer for a key the combo does not want: to the terminal, with
    // the user action left unchanged.
    ComboKeyRoute route;
    if (!highlighted)
        return route;
    switch (key) {
    case ComboKey::ENTER:
        route.userAction = listOpen ? 1 : 0;
        route.toTerminal = !listOpen;
        break;
    case ComboKey::ESCAPE:
        route.userAction = listOpen ? 1 : 0;
        route.toTerminal = !listOpen;
        route.queueEscape = listOpen;
        break;
    case ComboKey::UP:
    case ComboKey::DOWN:
        if (listOpen || alt) {
            route.userAction = 0;
            route.toTerminal = false;
            // Alt+Up or Alt+Down at an open list stays with the native combo too, but does not ask
            // for the list to open again.
            route.openList = !listOpen;
        }
        break;
    case ComboKey::OTHER:
        break;
    }
    return route;
}

ComboListStep comboListStep(int key, int current, int count, int page)
{
    using namespace client;
    // An empty list gives last -1, which is still a valid clamping range and leaves from at -1; a
    // move then answers -1, meaning no row.
    const int last = count - 1;
    const int from = std::clamp(current, -1, last);
    // A page of 0 or less would make the page keys stand still or run backwards.
    page = std::max(page, 1);
    // Targets are cut to the list: with 5 rows, current row 3 and a page of 10, Page Down aims at
    // 13 and lands on row 4.
    auto move = [&](int row) { return ComboListStep{ComboListAction::MOVE, count > 0 ? std::clamp(row, 0, last) : -1}; };
    switch (key) {
    case KEY_DOWN: return move(from < 0 ? 0 : from + 1);
    case KEY_UP: return move(from < 0 ? 0 : from - 1);
    case KEY_HOME: return move(0);
    case KEY_END: return move(last);
    case KEY_PAGE_DOWN: return move(from < 0 ? 0 : from + page);
    // No test for a missing row is needed: -1 minus the page is negative and is cut to row 0.
    case KEY_PAGE_UP: return move(from - page);
    case KEY_ENTER:
    case ' ': return {ComboListAction::CHOOSE, from};
    case KEY_ESCAPE: return {ComboListAction::ESCAPE, -1};
    default: break;
    }
    if (key == navigationCode(KEY_ALT_BASE, NAV_UP))
        return {ComboListAction::CLOSE, -1};
    // A move to row -1 keeps the list open on its current row, so the key is used up without
    // effect.
    if (key == navigationCode(KEY_ALT_BASE, NAV_DOWN))
        return {ComboListAction::MOVE, -1};
    return {passesOpenList(key) ? ComboListAction::PASS : ComboListAction::NONE, -1};
}

ComboModel::ComboModel() = default;

ComboModel::~ComboModel()
{
    // The value field shows through the combo, which is going: it must not
    // take the combo with it.
    if (m_valueControl)
        m_valueControl->nativeControl = nullptr;
}

int ComboModel::findItem(const std::string& text, std::string& out) const
{
    // List order decides between several matches, and an empty text matches the first item. When
    // nothing matches, out keeps its old content.
    for (const std::string& item : m_items)
        if (item.size() >= text.size() && item.compare(0, text.size(), text) == 0) {
            out = item;
            return 0;
        }
    return ERR_COMBO_ITEM_NOT_FOUND;
}

bool ComboModel::storeComboText(const std::string& text)
{
    ScreenControl* value = m_valueControl.get();
    if (!value)
        return false;
    // Three limits apply: the general maximum, the value's data length and the room in its buffer.
    // The size is cut before the cast so that it fits 32 bits.
    const std::int32_t n = std::min(std::int32_t(std::min<std::size_t>(text.size(), MAX_COMBO_LENGTH)),
                                    std::min(m_valueSpec.datalen, value->data.capacity()));
    // The cut text is what gets compared: with a value length of 5, "ABCDEFG" over a stored
    // "ABCDE" counts as no change and sets no flag.
    if (value->data.length() == n && std::memcmp(value->data.bytes(), text.data(), std::size_t(n)) == 0)
        return false;
    // assign blanks the rest of the buffer.
    value->data.assign(text.data(), n);
    m_valueSpec.fieldFlags |= fieldflag::CHANGED;
    return true;
}

int ComboModel::prepareComboSpecs(FieldRecord& field, const MultiDataContext& context)
{
    // The value control doubles as the sign that both fields exist. They are made once, so a data
    // length that changes later does not resize them.
    if (m_valueControl)
        return 0;
    const std::int32_t length = std::clamp(field.datalen, 1, MAX_COMBO_LENGTH);
    const std::string text = "G " + std::to_string(length);
    FieldRecord item;
    item.window = field.window;
    FieldCompileContext compile = context.compile();
    compile.window = field.window;
    if (const int error = compileFieldSpec(compile, item, text))
        return error;
    item.controlType = CONTROL_COMBO;
    // Copied before the position is set, so only the value field gets the place of the combo's
    // field.
    FieldRecord value = item;
    // The value is edited where the field stands.
    value.row = field.row;
    value.column = field.column;
    value.width = field.width;
    std::unique_ptr<ScreenControl> control(createDetachedScreenControl(field.window.number, CONTROL_COMBO, length));
    if (!control)
        return ERR_OUT_OF_MEMORY;
    // The value control stands in for the combo's own control, so it takes over that one's place,
    // alignment and attribute.
    if (const ScreenControl* own = comboFieldControl()) {
        control->screenNum = own->screenNum;
        control->row = own->row;
        control->column = own->column;
        control->width = own->width;
        control->alignment = own->alignment;
        control->normalAttribute = own->normalAttribute;
    }
    control->nativeControl = comboView();
    // The members are set only after every step that can fail, so an error leaves no half-made
    // pair and the next call tries again.
    m_itemSpec = item;
    m_valueSpec = value;
    m_valueControl = std::move(control);
    return 0;
}

FieldDatum ComboModel::fieldDatum(const FieldRecord& field, const MultiDataContext& context) const
{
    if (!context.values || field.valueIndex < 0 || std::size_t(field.valueIndex) >= context.values->size())
        return {};
    FieldValue& v = (*context.values)[std::size_t(field.valueIndex)];
    // A negative element index becomes a huge unsigned number and fails this comparison as well.
    if (v.isMarker() || std::uint32_t(field.elementIndex) >= v.elementCount())
        return {};
    return datumOf(v.value, std::uint32_t(field.elementIndex));
}

int ComboModel::takeFieldValue(FieldRecord& field, const MultiDataContext& context)
{
    if (const int error = prepareComboSpecs(field, context))
        return error;
    // The hidden field was compiled from a "G" text and knows nothing of the variable behind the
    // combo, so the target and its type are copied before each display or input. The numeric copy
    // makes a round trip: collectValue gives it back.
    m_valueSpec.valueIndex = field.valueIndex;
    m_valueSpec.elementIndex = field.elementIndex;
    m_valueSpec.dataType = field.dataType;
    m_valueSpec.capacity = field.capacity;
    m_valueSpec.stringTarget = field.stringTarget;
    m_valueSpec.numericCopy = field.numericCopy;
    m_valueSpec.cursor = std::clamp(field.cursor, 0, m_valueSpec.datalen);
    return 0;
}

int ComboModel::beginTransfer(FieldRecord& field, std::int32_t, std::int32_t operation, std::int32_t)
{
    // Needs a transfer context in place, as the pointer is dereferenced here and again for each
    // element.
    if (const int error = prepareComboSpecs(field, *transferContext()))
        return error;
    if (operation != GRIDOP_REPLACE)
        return 0;
    // Each mode also sets where the view must start to refresh: with 3 old items an insert or a
    // replacement starts at 0, an append at 3.
    if (field.fieldFlags & fieldflag::INSERT) {
        m_insertIndex = 0;
        m_firstChanged = 0;
    } else if (field.fieldFlags & fieldflag::APPEND) {
        m_firstChanged = m_items.size();
    } else {
        m_items.clear();
        m_firstChanged = 0;
    }
    return 0;
}

int ComboModel::transferElement(FieldRecord& field, std::int32_t, StackedDataInfo& info, std::int32_t operation,
                                std::int32_t)
{
    if (operation != GRIDOP_REPLACE || !info.atElement())
        return 0;
    const MultiDataContext& context = *transferContext();
    // Type and capacity come from the array being read, so arrays of different types can fill one
    // list. Only strings have a capacity here.
    m_itemSpec.dataType = info.dataType();
    m_itemSpec.capacity = info.isString() ? info.maxLength() : 0;
    const FieldDatum element = datumOf(info.value(), std::uint32_t(info.position()));
    std::string text;
    // Returns before the list is touched, so a failing element adds no item.
    if (const int error = formatFieldForDisplay(m_itemSpec, element, REQUEST_OUTPUT, context.format(), text))
        return error;
    if (field.fieldFlags & fieldflag::INSERT) {
        // The index moves on after each insert, which keeps the elements in order: A and B put
        // before X give A, B, X.
        m_insertIndex = std::min(m_insertIndex, m_items.size());
        m_items.insert(m_items.begin() + std::ptrdiff_t(m_insertIndex++), std::move(text));
    } else {
        m_items.push_back(std::move(text));
    }
    return 0;
}

int ComboModel::endTransfer(FieldRecord&, std::int32_t, std::int32_t, std::int32_t) { return 0; }

int ComboModel::displayData(FieldRecord& field, const MultiDataContext& context)
{
    if (field.gridOperation != GRIDOP_REPLACE) {
        logComboEvent("Unknown leading attribute");
        return ERR_INVALID_LEADING_ATTRIBUTE;
    }
    const std::size_t before = m_items.size();
    // Starting at the old count means "nothing touched": if the transfer stops before
    // beginTransfer sets a mode, no refresh follows.
    m_firstChanged = before;
    const int error = allocateStackedData(field, context, GRIDOP_REPLACE, field.selectionKind);
    // Items made before a failed element stay, and are shown.
    if (m_items.size() != before || m_firstChanged < before)
        itemsChanged(std::min(m_firstChanged, m_items.size()));
    return error;
}

int ComboModel::prepareInput(FieldRecord& field, const MultiDataContext& context)
{
    return takeFieldValue(field, context);
}

int ComboModel::collectData(FieldRecord&, const MultiDataContext&)
{
    logComboEvent("No multidata uses for combo input exist.");
    return 0;
}

int ComboModel::displayValue(FieldRecord& field, int flags, const MultiDataContext& context)
{
    if (const int error = takeFieldValue(field, context))
        return error;
    const FieldDatum value = fieldDatum(field, context);
    // Without a value in the request the field keeps showing what it had.
    if (!value.text && !value.number)
        return 0;
    std::string text;
    if (const int error =
            formatFieldForDisplay(m_valueSpec, value, context.requestKind | flags, context.format(), text))
        return error;
    m_valueControl->setData(text.data(), int(text.size()));
    return m_valueControl->displayData();
}

int ComboModel::collectValue(FieldRecord& field, const MultiDataContext& context)
{
    if (!m_valueControl)
        return 0;
    FieldDatum value = fieldDatum(field, context);
    if (!value.text && !value.number)
        return 0;
    std::string display = m_valueControl->data.text();
    const std::string before = display;
    // The reading may rewrite the display text, which is why the earlier text is kept for
    // comparison and the field is redrawn only if it differs.
    const int error = readFieldFromDisplay(m_valueSpec, value, display, true, false, context.format());
    // Handed back even when the reading failed.
    field.numericCopy = m_valueSpec.numericCopy;
    if (!error && display != before) {
        m_valueControl->setData(display.data(), int(display.size()));
        m_valueControl->displayData();
    }
    return error;
}

int ComboModel::resolveCell(FieldRecord& field, CellEdit& cell)
{
    if (!m_valueControl)
        return MultiDataControl::resolveCell(field, cell);
    // Cleared at the start so that releaseCell reports only changes made during this edit.
    m_valueSpec.fieldFlags &= ~fieldflag::CHANGED;
    m_valueSpec.cursor = std::clamp(field.cursor, 0, m_valueSpec.datalen);
    if (const ScreenControl* own = comboFieldControl())
        m_valueControl->flags = own->flags;
    // The cell only borrows the record and the control: both belong to this model, which has to
    // outlive the edit.
    cell.record = &m_valueSpec;
    cell.control = m_valueControl.get();
    cell.ownValue = false;
    return 0;
}

void ComboModel::releaseCell(FieldRecord& field, CellEdit& cell)
{
    // A cell that does not stand on the value field was not set up by the code above and is left
    // alone.
    if (cell.record != &m_valueSpec || !m_valueControl)
        return;
    // Only the changed flag is taken over; the field's other flags stay as they were.
    field.fieldFlags = (field.fieldFlags & ~fieldflag::CHANGED) | (m_valueSpec.fieldFlags & fieldflag::CHANGED);
    field.cursor = m_valueSpec.cursor;
    if (ScreenControl* own = comboFieldControl()) {
        const FieldData& edited = m_valueControl->data;
        // The field's own data follows the edited text, cut to its own capacity.
        own->data.assign(edited.bytes(), std::min(edited.length(), own->data.capacity()));
    }
}

} // namespace zq::term
