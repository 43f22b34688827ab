/*
 * Marks, copies, cuts and pastes within one edited line. With no mark set, markOrCopy sets one and
 * cutOrPaste pastes; with a mark, they copy or cut the text between it and the cursor, then clear
 * it. The clipboard survives a paste, so it can be pasted again.
 */
#include "zqs/server/promptclip.h"

#include <algorithm>
#include <cstdio>

namespace zq {
namespace {

std::string bytesSaved(std::size_t n)
{
    char text[40];
    std::snprintf(text, sizeof text, " %zu Bytes Saved", n);
    return text;
}

} // namespace

void PromptClipboard::reset()
{
    m_clipboard.clear();
    m_mark = 0;
}

std::string PromptClipboard::markedText(const std::string& line, int cursor, int& start) const
{
    const int mark = m_mark - 1;
    start = std::min(mark, cursor);
    const int end = std::max(mark, cursor);
    const int size = static_cast<int>(line.size());
    if (start >= size)
        return std::string();
    // The end is exclusive: mark 2 and cursor 5 in a long enough line give columns 2 to 4.
    return line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(std::min(end, size) - start));
}

std::string PromptClipboard::markOrCopy(std::string& line, int& cursor)
{
    cursor = std::max(cursor, 0);
    if (m_mark == 0) {
        // Kept one above the column, so 0 can mean no mark.
        m_mark = cursor + 1;
        return std::string();
    }
    int start = 0;
    m_clipboard = markedText(line, cursor, start);
    m_mark = 0;
    return bytesSaved(m_clipboard.size());
}

std::string PromptClipboard::cutOrPaste(std::string& line, int& cursor, int maxLength)
{
    cursor = std::max(cursor, 0);
    if (m_mark != 0) {
        int start = 0;
        m_clipboard = markedText(line, cursor, start);
        m_mark = 0;
        // A start past the text would make erase throw.
        line.erase(static_cast<std::size_t>(std::min<int>(start, static_cast<int>(line.size()))), m_clipboard.size());
        cursor = start;
        return bytesSaved(m_clipboard.size());
    }
    if (m_clipboard.empty())
        return bytesSaved(0);
    // The cursor may stand in the blanks after the typed text.
    const std::size_t at = static_cast<std::size_t>(cursor);
    // Blanks to be padded count too: 3 characters, cursor 5 and 2 pasted make 7.
    const std::size_t length = std::max(line.size(), at) + m_clipboard.size();
    if (length > static_cast<std::size_t>(std::max(maxLength, 0)))
        return " Line Too Long";
    if (line.size() < at)
        line.resize(at, ' ');
    line.insert(at, m_clipboard);
    cursor = static_cast<int>(at + m_clipboard.size());
    return std::string();
}

} // namespace zq
