// The tool bar of a field (control type 17) apart from the toolkit: its
// tools come from the field's arrays, four consecutive elements a tool
//
//   element 4k      picture text (as a picture field's)
//   element 4k + 1  name; "-" makes a separator
//   element 4k + 2  tooltip
//   element 4k + 3  status letters of menu items: C check, G radio,
//                   X checked, P disabled, E or K<key> a click queues a key
//
// Every transfer replaces all tools; a count that is not a multiple of 4
// changes nothing and answers 871. The native tool bar (controls/toolbar)
// loads the pictures and shows the tools. GUI thread only.
#pragma once

#include "zqs/termmodel/menumodel.h"
#include "zqs/termmodel/multidata.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq::client {

enum class ToolKind { SEPARATOR, NORMAL, CHECK, RADIO };

// One tool: its status letters, name, tooltip and toolkit id. Ids count down
// from -201 over the whole process and are never used twice.
struct ToolInfo : MenuStatusBase {
    ToolInfo();

    std::string label;
    std::string tooltip;
    std::int32_t toolId = 0;

    ToolKind kind() const;
    // The key a click queues; 0 for none (a tool without E or K).
    int clickKey() const;
};

// The side in pixels of a tool's picture at a cell height: one and a half
// cells less 5, at least 5 (16 gives 19).
int toolBitmapSide(int cellHeight);

class ToolBarModel : public term::MultiDataControl {
public:
    const std::vector<ToolInfo>& tools() const { return m_tools; }
    std::vector<ToolInfo>& tools() { return m_tools; }
    // The tool with this toolkit id, or null.
    ToolInfo* toolById(std::int32_t id);

    // MultiDataControl
    int beginTransfer(term::FieldRecord& field, std::int32_t total, std::int32_t operation,
                      std::int32_t selection) override;
    int transferElement(term::FieldRecord& field, std::int32_t index, term::StackedDataInfo& info,
                        std::int32_t operation, std::int32_t selection) override;
    int endTransfer(term::FieldRecord& field, std::int32_t total, std::int32_t operation,
                    std::int32_t selection) override;
    int displayData(term::FieldRecord& field, const term::MultiDataContext& context) override;
    int prepareInput(term::FieldRecord&, const term::MultiDataContext&) override { return 0; }
    int collectData(term::FieldRecord&, const term::MultiDataContext&) override { return 0; }

protected:
    // count new tools replace the old ones.
    virtual void toolsReplaced(std::size_t count) {}
    // The picture text of a tool (its picture is loaded from it, or none).
    virtual void toolPicture(std::size_t tool, const std::string& text) {}
    // The tools are complete: the view shows them.
    virtual void toolsComplete() {}

private:
    std::vector<ToolInfo> m_tools;
};

} // namespace zq::client
