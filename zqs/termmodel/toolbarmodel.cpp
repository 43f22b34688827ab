/*
 * Turns a flat transfer of strings into tools. beginTransfer checks the count and rebuilds the
 * list, transferElement files each string by its index, and endTransfer lets the view show the
 * result through the virtual hooks. Elements sent before a successful beginTransfer find no
 * matching tool or land in the old ones, so that order matters.
 */
#include "zqs/termmodel/toolbarmodel.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/keycodes.h"

#include <algorithm>

namespace zq::client {

namespace {

constexpr int ELEMENTS_PER_TOOL = 4;
constexpr int FIRST_TOOL_ID = -200;
constexpr int SMALLEST_TOOL_SIDE = 5;

// Decremented before use, so -200 itself is never handed out. Copying a ToolInfo keeps the id;
// only default construction draws a new one.
int g_lastToolId = FIRST_TOOL_ID;

} // namespace

ToolInfo::ToolInfo() : toolId(--g_lastToolId) {}

ToolKind ToolInfo::kind() const
{
    // The name wins over the status letters: a "-" with a radio status is still a separator.
    if (label == "-")
        return ToolKind::SEPARATOR;
    if (radio)
        return ToolKind::RADIO;
    return checkable ? ToolKind::CHECK : ToolKind::NORMAL;
}

int ToolInfo::clickKey() const
{
    if (!sendsKey)
        return 0;
    return keyCode != 0 ? keyCode : KEY_MENU_CHOSEN;
}

int toolBitmapSide(int cellHeight) { return std::max(cellHeight * 3 / 2 - 5, SMALLEST_TOOL_SIDE); }

ToolInfo* ToolBarModel::toolById(std::int32_t id)
{
    for (ToolInfo& tool : m_tools)
        if (tool.toolId == id)
            return &tool;
    return nullptr;
}

int ToolBarModel::beginTransfer(term::FieldRecord&, std::int32_t total, std::int32_t, std::int32_t)
{
    if (total < 0 || total % ELEMENTS_PER_TOOL != 0)
        return ERR_INVALID_PARAMETER_COUNT;
    const std::size_t count = std::size_t(total / ELEMENTS_PER_TOOL);
    // Emptied first so that resize constructs every tool anew; otherwise surviving tools would
    // keep their old ids and status.
    m_tools.clear();
    m_tools.resize(count);
    toolsReplaced(count);
    return 0;
}

int ToolBarModel::transferElement(term::FieldRecord&, std::int32_t index, term::StackedDataInfo& info, std::int32_t,
                                  std::int32_t)
{
    const std::size_t tool = std::size_t(index / ELEMENTS_PER_TOOL);
    // The sign needs its own test: -1 / 4 is 0 and would pass as the first tool.
    if (index < 0 || tool >= m_tools.size())
        return 0;
    const std::string& text = info.valueText();
    switch (index % ELEMENTS_PER_TOOL) {
    case 0: toolPicture(tool, text); break;
    case 1: m_tools[tool].label = text; break;
    case 2: m_tools[tool].tooltip = text; break;
    default: m_tools[tool].parseStatus(text); break;
    }
    return 0;
}

int ToolBarModel::endTransfer(term::FieldRecord&, std::int32_t, std::int32_t, std::int32_t)
{
    toolsComplete();
    return 0;
}

int ToolBarModel::displayData(term::FieldRecord& field, const term::MultiDataContext& context)
{
    return allocateStackedData(field, context, term::GRIDOP_NONE, term::SELECTION_NONE);
}

} // namespace zq::client
