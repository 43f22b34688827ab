/*
 * Shows a print job in a window of its own where the user can page, zoom, search and print. run()
 * builds the preview around two printouts of the job, restores the saved zoom and window placement
 * and opens the frame, which makes its own control bar and canvas. Buttons and shortcut keys lead
 * back to the job, which works on its one layout and dialog data. Closing the window saves zoom
 * and placement, and the frame's destructor deletes the job.
 */
#include "zqs/print/printpreview.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/windowhooks.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/printdlg.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cctype>

namespace zq::client {
namespace {

// The first four ids must stay consecutive and in this order, because the frame binds its menu
// handler to the whole range from ID_CLOSE_CTRL_A to ID_FIND_PREVIOUS.
constexpr int ID_CLOSE_CTRL_A = 6005;
constexpr int ID_CLOSE_ESC = 6006;
constexpr int ID_FIND_NEXT = 6007;
constexpr int ID_FIND_PREVIOUS = 6008;
constexpr int ID_ZOOM_LIST = 6010;
constexpr int ID_PRINT_PAGE = 6011;
constexpr int ID_SELECT_PRINTER = 6012;
constexpr int ID_FIND = 6013;
constexpr int ID_SEARCH_TEXT = 6014;
constexpr int DEFAULT_ZOOM = 150;
constexpr const char* SETTINGS_GROUP = "Print Preview";

// Frames enter in their constructor and leave in their destructor; the list does not own them, and
// its last entry is the newest.
std::vector<NWPrintingPreviewFrame*> g_frames;
// Set when a frame opens; cleared by clearPreviewFocusHandOver() or when the newest frame is
// destroyed.
bool g_focusHandOver = false;

int savedZoom()
{
    // The default goes in as the starting value, and the clamp holds whatever comes back within
    // the zoom limits.
    int zoom = DEFAULT_ZOOM;
    exchangePreviewZoom(true, zoom);
    return std::clamp(zoom, PREVIEW_ZOOM_MIN, PREVIEW_ZOOM_MAX);
}

// Works byte by byte and keeps the length, so an offset found in the lowered text also fits the
// original.
std::string lowered(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Page Up and Down turn pages at the ends of a page; with Ctrl always.
class NWPrintingCanvas : public wxPreviewCanvas {
public:
    NWPrintingCanvas(wxPrintPreviewBase* preview, wxWindow* parent)
        : wxPreviewCanvas(preview, parent), m_preview(preview)
    {
        Bind(wxEVT_KEY_DOWN, &NWPrintingCanvas::onKey, this);
    }

private:
    void onKey(wxKeyEvent& event)
    {
        wxPrintPreviewBase* preview = m_preview;
        const int key = event.GetKeyCode();
        const bool up = key == WXK_PAGEUP || key == WXK_NUMPAD_PAGEUP;
        const bool down = key == WXK_PAGEDOWN || key == WXK_NUMPAD_PAGEDOWN;
        if (!preview || (!up && !down)) {
            event.Skip();
            return;
        }
        const int page = preview->GetCurrentPage();
        const int wanted = up ? page - 1 : page + 1;
        const bool exists = wanted >= preview->GetMinPage() && wanted <= preview->GetMaxPage();
        int x = 0, y = 0, ppuX = 1, ppuY = 1;
        GetViewStart(&x, &y);
        GetScrollPixelsPerUnit(&ppuX, &ppuY);
        // The view start counts scroll units, not pixels: unit 30 at 10 pixels a unit is pixel
        // 300.
        const int top = y * std::max(1, ppuY);
        const int bottom = top + GetClientSize().y;
        const int end = GetVirtualSize().y;
        bool turn = event.ControlDown();
        // Without Ctrl a page turns only at its edge, with 40 pixels of slack at the bottom: on a
        // page 1000 pixels high a view ending at 960 turns, one ending at 950 scrolls on.
        if (!turn)
            turn = up ? top <= 0 : bottom >= end - 40;
        if (!turn) {
            event.Skip();
            return;
        }
        if (!exists)
            return; // consumed: there is no such page
        preview->SetCurrentPage(wanted);
        // Going back lands about 100 pixels below the top, which is unit 10 at 10 pixels a unit;
        // going forward lands at the top.
        if (!event.ControlDown())
            Scroll(0, up ? 100 / std::max(1, ppuY) : 0);
    }
    wxPrintPreviewBase* m_preview;
};

} // namespace

// Reads the leading digits before a percent sign: "85%" gives 85 and "87.5%" gives 87 before the
// limits apply, while "abc", "0%" or an empty text keeps the current zoom.
int previewZoomFromText(const std::string& text, int current)
{
    const std::string number = text.substr(0, text.find('%'));
    int value = 0;
    std::size_t i = 0;
    while (i < number.size() && number[i] == ' ')
        ++i;
    // Once value reaches 100000 no further digit is read, so it cannot pass 999999 and the int
    // cannot overflow.
    for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])) && value < 100000; ++i)
        value = value * 10 + (number[i] - '0');
    if (value == 0)
        return current;
    return std::clamp(value, PREVIEW_ZOOM_MIN, PREVIEW_ZOOM_MAX);
}

// ---- the job ----

int NWPrintingPreview::run()
{
    WindowPlacement placement;
    const bool placed = exchangeWindowPlacement(true, SETTINGS_GROUP, placement, nullptr) == 0;
    const int zoom = savedZoom();
    // One printout draws the preview and the other prints from it. The preview owns both, so
    // deleting it on failure frees them too.
    auto* preview = new wxPrintPreview(new NWPrintingPrintout(*this), new NWPrintingPrintout(*this), &m_dialogData);
    if (!preview->IsOk()) {
        delete preview;
        logWindowEvent(3, "printing error during framework preview display");
        return ERR_SPOOLING;
    }
    // Must come before the frame is initialised, because the control bar copies the preview's zoom
    // when it is built.
    preview->SetZoom(zoom);
    wxPoint position(0, 0);
    wxSize size = wxDefaultSize;
    bool maximised = true;
    if (placed) {
        position = wxPoint(placement.x, placement.y);
        size = wxSize(placement.width, placement.height);
        maximised = placement.maximised;
        // Onto a display that is there, and no larger than it.
        int display = wxDisplay::GetFromPoint(position);
        if (display == wxNOT_FOUND)
            display = 0;
        const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
        size.x = std::min(size.x, area.width);
        size.y = std::min(size.y, area.height);
        // The size is cut first so that the upper bound cannot fall below the lower one, which
        // std::clamp does not allow. On an area from 0 to 1920 a window 800 wide saved at x 1500
        // moves to 1120.
        position.x = std::clamp(position.x, area.x, area.x + area.width - std::max(1, size.x));
        position.y = std::clamp(position.y, area.y, area.y + area.height - std::max(1, size.y));
    }
    long style = wxDEFAULT_FRAME_STYLE | (maximised ? wxMAXIMIZE : 0);
    // From here the job's life hangs on the window, since the frame's destructor deletes it.
    m_frame = new NWPrintingPreviewFrame(preview, *this, wxString::FromUTF8(printoutTitle()), position, size, style);
    // Not modal: the console and other previews stay usable.
    m_frame->InitializeWithModality(wxPreviewFrame_NonModal);
    if (maximised)
        m_frame->Maximize(true);
    m_frame->Show(true);
    return 0;
}

int NWPrintingPreview::applyZoomText(const std::string& text)
{
    if (!m_frame)
        return 0;
    wxPrintPreviewBase* preview = m_frame->preview();
    const int zoom = previewZoomFromText(text, preview->GetZoom());
    preview->SetZoom(zoom);
    return zoom;
}

// A new text collects all its matches and starts at the first, or at the last when searching
// backwards; the same text again steps from match to match. Returns the number of the current
// match counted from 1, or 0 when there is none to show.
int NWPrintingPreview::find(const std::string& text, bool forward)
{
    if (text.empty())
        return 0;
    std::vector<FindMatch>& matches = m_layout.findMatches();
    // The comparison minds case although the search does not, so "Total" after "total" starts over
    // at the first match.
    if (text != m_lastSearch) {
        m_lastSearch = text;
        matches.clear();
        const std::string haystack = lowered(m_layout.findText());
        const std::string needle = lowered(text);
        // Going on behind each match keeps matches from overlapping: "aa" is found twice in
        // "aaaa", at 0 and 2. An empty needle would never advance, which the check at the top
        // rules out.
        for (std::size_t at = haystack.find(needle); at != std::string::npos;
             at = haystack.find(needle, at + needle.size())) {
            FindMatch m;
            m.offset = std::uint32_t(at);
            m.length = std::uint32_t(needle.size());
            matches.push_back(m);
        }
        m_currentMatch = matches.empty() ? -1 : forward ? 0 : int(matches.size()) - 1;
        // One layout without drawing places every match on its page.
        m_layout.paginate();
    } else if (!matches.empty()) {
        const int n = int(matches.size());
        // Wraps at both ends: with three matches, forward from 2 gives 0 and backward from 0 gives
        // 2. Adding n - 1 avoids a negative remainder.
        m_currentMatch = forward ? (m_currentMatch + 1) % n : (m_currentMatch + n - 1) % n;
    }
    m_layout.setCurrentMatch(m_currentMatch);
    if (m_currentMatch < 0 || !m_frame)
        return 0;
    const FindMatch& match = matches[std::size_t(m_currentMatch)];
    wxPrintPreviewBase* preview = m_frame->preview();
    // SetCurrentPage does nothing for the page already shown, so there the page is rendered again
    // to show the new current match.
    if (preview->GetCurrentPage() == match.page)
        preview->UpdatePageRendering();
    else
        preview->SetCurrentPage(match.page);
    m_frame->canvas()->Refresh();
    // Near the match: its place on the page at the zoom, less 50 pixels.
    const double pixelsPerInch = double(wxGetDisplayPPI().y) * preview->GetZoom() / 100.0;
    int ppuX = 1, ppuY = 1;
    m_frame->canvas()->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    const int px = std::max(0, int(match.x * pixelsPerInch) - 50);
    const int py = std::max(0, int(match.y * pixelsPerInch) - 50);
    m_frame->canvas()->Scroll(px / std::max(1, ppuX), py / std::max(1, ppuY));
    return m_currentMatch + 1;
}

// ---- the control bar ----

NWPrintingControlBar::NWPrintingControlBar(wxPrintPreviewBase* preview, NWPrintingPreview& job, wxWindow* parent)
    : wxPreviewControlBar(preview,
                          wxPREVIEW_PRINT | wxPREVIEW_PREVIOUS | wxPREVIEW_NEXT | wxPREVIEW_FIRST | wxPREVIEW_LAST |
                              wxPREVIEW_GOTO,
                          parent, wxDefaultPosition, wxSize(400, 40), wxTAB_TRAVERSAL),
      m_job(job), m_zoom(preview->GetZoom())
{
}

void NWPrintingControlBar::CreateButtons()
{
    // The base class goes first because it sets up the sizer that the added controls join. Its own
    // zoom control is not among the constructor's flags, as the combo box here takes that place.
    wxPreviewControlBar::CreateButtons();
    wxSizer* row = GetSizer();
    wxArrayString choices;
    for (int z = 10; z <= 100; z += 5)
        choices.Add(wxString::Format("%i%%", z));
    for (int z : {110, 120, 150, 200})
        choices.Add(wxString::Format("%i%%", z));
    m_zoomList = new wxComboBox(this, ID_ZOOM_LIST, wxString::Format("%i%%", m_zoom), wxDefaultPosition,
                                wxSize(90, -1), choices, wxTE_PROCESS_ENTER); // "150%" whole in GTK's combo
    m_zoomList->SetToolTip("Preview zoom scale");
    auto* printPage = new wxButton(this, ID_PRINT_PAGE, "Print Current Page");
    printPage->SetToolTip("Print the current page on the current printer");
    auto* select = new wxButton(this, ID_SELECT_PRINTER, "Select Printer");
    select->SetToolTip("Select the current printer");
    m_search = new wxTextCtrl(this, ID_SEARCH_TEXT, wxString(), wxDefaultPosition, wxSize(120, 24), wxTE_PROCESS_ENTER);
    m_search->SetToolTip("Search string for Find");
    auto* findButton = new wxButton(this, ID_FIND, "Find");
    findButton->SetToolTip("Find the search string in the print job");
    if (row) {
        for (wxWindow* w : {static_cast<wxWindow*>(m_zoomList), static_cast<wxWindow*>(printPage),
                            static_cast<wxWindow*>(select), static_cast<wxWindow*>(m_search),
                            static_cast<wxWindow*>(findButton)})
            row->Add(w, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        row->Layout();
    }

    // A picked entry already reads as a percentage. Typed text may be clamped or unreadable, so
    // after Enter the zoom really used is written back.
    m_zoomList->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { applyZoom(false); });
    m_zoomList->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { applyZoom(true); });
    printPage->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxPrintDialogData& data = m_job.dialogData();
        const int page = GetPrintPreview()->GetCurrentPage();
        data.SetFromPage(page);
        data.SetToPage(page);
        // The range sits in the job's shared dialog data just for this call; all pages is set
        // again afterwards so that the one-page choice does not outlast the button.
        data.SetAllPages(false);
        m_job.printPages(page, GetParent());
        data.SetAllPages(true);
    });
    select->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // A modal dialog would wait for an answer that nobody is there to give.
        if (keyLayerState().unattendedMode)
            return;
        wxPrintDialogData previous = m_job.dialogData();
        wxPrintDialogData prepared;
        m_job.prepareDialogData(prepared);
        wxPrintDialog dialog(GetParent(), &prepared);
        if (dialog.ShowModal() != wxID_OK) {
            m_job.dialogData() = previous;
            return;
        }
        m_job.dialogData() = dialog.GetPrintDialogData();
        m_job.dialogData().SetAllPages(true);
        // Another printer can change the page count, so the job is laid out again before the page
        // is chosen. On page 12 of a job that now has 9 pages the preview moves to 9, and with no
        // pages it asks for page 1.
        m_job.layout().paginate();
        GetPrintPreview()->GetPrintoutForPrinting();
        GetPrintPreview()->SetCurrentPage(std::min(GetPrintPreview()->GetCurrentPage(),
                                                   std::max(1, m_job.layout().pageCount())));
        GetPrintPreview()->UpdatePageRendering();
    });
    findButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { findNext(true); });
    m_search->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { findNext(true); });
}

void NWPrintingControlBar::SetZoomControl(int zoom)
{
    // Before the list exists the value waits in m_zoom, which CreateButtons uses as the list's
    // first text.
    m_zoom = zoom;
    if (m_zoomList)
        m_zoomList->SetValue(wxString::Format("%i%%", zoom));
}

void NWPrintingControlBar::applyZoom(bool showText)
{
    m_zoom = m_job.applyZoomText(m_zoomList->GetValue().ToStdString());
    if (showText)
        m_zoomList->SetValue(wxString::Format("%i%%", m_zoom));
}

void NWPrintingControlBar::findNext(bool forward)
{
    // The search field is read on each call, so F3 after an edit starts a new search instead of
    // stepping through the old matches.
    if (m_search)
        m_job.find(m_search->GetValue().ToStdString(), forward);
}

// ---- the frame ----

NWPrintingPreviewFrame::NWPrintingPreviewFrame(wxPrintPreview* preview, NWPrintingPreview& job, const wxString& title,
                                               const wxPoint& position, const wxSize& size, long style)
    : wxPreviewFrame(preview, nullptr, title, position, size, style), m_job(job)
{
    wxAcceleratorEntry keys[] = {
        wxAcceleratorEntry(wxACCEL_CTRL, 'A', ID_CLOSE_CTRL_A),
        wxAcceleratorEntry(wxACCEL_NORMAL, WXK_ESCAPE, ID_CLOSE_ESC),
        wxAcceleratorEntry(wxACCEL_NORMAL, WXK_F3, ID_FIND_NEXT),
        wxAcceleratorEntry(wxACCEL_SHIFT, WXK_F3, ID_FIND_PREVIOUS),
    };
    SetAcceleratorTable(wxAcceleratorTable(4, keys));
    Bind(wxEVT_MENU, &NWPrintingPreviewFrame::onCommand, this, ID_CLOSE_CTRL_A, ID_FIND_PREVIOUS);
    Bind(wxEVT_CLOSE_WINDOW, &NWPrintingPreviewFrame::onClose, this);
    g_frames.push_back(this);
    g_focusHandOver = true;
}

NWPrintingPreviewFrame::~NWPrintingPreviewFrame()
{
    // Tested before the erase, while this frame can still be the last entry. Closing an older
    // frame leaves the flag to the newer one.
    const bool newest = !g_frames.empty() && g_frames.back() == this;
    g_frames.erase(std::remove(g_frames.begin(), g_frames.end(), this), g_frames.end());
    if (newest)
        g_focusHandOver = false;
    // Cleared first so that the job holds no pointer to a dying frame while it is deleted.
    m_job.m_frame = nullptr;
    delete &m_job;
}

void NWPrintingPreviewFrame::CreateControlBar()
{
    m_bar = new NWPrintingControlBar(m_printPreview, m_job, this);
    // The base frame lays out its window from m_controlBar, so the bar has to be stored there as
    // well; m_bar keeps the derived type for findNext().
    m_controlBar = m_bar;
    m_bar->CreateButtons();
}

void NWPrintingPreviewFrame::CreateCanvas() { m_previewCanvas = new NWPrintingCanvas(m_printPreview, this); }

void NWPrintingPreviewFrame::onCommand(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_CLOSE_CTRL_A:
    case ID_CLOSE_ESC:
        // Close() goes through the close event, so the shortcut keys also save zoom and placement
        // in onClose().
        Close(false);
        break;
    case ID_FIND_NEXT:
        m_bar->findNext(true);
        break;
    case ID_FIND_PREVIOUS:
        m_bar->findNext(false);
        break;
    default:
        event.Skip();
    }
}

void NWPrintingPreviewFrame::onClose(wxCloseEvent& event)
{
    int zoom = std::clamp(m_printPreview ? m_printPreview->GetZoom() : DEFAULT_ZOOM, PREVIEW_ZOOM_MIN,
                          PREVIEW_ZOOM_MAX);
    exchangePreviewZoom(false, zoom);
    // A minimised window has no useful rectangle, so the placement saved earlier is kept.
    if (!IsIconized()) {
        WindowPlacement placement;
        placement.maximised = IsMaximized();
        const wxRect r = GetRect();
        placement.x = r.x;
        placement.y = r.y;
        placement.width = r.width;
        placement.height = r.height;
        exchangeWindowPlacement(false, SETTINGS_GROUP, placement, nullptr);
    }
    event.Skip(); // the preview frame's own close goes on
}

const std::vector<NWPrintingPreviewFrame*>& previewFrames() { return g_frames; }

void closePreviewFrames()
{
    // A frame that is destroyed removes itself from g_frames, which would upset a loop over the
    // list itself.
    const std::vector<NWPrintingPreviewFrame*> copy = g_frames;
    for (NWPrintingPreviewFrame* f : copy)
        f->Close(false);
    // A closed top-level window is destroyed later rather than inside Close(), so the pending work
    // is run here before returning.
    wxTheApp->ProcessPendingEvents();
}

bool previewFocusHandOver() { return g_focusHandOver; }
void clearPreviewFocusHandOver() { g_focusHandOver = false; }

} // namespace zq::client
