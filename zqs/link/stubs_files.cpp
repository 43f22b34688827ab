// The files this session named to the terminal, and the print of the
// terminal's screen.
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"

#include "zqs/runtime/drives.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/imagespectext.h"
#include "zqs/shared/log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace zq::server {

namespace {

// Beyond this many names a session stops noting more (and says so once).
constexpr std::size_t MAX_NAMED_FILES = 100000;

std::string upperCase(std::string_view text)
{
    std::string out(text);
    // toupper needs the value of an unsigned char; a plain char above 127 may be negative, which
    // it does not accept.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Names as given and fully qualified, upper-cased: language names do not
// tell case apart.
std::set<std::string>& namedFiles()
{
    static std::set<std::string> names;
    return names;
}

// Gives an empty string when the name cannot be qualified, so callers test for that before they
// store or look up the key.
std::string qualifiedKey(const char* name)
{
    char qualified[PATH_BUFFER] = {};
    if (qualifyFileName(name, qualified, PATH_BUFFER) != 0)
        return {};
    return upperCase(qualified);
}

} // namespace

namespace {

bool noteName(std::string_view name)
{
    // The length limit leaves room for the terminating null in a PATH_BUFFER array. A null inside
    // the name would cut it short as a C string.
    if (name.empty() || name.size() >= PATH_BUFFER || name.find('\0') != std::string_view::npos)
        return false;
    // The limit counts stored entries, and one file can take several: as given, qualified, and as
    // a picture name. It is tested before the insert, so once the set is full even a name already
    // in it gives false.
    if (namedFiles().size() >= MAX_NAMED_FILES) {
        static bool told = false;
        if (!told)
            logMessage(2, "Too many file names were sent to the terminal; later ones are not served.");
        told = true;
        return false;
    }
    namedFiles().insert(upperCase(name));
    return true;
}

} // namespace

void noteFileNamesInValues(ByteView valueArray)
{
    SerializeArray array;
    if (valueArray.empty() || !array.readFrom(valueArray.data(), static_cast<std::uint32_t>(valueArray.size())))
        return;
    for (std::uint32_t i = 0; i < array.count(); ++i) {
        const SerializeObject& element = array.element(i);
        WireValue value;
        if (element.length() < 2 || !readWireValue(element.data(), element.length(), value) || !value.isString())
            continue;
        for (const std::string& text : value.strings) {
            // Trailing blanks go before the name is stored, because fileNamedToTerminal compares
            // without trimming.
            std::string_view name(text);
            while (!name.empty() && name.back() == ' ')
                name.remove_suffix(1);
            // A name without a colon is stored just as given. One with a colon may hold a drive or
            // picture options, so its qualified and picture forms are stored too. Overlong names
            // go to noteName, which refuses them.
            if (name.find(':') == std::string_view::npos || name.size() >= PATH_BUFFER)
                noteName(name);
            else
                noteFileNamedToTerminal(std::string(name).c_str());
        }
    }
}

void noteFileNamedToTerminal(const char* name)
{
    if (name == nullptr || !noteName(name))
        return;
    std::string key = qualifiedKey(name);
    if (!key.empty())
        namedFiles().insert(std::move(key));
    // A picture text ("logo.png:ISOTROPIC") is asked for by its
    // picture name alone.
    ImageSpecText picture;
    // The recursion stores the bare picture name as given and qualified. It ends at a name without
    // a colon; the comparison with the given text stops a parse that returns its own input from
    // repeating without end.
    if (std::strchr(name, ':') && parseImageSpecText(name, true, picture) == 0 && !picture.name.empty() &&
        picture.name != name)
        noteFileNamedToTerminal(picture.name.c_str());
}

void forgetFilesNamedToTerminal()
{
    namedFiles().clear();
}

bool fileNamedToTerminal(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    // The cheap test on the name as given comes first. The qualified form then catches another
    // spelling of a path whose qualified key was stored.
    if (namedFiles().count(upperCase(name)) != 0)
        return true;
    const std::string key = qualifiedKey(name);
    return !key.empty() && namedFiles().count(key) != 0;
}

std::string printScreenTargetText()
{
    const TerminalSession& s = terminalSession();
    if (!s.printScreenTarget.empty())
        return s.printScreenTarget;
    // Each fallback text starts with the five characters of "name=", which printScreen cuts off to
    // get at the device.
    const bool direct = s.printerSettingOn || hasDefaultPrinterText();
    if (s.printScreenGui)
        return direct ? "name=win:/10" : "name=win:/select";
    return direct ? "NAME=PRN:/10" : "NAME=PRN:/SELECT";
}

// The text must hold at least rows * width bytes, which printScreen checks beforehand. Two rows of
// width 3 over "ABCDEF" give "ABC\r\nDEF\r\n", plus a form feed if newPage is set.
std::string printScreenBytes(std::int32_t rows, std::int32_t width, ByteView text, bool newPage)
{
    std::string out;
    if (rows <= 0 || width <= 0)
        return newPage ? std::string(1, '\f') : out;
    out.reserve(static_cast<std::size_t>(rows) * (static_cast<std::size_t>(width) + 2) + 1);
    for (std::int32_t r = 0; r < rows; ++r) {
        const auto* row = reinterpret_cast<const char*>(text.data()) + static_cast<std::size_t>(r) * width;
        out.append(row, static_cast<std::size_t>(width));
        out += "\r\n";
    }
    if (newPage)
        out += '\f';
    return out;
}

int printScreen(std::int32_t rows, std::int32_t width, const RemoteArgs& args)
{
    const TerminalSession& s = terminalSession();
    const std::string target = printScreenTargetText();
    if (s.printScreenGui && target.size() > 5) {
        const std::string device = upperCase(std::string_view(target).substr(5));
        // The upper-cased copy serves the comparison alone; the terminal gets the device text in
        // its configured case. On this path the received characters are not used.
        if (device.rfind("WIN:", 0) == 0 || device.rfind("PREVIEW:", 0) == 0) {
            const std::string configured = target.substr(5);
            sendStubCall(buildGuiPrintScreen(configured.c_str()));
            return 0;
        }
    }
    // The counts come from the terminal: they must describe the bytes it sent.
    const std::uint32_t length = args.bytesLength(2);
    // Negative counts are ruled out before the casts, and the 64-bit product of two 32-bit counts
    // cannot overflow. 24 rows of 80 need 1920 bytes: 1919 are refused, while surplus bytes are
    // accepted and ignored.
    if (rows < 0 || width < 0 || static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(width) > length) {
        logMessage(2, "Print screen refused: %i rows of %i characters do not match the %u bytes received.", rows,
                   width, length);
        return ERR_ILLEGAL_PARAMETER;
    }
    const std::string bytes = printScreenBytes(rows, width, ByteView(args.bytesAt(2), length), s.printScreenNewPage);
    if (!stubHooks().writePrintChannel) {
        logMessage(2, "Print screen to %s: no print channel is available.", target.c_str());
        return ERR_FILE_NOT_FOUND;
    }
    return stubHooks().writePrintChannel(target.c_str(), s.printScreenReplace, bytes);
}

} // namespace zq::server
