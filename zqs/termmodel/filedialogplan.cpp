/*
 * Works out a dialog plan in two steps: the kind text settles open or save, then the path fills in
 * folder, default file and wildcard. A path with a '*' is split as text alone; other paths are
 * looked up through the caller's pathKind.
 */
#include "zqs/termmodel/filedialogplan.h"

#include <strings.h>

namespace zq::term {

namespace {

bool startsWithWord(const std::string& text, const char* word)
{
    const std::size_t n = std::char_traits<char>::length(word);
    return text.size() >= n && ::strncasecmp(text.c_str(), word, n) == 0;
}

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

} // namespace

FileDialogPlan planFileDialog(const std::string& kind, const std::string& path, PathKind pathKind)
{
    FileDialogPlan plan;
    plan.open = startsWithWord(kind, "OPEN:");
    plan.overwritePrompt = !plan.open && startsWithWord(kind, "SAVE:");
    plan.message = plan.open ? "Open" : "Save";
    plan.wildcard = "*";
    const std::size_t slash = lastSeparator(path);
    if (path.find('*') != std::string::npos) {
        plan.wildcard = slash == std::string::npos ? path : path.substr(slash + 1);
        plan.directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
        return plan;
    }
    // An empty path or a null pathKind counts as nothing found, which leaves directory and
    // defaultFile empty.
    const int what = path.empty() || !pathKind ? -1 : pathKind(path);
    if (what == 1) {
        plan.directory = path;
    } else if (what == 0) {
        plan.defaultFile = slash == std::string::npos ? path : path.substr(slash + 1);
        plan.directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return plan;
}

} // namespace zq::term
