// The prompt's mark, copy and paste keys on the typed line: key 7 sets a
// mark at the cursor or copies from the mark to the cursor; key 8 cuts
// from the mark to the cursor or pastes at the cursor.
#pragma once

#include <string>

namespace zq {

class PromptClipboard {
public:
    // The line being typed and its cursor (0-based); both may change. The
    // return value is the status-line message ("" for none).
    std::string markOrCopy(std::string& line, int& cursor);
    // maxLength: the most the line may hold (the console rows it may take
    // times their width); a paste beyond it leaves the line as it was.
    std::string cutOrPaste(std::string& line, int& cursor, int maxLength);
    bool marked() const { return m_mark != 0; }
    // A line that was entered takes its mark with it; the clipboard stays.
    void forgetMark() { m_mark = 0; }
    void reset();

private:
    // The text from the mark to the cursor, and where it starts.
    std::string markedText(const std::string& line, int cursor, int& start) const;

    std::string m_clipboard;
    int m_mark = 0; // 1-based position of the mark; 0: none
};

} // namespace zq
