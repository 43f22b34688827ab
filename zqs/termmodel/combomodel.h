// The combo box of a field (control type 14) apart from the toolkit: its
// item list, the two hidden "G n" fields through which every element is
// formatted into an item and the value is shown and edited, the fills of
// field output ("=" replaces the items, "+" appends, "-" inserts before the
// old ones), the search of the items by their beginning, and which keys
// stay with the native combo. The native control (controls/combocontrol)
// adds the toolkit's combo and mirrors the items. GUI thread only.
//
//   field without an operation   one value: shown through the value field,
//                                edited there by the field editor
//   field with "=", "+" or "-"   arrays: every element of every array, row
//                                by row, becomes one item
//   field with another operation refused: 872
#pragma once

#include "zqs/termmodel/multidata.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq::term {

class NativeView;
class ScreenControl;

// The keys the filter tells apart (the native side maps the toolkit's codes).
enum class ComboKey { ENTER, ESCAPE, UP, DOWN, OTHER };

// Where a key of the combo goes.
struct ComboKeyRoute {
    bool toTerminal = true;   // false: the native combo handles the key
    int userAction = -1;      // the user-action flag afterwards; -1 unchanged
    bool queueEscape = false; // KEY_COMBO_ESCAPE is queued with the control
    bool openList = false;    // the combo opens its list
};

// While the control is not highlighted every key goes to the terminal. With
// the list open Enter and Esc close it on the combo (a choice after them is
// the user's), Up and Down browse it without a key; with the list closed
// Enter and Esc go to the terminal, Alt+Up and Alt+Down open the list, plain
// Up and Down move between fields. Other keys go to the terminal.
ComboKeyRoute filterComboKey(bool highlighted, bool listOpen, ComboKey key, bool alt);

// What a terminal key does at the combo's open list, where it lands when it
// was typed before the list took the keyboard (typed at once with the key
// that opened it): as the list itself would have taken it.
enum class ComboListAction {
    NONE,    // not a key of the list nor one typed (a click, a control's
             // own key): it goes on to the field
    PASS,    // any other key typed (the help key, a function key, a
             // character): the list closes and the key goes on to the field,
             // as typed at the closed combo
    MOVE,    // the row becomes the list's current row (-1: stays as it is)
    CHOOSE,  // the row is chosen (-1: the list only closes)
    ESCAPE,  // the list closes and what was typed goes back
    CLOSE,   // the list closes, nothing chosen
};
struct ComboListStep {
    ComboListAction action = ComboListAction::NONE;
    int row = -1;
};

// The step of a key at a list of count rows whose current row is current
// (-1: none), page rows to a page. Up, Down, Home, End, Page Up and Page
// Down move (from no row Up and Down start at the first), Enter and Space
// choose the current row, Esc and Alt+Up close, Alt+Down stays; any other
// key typed passes on.
ComboListStep comboListStep(int key, int current, int count, int page);

class ComboModel : public MultiDataControl {
public:
    ComboModel();
    ~ComboModel() override;

    // The first item that begins with text (bytes, case kept) whole in out:
    // 0, or ERR_COMBO_ITEM_NOT_FOUND (none, or an empty list).
    int findItem(const std::string& text, std::string& out) const;
    const std::vector<std::string>& items() const { return m_items; }

    // Text the native combo took on its own (a choice from the list) into
    // the value, cut to the value's length; a different text marks the value
    // changed. False when nothing was stored (no value field yet, same text).
    bool storeComboText(const std::string& text);

    // The value field once made (null before the first data operation).
    const FieldRecord* valueSpec() const { return m_valueControl ? &m_valueSpec : nullptr; }
    ScreenControl* valueControl() const { return m_valueControl.get(); }

    // MultiDataControl
    int beginTransfer(FieldRecord& field, std::int32_t total, std::int32_t operation, std::int32_t selection) override;
    int transferElement(FieldRecord& field, std::int32_t index, StackedDataInfo& info, std::int32_t operation,
                        std::int32_t selection) override;
    int endTransfer(FieldRecord& field, std::int32_t total, std::int32_t operation, std::int32_t selection) override;
    int displayData(FieldRecord& field, const MultiDataContext& context) override;
    int prepareInput(FieldRecord& field, const MultiDataContext& context) override;
    int collectData(FieldRecord& field, const MultiDataContext& context) override;
    int displayValue(FieldRecord& field, int flags, const MultiDataContext& context) override;
    int collectValue(FieldRecord& field, const MultiDataContext& context) override;
    int resolveCell(FieldRecord& field, CellEdit& cell) override;
    void releaseCell(FieldRecord& field, CellEdit& cell) override;

protected:
    // The combo field's own control, and the view the hidden fields show
    // through (both the native combo).
    virtual ScreenControl* comboFieldControl() const = 0;
    virtual NativeView* comboView() = 0;
    // The items from first on changed (0: the whole list); the view follows.
    virtual void itemsChanged(std::size_t first) = 0;
    // A line for the log of the session.
    virtual void logComboEvent(const char* text) = 0;

private:
    // Makes both hidden fields "G n" (n the field's data length) once.
    int prepareComboSpecs(FieldRecord& field, const MultiDataContext& context);
    // The value field takes the field's value, type and capacity.
    int takeFieldValue(FieldRecord& field, const MultiDataContext& context);
    // The field's own value in the request, or none.
    FieldDatum fieldDatum(const FieldRecord& field, const MultiDataContext& context) const;

    std::vector<std::string> m_items;
    FieldRecord m_itemSpec;
    FieldRecord m_valueSpec;
    std::unique_ptr<ScreenControl> m_valueControl;
    std::size_t m_insertIndex = 0;
    std::size_t m_firstChanged = 0;  // during a transfer: the first item it touched
};

} // namespace zq::term
