// What the file dialog of FILEDIALOG_CALL shows, worked out from the kind
// text and the path the interpreter sends: open or save, whether a save asks
// before overwriting, the folder, the default file and the wildcard. Pure,
// so the rules test without a display.
#pragma once

#include <string>

namespace zq::term {

// The longest chosen path the reply carries (the interpreter's buffer).
inline constexpr std::size_t FILE_DIALOG_RESULT_SIZE = 512;

struct FileDialogPlan {
    bool open = false;
    bool overwritePrompt = false;
    std::string message;     // "Open" or "Save"
    std::string directory;
    std::string defaultFile;
    std::string wildcard;
};

// What is at a path: 1 a folder, 0 something else, -1 nothing (or it
// cannot be read).
using PathKind = int (*)(const std::string& path);

// kind: "OPEN:..." (any case) opens, anything else saves, "SAVE:..." asks
// before overwriting. Paths separate their parts with '/' or '\'.
FileDialogPlan planFileDialog(const std::string& kind, const std::string& path, PathKind pathKind);

} // namespace zq::term
