// The print preview: a job of kind 4 shows its pages in a window of the
// toolkit's preview framework, with a zoom list, printing of the current
// page, printer selection and a search over the job's text. The window is
// not modal; it owns its job from the close of the print on.
#pragma once

#include "zqs/print/printframework.h"

#include <wx/combobox.h>
#include <wx/print.h>
#include <wx/textctrl.h>

#include <vector>

namespace zq::client {

class NWPrintingPreviewFrame;

class NWPrintingPreview : public NWPrinting {
public:
    NWPrintingPreview(int copies, const char* title) : NWPrinting(copies, title) {}
    bool outlivesClose() const override { return m_frame != nullptr; }
    bool needsPrinter() const override { return false; }
    int run() override;
    NWPrintingPreviewFrame* frame() const { return m_frame; }

    // Search (forward or back) for the text: 0 when there is no match.
    int find(const std::string& text, bool forward);
    // Applies a zoom text ("75", "75%"): the zoom set, or the old one.
    int applyZoomText(const std::string& text);

private:
    friend class NWPrintingPreviewFrame;
    NWPrintingPreviewFrame* m_frame = nullptr;
    std::string m_lastSearch;
    int m_currentMatch = -1;
};

// Zoom of the preview, kept between these bounds.
constexpr int PREVIEW_ZOOM_MIN = 10;
constexpr int PREVIEW_ZOOM_MAX = 600;
// The zoom a text asks for, from the current one: the number before the
// first "%"; 0 or none keeps it; held to the bounds.
int previewZoomFromText(const std::string& text, int current);

class NWPrintingControlBar : public wxPreviewControlBar {
public:
    NWPrintingControlBar(wxPrintPreviewBase* preview, NWPrintingPreview& job, wxWindow* parent);
    void CreateButtons() override;
    int GetZoomControl() override { return m_zoom; }
    void SetZoomControl(int zoom) override;
    wxComboBox* zoomList() const { return m_zoomList; }
    wxTextCtrl* searchField() const { return m_search; }
    void findNext(bool forward);

private:
    void applyZoom(bool showText);
    NWPrintingPreview& m_job;
    wxComboBox* m_zoomList = nullptr;
    wxTextCtrl* m_search = nullptr;
    int m_zoom = 150;
};

class NWPrintingPreviewFrame : public wxPreviewFrame {
public:
    // The frame deletes the job when it goes.
    NWPrintingPreviewFrame(wxPrintPreview* preview, NWPrintingPreview& job, const wxString& title,
                           const wxPoint& position, const wxSize& size, long style);
    ~NWPrintingPreviewFrame() override;
    void CreateControlBar() override;
    void CreateCanvas() override;
    NWPrintingControlBar* controlBar() const { return m_bar; }
    wxPreviewCanvas* canvas() const { return m_previewCanvas; }
    wxPrintPreviewBase* preview() const { return m_printPreview; }

private:
    void onClose(wxCloseEvent& event);
    void onCommand(wxCommandEvent& event);
    NWPrintingPreview& m_job;
    NWPrintingControlBar* m_bar = nullptr;
};

// Every open preview window.
const std::vector<NWPrintingPreviewFrame*>& previewFrames();
// Asks each to close (terminal shutdown).
void closePreviewFrames();
// Set when a preview window opens, cleared when the newest goes.
bool previewFocusHandOver();
void clearPreviewFocusHandOver();

} // namespace zq::client
