/*
 * Draws a tool bar from the tool list of its model and turns clicks into terminal keys. The
 * pictures are kept in m_pictures, index for index beside tools(): toolsReplaced sizes the list,
 * toolPicture fills it and rebuildToolBar reads it. The wxToolBar is thrown away and made anew
 * rather than changed, so whatever must survive a rebuild, such as checked states, has to be kept
 * in the tools. A new cell height can force a rebuild too, since the bitmaps are made for one
 * size.
 */
#include "zqs/controls/toolbarcontrol.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/colours.h"

#include <algorithm>

namespace zq::client {

namespace {

// (This toolkit's tool buttons are raised as they are: it has no 3-D button style.)
constexpr long TOOL_BAR_STYLE = wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT | wxTB_NODIVIDER | wxBORDER_SIMPLE;

// Separators would come out as normal tools here; rebuildToolBar adds them before it gets to this
// call.
wxItemKind itemKindOf(ToolKind kind)
{
    switch (kind) {
    case ToolKind::RADIO: return wxITEM_RADIO;
    case ToolKind::CHECK: return wxITEM_CHECK;
    default: return wxITEM_NORMAL;
    }
}

// A picture's pixel at (x, y) shows: its mask colour (when it has one) and a
// clear alpha do not.
bool opaqueAt(const wxImage& image, int x, int y)
{
    if (image.HasMask() && image.GetRed(x, y) == image.GetMaskRed() && image.GetGreen(x, y) == image.GetMaskGreen() &&
        image.GetBlue(x, y) == image.GetMaskBlue())
        return false;
    // Only a fully clear pixel is left out; a partly clear one shows and keeps its alpha.
    return !image.HasAlpha() || image.GetAlpha(x, y) != wxIMAGE_ALPHA_TRANSPARENT;
}

} // namespace

// Without a usable picture or a positive side the result is an empty bitmap. Normally the picture
// is stretched to the square, whatever its proportions. With noResize it is cut or centred at its
// own scale: for 20 by 10 pixels and a side of 16, columns 2 to 17 are kept and the 10 rows start
// at row 3.
wxBitmap makeToolBitmap(const ImageSpec* picture, int side)
{
    if (!picture || !picture->image || !picture->image->image || !picture->image->image->IsOk() || side <= 0)
        return wxBitmap();
    const wxImage& image = *picture->image->image;
    if (!picture->options.noResize)
        return wxBitmap(image.Scale(side, side));
    wxImage tool(side, side);
    tool.InitAlpha();
    // The new image starts fully clear, so the pixels skipped below and the border around a small
    // picture stay invisible.
    std::fill_n(tool.GetAlpha(), std::size_t(side) * std::size_t(side), wxIMAGE_ALPHA_TRANSPARENT);
    const int w = std::min(image.GetWidth(), side), h = std::min(image.GetHeight(), side);
    // A larger picture keeps its middle; a smaller one sits in the middle.
    const int fromX = (image.GetWidth() - w) / 2, fromY = (image.GetHeight() - h) / 2;
    const int toX = (side - w) / 2, toY = (side - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = fromX + x, sy = fromY + y;
            if (!opaqueAt(image, sx, sy))
                continue;
            tool.SetRGB(toX + x, toY + y, image.GetRed(sx, sy), image.GetGreen(sx, sy), image.GetBlue(sx, sy));
            tool.SetAlpha(toX + x, toY + y, image.HasAlpha() ? image.GetAlpha(sx, sy) : wxIMAGE_ALPHA_OPAQUE);
        }
    return wxBitmap(tool);
}

// Taking the side here means that a later applyPixelRect rebuilds only when the cell height has
// led to another one.
zqNativeToolBar::zqNativeToolBar(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ Toolbar", wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), wxCLIP_CHILDREN),
      m_toolSide(wantedToolSide())
{
}

int zqNativeToolBar::wantedToolSide() const { return toolBitmapSide(cellSize().GetHeight()); }

void zqNativeToolBar::applyPixelRect()
{
    zqNativeControl::applyPixelRect();
    const int side = wantedToolSide();
    // A rebuild takes the new rectangle as well, so the bar is resized on its own only when the
    // side stays the same.
    if (side != m_toolSide) {
        m_toolSide = side;
        rebuildToolBar();
    } else if (m_toolBar) {
        m_toolBar->SetSize(0, 0, rect().width, rect().height);
    }
}

int zqNativeToolBar::displayData(term::FieldRecord& field, const term::MultiDataContext& context)
{
    applyFieldAttributes(field.attribute);
    return ToolBarModel::displayData(field, context);
}

void zqNativeToolBar::toolsReplaced(std::size_t count)
{
    // Cleared first, since resize alone would keep the old pictures for the new tools at the same
    // indexes.
    m_pictures.clear();
    m_pictures.resize(count);
}

void zqNativeToolBar::toolPicture(std::size_t tool, const std::string& text)
{
    if (tool >= m_pictures.size())
        return;
    // The old picture goes before the text is looked at, so a blank text removes it. An index
    // beyond the list is ignored.
    m_pictures[tool].reset();
    if (text.find_first_not_of(' ') == std::string::npos)
        return;
    // A picture that does not come leaves the tool without one.
    parseImageSpec(text, false, nullptr, m_pictures[tool]);
}

void zqNativeToolBar::rebuildToolBar()
{
    if (m_toolBar) {
        m_toolBar->Destroy();
        m_toolBar = nullptr;
    }
    // A new bar has no handlers or settings, so colour, bitmap size, tools and binding are all
    // applied again. The bitmap size is set before the tools are added, and Realize comes last
    // because the toolkit lays out the added tools there.
    m_toolBar = new wxToolBar(this, wxID_ANY, wxPoint(0, 0), wxSize(rect().width, rect().height), TOOL_BAR_STYLE,
                              "toolbar");
    if (const term::ScreenControl* c = screenControl())
        m_toolBar->SetBackgroundColour(getBackgroundColour(c->normalAttribute));
    m_toolBar->SetToolBitmapSize(wxSize(m_toolSide, m_toolSide));
    const std::vector<ToolInfo>& all = tools();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ToolInfo& tool = all[i];
        if (tool.kind() == ToolKind::SEPARATOR) {
            m_toolBar->AddSeparator();
            continue;
        }
        const wxString help = codePageText(tool.tooltip.data(), int(tool.tooltip.size()));
        // The index counts separators too, so a picture's place is that of its tool in the whole
        // list.
        const ImageSpec* picture = i < m_pictures.size() ? m_pictures[i].get() : nullptr;
        m_toolBar->AddTool(tool.toolId, codePageText(tool.label.data(), int(tool.label.size())),
                           makeToolBitmap(picture, m_toolSide), wxNullBitmap, itemKindOf(tool.kind()), help, help);
        // Puts back the state that onTool saved from the bar before.
        if (tool.kind() != ToolKind::NORMAL)
            m_toolBar->ToggleTool(tool.toolId, tool.checked);
        if (tool.disabled)
            m_toolBar->EnableTool(tool.toolId, false);
    }
    m_toolBar->Bind(wxEVT_TOOL, &zqNativeToolBar::onTool, this);
    m_toolBar->Realize();
}

// The states are read back before the key is queued, and also for a tool that has no key. An id
// the model does not know is ignored.
void zqNativeToolBar::onTool(wxCommandEvent& event)
{
    ToolInfo* tool = toolById(event.GetId());
    if (!tool)
        return;
    // A radio tool also releases its group's other one: every state is read
    // back, for the next rebuild.
    for (ToolInfo& each : tools())
        if (m_toolBar && (each.kind() == ToolKind::CHECK || each.kind() == ToolKind::RADIO))
            each.checked = m_toolBar->GetToolState(each.toolId);
    // A click key of 0 means that the tool queues nothing.
    if (const int key = tool->clickKey())
        enqueueKey(key, keySourceOf(this));
}

} // namespace zq::client
