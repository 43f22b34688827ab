// The button row along the bottom of a session's screen in the main frame:
// programs place buttons on it by row and text column, and a click queues
// the button's key code as if it had been typed. GUI thread only.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/termmodel/buttonrow.h"
#include "zqs/windows/basewindow.h"

#include <wx/button.h>

#include <string>
#include <vector>

namespace zq::client {

class ButtonRowButton : public wxButton {
public:
    ButtonRowButton(wxWindow* parent, const ButtonSpan& span, const AttributeEntry& attribute,
                    const std::string& caption, int keyCode);

    const ButtonSpan& span() const { return m_span; }
    int keyCode() const { return m_keyCode; }
    const std::string& caption() const { return m_caption; }

private:
    void onClick(wxCommandEvent& event);

    ButtonSpan m_span;
    AttributeEntry m_attribute;
    std::string m_caption;
    int m_keyCode;
};

class ButtonRowWindow : public BaseWindow {
public:
    // Hidden when rows is 0. `columns` is the session's text screen width.
    ButtonRowWindow(wxWindow* parent, int rows, int columns);

    // Removes the buttons of the row that overlap the columns, then places
    // the button unless the caption is empty.
    void placeButton(int row, int column, int width, const AttributeEntry& attribute, const char* caption,
                     int keyCode, bool disabled);
    int totalHeight() const { return m_rows * m_metrics.rowHeight; }
    // Moves every button for a row client width.
    void layoutButtons(int width);

    int rows() const { return m_rows; }
    const ButtonRowMetrics& metrics() const { return m_metrics; }
    const std::vector<ButtonRowButton*>& buttons() const { return m_buttons; }

private:
    void queueMainAreaPlacement();

    int m_rows;
    int m_columns;
    // The width the last layout used (its client area less the border); a
    // button placed later stands where a new layout would put it.
    int m_layoutWidth = -1;
    bool m_placementQueued = false;
    ButtonRowMetrics m_metrics;
    std::vector<ButtonRowButton*> m_buttons;
};

// The current session's button row: places a button (the caption cut to
// 80 bytes); nothing without a button row. For the fields of button-row
// mode.
void addButtonRowButton(int row, int column, int width, const AttributeEntry& attribute, const char* caption,
                        int keyCode, bool disabled);
// Rows of the current session's button row, 0 without one.
int getButtonRowCount();

} // namespace zq::client
