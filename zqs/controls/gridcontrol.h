// The grid control (control type 11): the grid base with blue grid lines,
// cell selection and in-place editing. The edit window over the current
// cell is the terminal's own text box bound to a record of its own (control
// type 12), so keys typed into a cell go through the field editor like
// keys typed into a field. GUI thread only.
#pragma once

#include "zqs/controls/gridbase.h"

#include <memory>

namespace zq::client {

class zqNativeTextControl;

class zqNativeGridControl : public zqNativeGridBase {
public:
    zqNativeGridControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqNativeGridControl() override;

    int focusPenWidth() const override { return 2; }
    void destroyControl() override;
    void setCursor(std::int32_t position, bool select) override;
    void restrictSelection() override;
    void rowCountChanged(std::int32_t row, std::int32_t count, int kind, std::int32_t newRows) override;
    void showCellEditor(bool on) override;
    term::ScreenControl* cellEditorControl() override { return m_editorRecord.get(); }
    // The edit window, or null before the first edit.
    zqNativeTextControl* editWindow() const { return m_editor; }

private:
    void makeEditor();

    std::unique_ptr<term::ScreenControl> m_editorRecord;
    zqNativeTextControl* m_editor = nullptr;
};

} // namespace zq::client
