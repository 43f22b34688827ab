#include "zqs/windows/clipboard.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/keycodes.h"

#include <wx/clipbrd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zq::client {
namespace {

// The clipboard's text in the code page; characters the code page lacks
// become '?'.
std::string clipboardTextInCodePage(const wxString& text)
{
    return wideToCodePage(text.ToStdWstring());
}

// Open for the length of a scope.
class OpenClipboard {
public:
    OpenClipboard() : m_open(wxTheClipboard->Open()) {}
    ~OpenClipboard()
    {
        if (m_open)
            wxTheClipboard->Close();
    }
    OpenClipboard(const OpenClipboard&) = delete;
    OpenClipboard& operator=(const OpenClipboard&) = delete;
    explicit operator bool() const { return m_open; }

private:
    bool m_open;
};

// A day number whose time of day would round down to the second before the
// one it means gets the nanosecond that lifts it (only times without a date,
// below one day, can be affected).
double nudgeDayFraction(double day)
{
    constexpr double NUDGE = 1e-9;
    constexpr double SECONDS_PER_DAY = 86400.0;
    // Far beyond any date the nudge is lost anyway, and the seconds would
    // not fit their integer.
    constexpr double MAX_NUDGED_DAY = 1e12;
    if (!(std::fabs(day) < MAX_NUDGED_DAY))
        return day;
    const double fraction = day - std::trunc(day);
    const auto fractionSeconds = static_cast<long long>((fraction + NUDGE) * SECONDS_PER_DAY);
    const auto daySeconds = static_cast<long long>(day * SECONDS_PER_DAY);
    if (fractionSeconds > daySeconds && fractionSeconds != static_cast<long long>(SECONDS_PER_DAY))
        day += NUDGE;
    return day;
}

constexpr std::size_t MAX_SYLK_VALUE_TEXT = 63;
constexpr std::size_t COMPARED_CHARACTERS = 5;

// The date of one cell record's content (behind "C;"), if it has one.
bool dateOfCell(std::string_view record, std::string_view reference, double& value)
{
    for (std::size_t k = record.find('K'); k != std::string_view::npos; k = record.find('K', k + 1)) {
        const std::string_view text = record.substr(k + 1);
        if (text.size() > MAX_SYLK_VALUE_TEXT)
            continue;  // too long to be a number of a cell
        const std::string copy(text);
        double number = 0.0;
        // Spelled-out infinities and NaNs read as numbers but are no days.
        if (std::sscanf(copy.c_str(), "%lg", &number) != 1 || !std::isfinite(number))
            continue;
        // A cell that shows its raw number is no date; one that shows other
        // text for it holds a date as a day number.
        const bool showsNumber = text.size() >= COMPARED_CHARACTERS && reference.size() >= COMPARED_CHARACTERS
                                 && text.substr(0, COMPARED_CHARACTERS) == reference.substr(0, COMPARED_CHARACTERS);
        if (showsNumber)
            continue;
        value = nudgeDayFraction(number - 1.0);
        return true;
    }
    return false;
}

} // namespace

wxDataFormat sylkDataFormat()
{
    return wxDataFormat("application/x-openoffice-sylk;windows_formatname=\"Sylk\"");
}

// The open clipboard's text: 0 or 10005 when it holds none.
static int openClipboardText(std::string& text)
{
    text.clear();
    if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && !wxTheClipboard->IsSupported(wxDF_TEXT))
        return ERR_TERMINAL_NOT_AVAILABLE;
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data))
        return ERR_TERMINAL_NOT_AVAILABLE;
    text = clipboardTextInCodePage(data.GetText());
    return ERR_NONE;
}

int getClipboardText(char* destination, std::int32_t& length, bool truncate)
{
    std::string text;
    if (int code = openClipboardText(text))
        return code;
    // Room for the text and its terminator.
    std::int64_t n = static_cast<std::int64_t>(text.size()) + 1;
    if (n > length) {
        if (!truncate)
            return ERR_ENV_VALUE_TOO_LONG;
        n = length < 0 ? 0 : length;
    }
    if (n > 0)
        std::memcpy(destination, text.c_str(), static_cast<std::size_t>(n));
    length = static_cast<std::int32_t>(n > 0 && destination[n - 1] == '\0' ? n - 1 : n);
    return ERR_NONE;
}

int readClipboardText(char* destination, std::int32_t& length, bool truncate)
{
    OpenClipboard open;
    if (!open)
        return 0;
    return getClipboardText(destination, length, truncate);
}

int readClipboardString(std::string& text)
{
    text.clear();
    OpenClipboard open;
    if (!open)
        return ERR_NONE;
    return openClipboardText(text);
}

std::int32_t readClipboardIntoBuffer(std::int32_t& recordLength, char* recordBytes)
{
    std::int32_t length = recordLength;
    OpenClipboard open;
    if (!open || getClipboardText(recordBytes, length, true) != ERR_NONE)
        return recordLength;
    recordLength = length;
    return recordLength;
}

bool writeClipboardText(const char* text, std::int32_t length)
{
    OpenClipboard open;
    if (!open)
        return false;
    wxString unicode;
    for (std::int32_t i = 0; i < length; ++i)
        unicode += wxUniChar(static_cast<unsigned>(codePageToUnicode(static_cast<std::uint8_t>(text[i]))));
    const bool taken = wxTheClipboard->SetData(new wxTextDataObject(unicode));
    // Leaves the text with the desktop's clipboard keeper, if one runs.
    wxTheClipboard->Flush();
    return taken;
}

bool writeClipboardFromBuffer(std::int32_t recordLength, const char* recordBytes)
{
    return writeClipboardText(recordBytes, recordLength < 0 ? 0 : recordLength);
}

bool readClipboardDate(const char* referenceText, std::int32_t cellIndex, double& value)
{
    OpenClipboard open;
    if (!open || !wxTheClipboard->IsSupported(sylkDataFormat()))
        return false;
    DateDataObject cell(referenceText, cellIndex);
    wxTheClipboard->GetData(cell);
    if (cell.found())
        value = cell.value();
    return cell.found();
}

bool findSylkDate(std::string_view sylk, std::string_view referenceText, std::int32_t cellIndex, double& value)
{
    if (sylk.size() <= 1)
        return false;
    std::int32_t record = 0;
    std::size_t at = 0;
    while (at < sylk.size()) {
        std::size_t end = sylk.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = sylk.size();
        const std::string_view line = sylk.substr(at, end - at);
        if (line.starts_with("C;")) {
            if (record == cellIndex)
                return dateOfCell(line.substr(2), referenceText, value);
            ++record;
        }
        at = end + 1;
    }
    return false;
}

DateDataObject::DateDataObject(const char* referenceText, std::int32_t cellIndex)
    : wxDataObjectSimple(sylkDataFormat()), m_referenceText(referenceText ? referenceText : ""), m_cellIndex(cellIndex)
{
}

bool DateDataObject::SetData(size_t length, const void* bytes)
{
    double value = 0.0;
    if (bytes && findSylkDate(std::string_view(static_cast<const char*>(bytes), length), m_referenceText, m_cellIndex,
                              value)) {
        m_value = value;
        m_found = true;
    }
    return true;
}

} // namespace zq::client
