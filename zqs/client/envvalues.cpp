#include "zqs/client/envvalues.h"

#include "zqs/client/fontregistry.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/envrequests.h"
#include "zqs/shared/errnums.h"
#include "zqs/windows/clipboard.h"

#include <cstring>
#include <string>

namespace zq::client {
namespace {

WindowFontGroupLookup g_windowFonts = nullptr;

// Kinds 15 and 16: the terminal font's name and the name it had at set-up.
constexpr int ENV_KIND_TERMINAL_FONT_NAME = 15;
constexpr int ENV_KIND_INITIAL_FONT_NAME = 16;

// The font group entries behind GET_ENV_OPEN_CALL's kinds, by control type.
constexpr int FONT_ENTRY_LABELS = 3;
constexpr int FONT_ENTRY_BUTTONS = 5;
constexpr int FONT_ENTRY_TEXT = 6;

EnvValue fitted(int kind, std::string text, std::int32_t capacity)
{
    EnvValue value;
    value.code = envValueFitRefusal(kind, text.size(), capacity);
    if (value.code == 0)
        value.text = std::move(text);
    return value;
}

EnvValue refused(int code)
{
    EnvValue value;
    value.code = code;
    return value;
}

// The clipboard's text as readClipboardText gives it without truncation: it
// needs room for its terminator. The room is the interpreter's number, so
// the text is read first and measured against it.
EnvValue clipboardValue(std::int32_t capacity)
{
    std::string text;
    if (int code = readClipboardString(text))
        return refused(code);
    return fitted(ENV_KIND_CLIPBOARD, std::move(text), capacity);
}

} // namespace

EnvValue clientEnvironmentValue(int kind, std::int32_t capacity)
{
    if (int code = envValueKindRefusal(kind))
        return refused(code);
    if (kind == ENV_KIND_CLIPBOARD)
        return clipboardValue(capacity);
    if (auto value = colourEnvValue(kind, capacity))
        return *value;
    if (auto value = terminalFontEnvValue(kind, capacity))
        return *value;
    if (kind == ENV_KIND_TERMINAL_FONT_NAME)
        return fitted(kind, terminalFontName(), capacity);
    if (kind == ENV_KIND_INITIAL_FONT_NAME)
        return fitted(kind, terminalSession().font3dName, capacity);
    return refused(ERR_TERMINAL_NOT_AVAILABLE);
}

EnvValue queryWindowFont(int windowNumber, int kind, std::int32_t capacity)
{
    const FontGroup* group = g_windowFonts ? g_windowFonts(windowNumber) : nullptr;
    if (int code = envOpenRefusal(kind, group != nullptr))
        return refused(code);
    const int entry = kind == ENV_OPEN_LABELS ? FONT_ENTRY_LABELS : kind == ENV_OPEN_TEXT ? FONT_ENTRY_TEXT
                                                                                         : FONT_ENTRY_BUTTONS;
    return fitted(0, formatFontText(group->entry(entry)), capacity);
}

void setWindowFontGroupLookup(WindowFontGroupLookup lookup)
{
    g_windowFonts = lookup;
}

void copyTextToClipboard(int kind, const char* text)
{
    if (kind != ENV_KIND_CLIPBOARD || text == nullptr)
        return;
    writeClipboardText(text, static_cast<std::int32_t>(std::strlen(text)));
}

} // namespace zq::client
