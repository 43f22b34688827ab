// The escapes of the spool layout: the named escapes of this system, the
// ESC/P commands and the PCL 5 escapes. The read position stands after the
// ESC when an escape starts; every read is bounded by the data.
#include "zqs/print/spoollayout.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hexdigits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zq::client {

namespace {

// Numbers of escapes are kept within this magnitude; larger ones come only
// from damaged data and would overflow the arithmetic of positions.
constexpr double MAX_NUMBER = 1e9;
// Units per inch of the decipoint escapes: &a360H gives 360 / 720 = 0.5 inch.
constexpr float DECIPOINTS = 720;
// The log shows at most this many bytes of an escape that could not be parsed.
constexpr std::size_t FAILED_TEXT_BYTES = 10;

// The number rule: an optional sign, decimal digits, at most one '.' with
// more digits; anything else ends the number.
double parseNumber(const std::string& text)
{
    // Text without digits gives 0. The sign changes the value here; whether it also makes a
    // position relative is asked separately through isRelative().
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    double value = 0;
    // Capping at each digit keeps even a very long run of digits finite.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), MAX_NUMBER);
    if (i < text.size() && text[i] == '.') {
        // For "-12.5" the value is 12 at this point, the digit 5 adds 5 * 0.1, and the sign is
        // applied last: -12.5.
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
            value += (text[i] - '0') * scale;
    }
    value = std::min(value, MAX_NUMBER);
    return negative ? -value : value;
}

bool isRelative(const std::string& text) { return !text.empty() && (text[0] == '+' || text[0] == '-'); }

// Cuts the fraction off towards zero. The bound of 1e9 fits 32 bits, so the cast is defined for
// large input too.
std::int32_t toInt(double v) { return std::int32_t(std::clamp(v, -MAX_NUMBER, MAX_NUMBER)); }

// "#RRGGBB" with upper-case digits only.
bool parseColour(const std::string& text, std::int32_t& colour)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    // Collected in a local, so a bad digit leaves the caller's colour as it was. "#FF8000" gives
    // 0xFF8000, the 0xRRGGBB form the state keeps.
    std::int32_t value = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const int digit = upperHexDigitValue(text[i]);
        if (digit < 0)
            return false;
        value = value * 16 + digit;
    }
    colour = value;
    return true;
}

enum class Named {
    FONT,
    PAGE_NUMBER,
    BOX_SPACING,
    BEGIN_VERTICALS,
    BEGIN_BOXTOP,
    BEGIN_BOXBOTTOM,
    BEGIN_BOX,
    END_BOX,
    BEGIN_SHADE,
    END_SHADE,
    LEFT_JUSTIFY,
    RIGHT_JUSTIFY,
    CENTER,
    MOVE_CURSOR,
    STOP_CURSOR,
    COLOR,
    SHADE_COLOR,
    TRAY,
    MEDIA,
    PICTURE,
    PDF,
    POSITION,
};

// Tried in this order: a longer name before a shorter one it begins with.
constexpr struct {
    // Where an argument follows, the name includes the opening quote, so readQuoted() starts at
    // the first byte of the argument.
    const char* name;
    Named escape;
} NAMED_ESCAPES[] = {
    {"font='", Named::FONT},
    {"page_number", Named::PAGE_NUMBER},
    {"box_spacing", Named::BOX_SPACING},
    {"begin_verticals", Named::BEGIN_VERTICALS},
    {"begin_boxtop", Named::BEGIN_BOXTOP},
    {"begin_boxbottom", Named::BEGIN_BOXBOTTOM},
    {"begin_box", Named::BEGIN_BOX},
    {"end_box", Named::END_BOX},
    {"begin_shade", Named::BEGIN_SHADE},
    {"end_shade", Named::END_SHADE},
    {"left_justify", Named::LEFT_JUSTIFY},
    {"right_justify", Named::RIGHT_JUSTIFY},
    {"center", Named::CENTER},
    {"move_cursor", Named::MOVE_CURSOR},
    {"stop_cursor", Named::STOP_CURSOR},
    {"color='", Named::COLOR},
    {"shade_color='", Named::SHADE_COLOR},
    {"tray='", Named::TRAY},
    {"media='", Named::MEDIA},
    {"picture='", Named::PICTURE},
    {"pdf='", Named::PDF},
    {"position='", Named::POSITION},
};

// Paper codes of &l#A.
constexpr struct {
    // A code not listed here is accepted and changes nothing.
    int code;
    PrintPaper paper;
} PCL_PAPERS[] = {
    {1, PrintPaper::EXECUTIVE}, {2, PrintPaper::LETTER},     {3, PrintPaper::LEGAL},
    {6, PrintPaper::TABLOID},   {26, PrintPaper::A4},        {27, PrintPaper::A3},
    {80, PrintPaper::ENV_MONARCH}, {81, PrintPaper::ENV_10}, {90, PrintPaper::ENV_DL},
    {91, PrintPaper::ENV_C5},   {100, PrintPaper::ENV_B5},
};

// Paper bins of &l#H.
constexpr int PCL_BINS[][2] = {{1, 2}, {2, 4}, {4, 1}, {7, 7}};

// Either case ends the number of one parameter. A lower-case letter lets another parameter follow,
// while an upper-case letter or '@' also ends the escape.
bool isParameterLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@'; }
bool isTerminator(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || c == '@'; }

} // namespace

// The order matters: names such as "page_number" or "right_justify" begin with bytes that are
// ESC/P commands too, so they must be tried first. PCL comes last and reports whatever none of the
// three knows as an error.
int SpoolLayout::runEscape()
{
    bool matched = false;
    int error = namedEscape(matched);
    if (matched)
        return error;
    error = escpCommand(matched);
    if (matched)
        return error;
    return pclEscape();
}

int SpoolLayout::readQuoted(std::string& argument)
{
    const std::uint32_t from = m_state.readPosition;
    const auto* begin = m_data.data() + from;
    // The argument ends at the first quote, so it cannot contain one. Without a closing quote the
    // read position stays just after the name and the search does not run past the data.
    const auto* quote = static_cast<const std::uint8_t*>(std::memchr(begin, '\'', m_data.size() - from));
    if (!quote)
        return ERR_MISSING_QUOTE;
    argument.assign(reinterpret_cast<const char*>(begin), std::size_t(quote - begin));
    m_state.readPosition = std::uint32_t(quote - m_data.data()) + 1;
    return 0;
}

void SpoolLayout::takeSetting(JobSettings::Setting JobSettings::*which, std::int32_t value)
{
    JobSettings::Setting& setting = m_settings.*which;
    // The first value wins: a second tray or paper escape in the same job is passed over without
    // an error.
    if (setting.taken)
        return;
    setting.taken = true;
    setting.value = value;
    m_host.applyJobSettings(m_settings);
    // These three ask for the pages to be laid out again; bin, media and duplex do not.
    if (which == &JobSettings::orientation || which == &JobSettings::paper || which == &JobSettings::quality)
        m_repaginate = true;
}

// ---- named escapes ----

int SpoolLayout::namedEscape(bool& matched)
{
    const std::uint32_t from = m_state.readPosition;
    const std::size_t left = m_data.size() - from;
    const Named* found = nullptr;
    std::size_t nameLength = 0;
    for (const auto& e : NAMED_ESCAPES) {
        const std::size_t n = std::strlen(e.name);
        // The length is compared first, so a name cut off by the end of the data does not match
        // and memcmp stays inside it.
        if (n <= left && std::memcmp(m_data.data() + from, e.name, n) == 0) {
            found = &e.escape;
            nameLength = n;
            break;
        }
    }
    matched = found != nullptr;
    if (!found)
        return 0;
    m_state.readPosition += std::uint32_t(nameLength);
    std::string argument;
    // Arguments are read before the escape acts, so the read position is already past the closing
    // quote when an argument is refused later, for example a bad colour.
    switch (*found) {
    case Named::FONT:
    case Named::COLOR:
    case Named::SHADE_COLOR:
    case Named::TRAY:
    case Named::MEDIA:
    case Named::PICTURE:
    case Named::PDF:
    case Named::POSITION:
        if (int error = readQuoted(argument))
            return error;
        break;
    default:
        break;
    }

    PositionPrinterState& st = m_state;
    // The flush comes before the flags change, and its error leaves the box modes as they were.
    // All four flags are set at once, so box escapes replace each other: begin_verticals after
    // begin_box turns the top and bottom lines off.
    const auto setBox = [this](bool top, bool bottom, bool verticals, bool spacing) {
        if (int error = flushJustified(m_currentChar))
            return error;
        m_state.box.topLine = top;
        m_state.box.bottomLine = bottom;
        m_state.box.verticals = verticals;
        m_state.box.spacing = spacing;
        return 0;
    };
    switch (*found) {
    case Named::FONT:
        // Each named face reuses the one entry NAMED_TYPEFACE. When that number is already
        // selected, addTypeface() itself marks the font changed, since setTypeface() then does
        // nothing.
        st.font.addTypeface(NAMED_TYPEFACE, PRINT_FAMILY_DEFAULT, argument);
        st.font.setTypeface(NAMED_TYPEFACE);
        return 0;
    case Named::PAGE_NUMBER: {
        // The number is drawn like ordinary text, but the flag is put back afterwards, so a page
        // number alone does not make the page count as having output.
        const bool hadOutput = st.pageHasOutput;
        const std::string number = std::to_string(st.page);
        drawTextRun(number.data(), std::uint32_t(number.size()));
        m_state.pageHasOutput = hadOutput;
        return 0;
    }
    case Named::BOX_SPACING:
        return setBox(false, false, false, true);
    case Named::BEGIN_VERTICALS:
        return setBox(false, false, true, true);
    case Named::BEGIN_BOXTOP:
        return setBox(true, false, true, true);
    case Named::BEGIN_BOXBOTTOM:
        return setBox(false, true, true, true);
    case Named::BEGIN_BOX:
        return setBox(true, true, true, true);
    case Named::END_BOX:
        return setBox(false, false, false, false);
    case Named::BEGIN_SHADE:
    case Named::END_SHADE:
        if (int error = flushJustified(m_currentChar))
            return error;
        // Shading is kept apart from the other four box flags, so end_box does not end it.
        m_state.box.shading = *found == Named::BEGIN_SHADE;
        return 0;
    case Named::LEFT_JUSTIFY:
    case Named::RIGHT_JUSTIFY:
    case Named::CENTER:
        if (int error = flushJustified(m_currentChar))
            return error;
        m_state.justification = *found == Named::LEFT_JUSTIFY    ? JUSTIFY_LEFT
                                : *found == Named::RIGHT_JUSTIFY ? JUSTIFY_RIGHT
                                                                 : JUSTIFY_CENTRE;
        return 0;
    case Named::MOVE_CURSOR:
    case Named::STOP_CURSOR:
        if (int error = flushJustified(m_currentChar))
            return error;
        m_state.moveCursor = *found == Named::MOVE_CURSOR;
        return 0;
    case Named::COLOR:
    case Named::SHADE_COLOR: {
        // Parsed into a local first: a malformed colour returns the error and leaves the current
        // colour in force.
        std::int32_t colour = 0;
        if (!parseColour(argument, colour))
            return ERR_PRINT_COLOUR;
        (*found == Named::COLOR ? st.textColour : st.pattern.colour) = colour;
        return 0;
    }
    case Named::TRAY:
        // The number goes to the host as written, unlike &l#H, which maps its codes through
        // PCL_BINS.
        takeSetting(&JobSettings::bin, toInt(parseNumber(argument)));
        return 0;
    case Named::MEDIA:
        takeSetting(&JobSettings::media, toInt(parseNumber(argument)));
        return 0;
    case Named::PICTURE:
        return pictureEscape(argument);
    case Named::PDF:
        return pdfEscape(argument);
    case Named::POSITION: {
        if (int error = flushAndClear())
            return error;
        const std::size_t comma = argument.find(',');
        const std::string xText = argument.substr(0, comma);
        const float x = float(parseNumber(xText));
        // A signed number moves from the current x, an unsigned one has the inset taken off: with
        // insetX 0.25, "1" gives x = 0.75 and "+1" adds a full inch.
        m_state.x = isRelative(xText) ? m_state.x + x : x - m_state.insetX;
        // Without a comma the whole argument is the x part and y stays.
        if (comma != std::string::npos) {
            const std::string yText = argument.substr(comma + 1);
            const float y = float(parseNumber(yText));
            m_state.y = isRelative(yText) ? m_state.y + y : y - m_state.insetTop;
        }
        return 0;
    }
    }
    return 0;
}

int SpoolLayout::pictureEscape(const std::string& argument)
{
    if (int error = flushJustified(m_currentChar))
        return error;
    // Set before the argument is checked and also when nothing is drawn, so passes that only lay
    // out see the same page state as the drawing one.
    m_state.pageHasOutput = true;
    // Only the first two commas split the argument, so the specification may contain more.
    // "2,1.5,logo.png" means 2 by 1.5 inches of logo.png.
    const std::size_t first = argument.find(',');
    const std::size_t second = first == std::string::npos ? first : argument.find(',', first + 1);
    if (second == std::string::npos)
        return ERR_PRINT_PICTURE;
    const float width = float(parseNumber(argument.substr(0, first)));
    const float height = float(parseNumber(argument.substr(first + 1, second - first - 1)));
    const std::string spec = argument.substr(second + 1);
    const PrintPicture* picture = nullptr;
    term::ImageOptions options;
    // The picture is loaded on passes that do not draw too, so a bad one fails there already. An
    // error code of 0 without a picture counts as a failure as well.
    int error = m_host.loadPicture(spec, picture, options);
    if (!error && !picture)
        error = ERR_PRINT_PICTURE;
    if (error) {
        log(2, "Error " + std::to_string(error) + " processing printing image " + spec);
        return error;
    }
    // The picture is placed at the cursor, which does not move; text after it needs its own
    // positioning.
    if (drawing())
        drawPicture(drawX(m_state.x), drawY(m_state.y), width, height, *picture, options);
    return 0;
}

void SpoolLayout::drawPicture(float x, float y, float width, float height, const PrintPicture& picture,
                              const term::ImageOptions& options)
{
    // Written as a negated comparison so that a NaN is refused together with zero and negative
    // sizes.
    if (!(width > 0) || !(height > 0))
        return;
    // Tiling wins over the two sizing options, which are not looked at then.
    if (options.tile) {
        m_ctx->drawTiledImage(x, y, width, height, picture);
        return;
    }
    // With neither option set the picture is stretched to fill the rectangle, whatever its
    // proportions.
    if (!options.noResize && !options.isotropic) {
        m_ctx->drawImage(x, y, width, height, picture);
        return;
    }
    // Its own size, or the largest of its proportions: centred in the
    // rectangle, measured in the device's picture pixels.
    const PictureResolution ppi = m_ctx->pictureResolution();
    // Both values are divisors below, so a device without a resolution draws nothing here.
    if (!(ppi.x > 0) || !(ppi.y > 0))
        return;
    // The cap is applied as a double, before the cast, because a huge size times the resolution
    // would not fit an int.
    constexpr double MAX_AREA_PIXELS = 1 << 30;
    const term::PixelSize area{int(std::min(double(width) * ppi.x, MAX_AREA_PIXELS)),
                               int(std::min(double(height) * ppi.y, MAX_AREA_PIXELS))};
    const term::PixelRect at = term::centredRect(options, {picture.width(), picture.height()}, area);
    // A side that truncates to nothing (a very long, thin picture kept in
    // proportion) leaves the rectangle empty.
    if (at.width <= 0 || at.height <= 0)
        return;
    // The pixel rectangle goes back to inches. For 2 by 1 inches at 300 pixels per inch the area
    // is 600 by 300; a square picture kept in proportion takes 300 by 300 at offset 150, so it is
    // drawn half an inch in and 1 inch wide.
    m_ctx->drawImage(x + float(at.x) / ppi.x, y + float(at.y) / ppi.y, float(at.width) / ppi.x,
                     float(at.height) / ppi.y, picture);
}

int SpoolLayout::pdfEscape(const std::string& argument)
{
    if (int error = flushJustified(m_currentChar))
        return error;
    m_state.pageHasOutput = true;
    // The page comes first and the rest is the name, which may hold commas itself: "3,report.pdf"
    // asks for page 3.
    const std::size_t comma = argument.find(',');
    if (comma == std::string::npos)
        return ERR_PDF_IMPORT_SPEC;
    const std::int32_t page = toInt(parseNumber(argument.substr(0, comma)));
    const std::string name = argument.substr(comma + 1);
    PrintPdf* pdf = nullptr;
    // Fetched on passes that do not draw as well, so a file that cannot be had stops the job
    // before its page is drawn.
    int error = m_host.fetchPdf(name, pdf);
    if (error) {
        log(2, "Failed getting PDF file " + name);
        return error;
    }
    if (!pdf)
        return ERR_PDF_IMPORT_SPEC;
    if (drawing())
        return m_ctx->placePdfPage(*pdf, page);
    return 0;
}

// ---- ESC/P ----

int SpoolLayout::escpCommand(bool& matched)
{
    matched = false;
    PositionPrinterState& st = m_state;
    // An ESC as the last byte matches nothing here and is then reported by pclEscape().
    if (st.readPosition >= m_data.size())
        return 0;
    const std::uint8_t command = m_data[st.readPosition];
    // n: the next byte when one remains; on unless 0 or '0'.
    const auto argument = [this, &st]() -> int {
        if (st.readPosition >= m_data.size())
            return -1;
        return m_data[st.readPosition++];
    };
    // Accepts the binary and the character form: 1 and '1' switch on, 0 and '0' switch off.
    const auto on = [](int n) { return n > 0 && n != '0'; };  // none left counts as off
    matched = true;
    // Stepping over the command byte first lets argument() read the byte after it; the default
    // case takes the step back.
    ++st.readPosition;
    switch (command) {
    case 14:  // SO, SI: accepted
    case 15:
    case '9':
    case '=':
    case 'T':
        return 0;
    case 'W':
    case 'x':
    case 'S':
    case 'p':
    case 'r':
        // The setting has no effect here, but its argument byte must be consumed or it would be
        // printed as text.
        argument();
        return 0;
    case '0':
        st.font.setLineSpacing(1.0f / 8);
        // The explicit height sets the height-set flag, so the font keeps this size when a later
        // escape changes the spacing alone.
        st.font.setFontHeight(1.0f / 8);
        return 0;
    case '2':
        st.font.setLineSpacing(1.0f / 6);
        st.font.setFontHeight(1.0f / 6);
        return 0;
    case '4':
    case '5':
        st.font.setItalic(command == '4');
        return 0;
    case 'E':
    case 'F':
        // ESC F clears just this flag: text stays bold while the stroke weight set by (s#B is
        // above 0.
        st.font.setBold(command == 'E');
        return 0;
    case 'G':
    case 'H':
        // -1 is high and -4 draft quality. As with the other job settings, the first request of
        // the job holds.
        takeSetting(&JobSettings::quality, command == 'G' ? -1 : -4);
        return 0;
    case 'M':
        st.font.setPitch(1.0f / 12);
        return 0;
    case 'P':
        st.font.setPitch(1.0f / 10);
        return 0;
    case 'g':
        st.font.setPitch(1.0f / 15);
        return 0;
    case '-':
        st.font.setUnderline(on(argument()));
        return 0;
    case '_':
        st.font.setOverline(on(argument()));
        return 0;
    case 'k': {
        // The byte counts by its value, not as a digit: byte 1 chooses typeface 1, the character
        // '1' typeface 49. A missing byte keeps the typeface.
        const int n = argument();
        if (n >= 0)
            st.font.setTypeface(n);
        return 0;
    }
    case '@':
        st.resetModes();
        return 0;
    default:
        // Not an ESC/P command: the byte belongs to a PCL escape.
        --st.readPosition;
        // With the position back on the same byte, runEscape() hands it to pclEscape().
        matched = false;
        return 0;
    }
}

// ---- PCL 5 ----

int SpoolLayout::pclEscape()
{
    const std::uint32_t start = m_state.readPosition;
    const auto end = std::uint32_t(m_data.size());
    const auto failed = [&]() {
        // The data can be laid out in more than one pass; logging on the first alone keeps the
        // message from repeating.
        if (m_firstPass) {
            const std::size_t n = std::min<std::size_t>(FAILED_TEXT_BYTES, end - start);
            log(8, "Escape sequence failed parsing: " + std::string(reinterpret_cast<const char*>(m_data.data()) + start, n));
        }
        return ERR_PRINT_ESCAPE;
    };
    if (start >= end)
        return failed();
    const std::uint8_t kind = m_data[start];
    // The group is the fixed prefix that pclParameter() compares, such as "&l" or "(s".
    std::string group(1, char(kind));
    std::uint32_t p = start + 1;
    switch (kind) {
    case '&':
    case ')':
    case '*':
        if (p >= end)
            return failed();
        group += char(m_data[p++]);
        break;
    case '(':
        // A digit after '(' already belongs to the value: in "(8U" the group stays "(" with value
        // 8 and letter U.
        if (p < end && !(m_data[p] >= '0' && m_data[p] <= '9'))
            group += char(m_data[p++]);
        break;
    case '%':
        break;
    default:
        return failed();
    }
    // The end is found before any parameter runs, so an escape cut off by the end of the data
    // changes nothing.
    std::uint32_t terminator = p;
    while (terminator < end && !isTerminator(m_data[terminator]))
        ++terminator;
    if (terminator >= end)
        return failed();
    // Moved past the whole escape first: an error in a parameter leaves reading after it, and the
    // data skipped by skipAfterEscape() is counted from here.
    m_state.readPosition = terminator + 1;

    // Splits combined parameters. "&l8d2E" runs as 8 with D, then 2 with E: the spacing becomes
    // 1/8 inch and the top margin 2 * 1/8 = 0.25 inch, so the order in the data counts.
    std::uint32_t i = p;
    while (i <= terminator) {
        std::uint32_t j = i;
        while (!isParameterLetter(m_data[j]))
            ++j;  // the terminator stops this
        const std::string value(reinterpret_cast<const char*>(m_data.data()) + i, j - i);
        char letter = char(m_data[j]);
        // Upper case is the one form pclParameter() knows; the case has done its work in finding
        // the end.
        if (letter >= 'a' && letter <= 'z')
            letter = char(letter - 'a' + 'A');
        // An error drops the remaining parameters, while those already run keep their effect.
        if (int error = pclParameter(group, letter, value))
            return error;
        i = j + 1;
    }
    return 0;
}

// For escapes that are known but have no effect here: the job goes on, where unsupportedEscape()
// returns an error.
int SpoolLayout::ignoredEscape(const std::string& text)
{
    if (m_firstPass)
        log(8, "Escape sequence ignored: " + text);
    return 0;
}

int SpoolLayout::unsupportedEscape(const std::string& text)
{
    if (m_firstPass)
        log(3, "Escape sequence not supported: " + text);
    return ERR_PRINT_ESCAPE;
}

int SpoolLayout::pclParameter(const std::string& group, char letter, const std::string& valueText)
{
    PositionPrinterState& st = m_state;
    // Rebuilt for the log from one parameter, so a combined escape is reported by the part
    // concerned, with its letter in upper case.
    const std::string text = "\\E" + group + valueText + letter;
    const double value = parseNumber(valueText);
    const float v = float(value);
    const std::int32_t n = toInt(value);
    const bool relative = isRelative(valueText);
    // A signed value moves from the current coordinate, an unsigned one counts from the base,
    // which differs by escape: 0 for x, the first baseline or the top margin for y.
    const auto place = [relative](float& coordinate, float base, float amount) {
        coordinate = relative ? coordinate + amount : base + amount;
    };

    if (group == "&a") {
        switch (letter) {
        case 'C':
            if (int error = flushAndClear())
                return error;
            // Columns are counted in the pitch, not the effective width: at the default pitch of
            // 0.1, column 10 is at 1 inch.
            place(m_state.x, 0, v * m_state.font.pitch());
            return 0;
        case 'H':
            if (int error = flushAndClear())
                return error;
            place(m_state.x, 0, v / DECIPOINTS);
            return 0;
        case 'R':
            if (int error = flushAndClear())
                return error;
            // Row 0 is the first line. With a top margin of 0.5 and spacing 1/6 its baseline is
            // 0.5 + 0.125 = 0.625 inch, and row 6 is at 1.625.
            place(m_state.y, m_state.firstBaseline(), v * m_state.font.lineSpacing());
            return 0;
        case 'V':
            if (int error = flushAndClear())
                return error;
            place(m_state.y, m_state.topMargin, v / DECIPOINTS);
            return 0;
        case 'L':
            if (int error = flushAndClear())
                return error;
            // Columns become inches at the present width, so a later font change does not move the
            // margin. The cursor is pushed right to the margin if it stands left of it, but not
            // pulled back.
            m_state.leftMargin = v * effectiveWidth();
            m_state.x = std::max(m_state.x, m_state.leftMargin);
            return 0;
        case 'M':
            return 0;
        }
    } else if (group == "&d") {
        if (letter == '@' || letter == 'O' || letter == 'T')
            return ignoredEscape(text);
    } else if (group == "&f") {
        if (letter == 'S') {
            // Pushes the position; with all 20 places taken the push is dropped, which keeps the
            // index inside the arrays.
            if (n == 0 && st.cursorDepth < CURSOR_STACK_SIZE) {
                st.savedX[std::size_t(st.cursorDepth)] = st.x;
                st.savedY[std::size_t(st.cursorDepth)] = st.y;
                ++st.cursorDepth;
            } else if (n == 1) {
                if (int error = flushAndClear())
                    return error;
                // Popping an empty stack leaves the cursor where it is, though the flush has still
                // been done.
                if (m_state.cursorDepth > 0) {
                    --m_state.cursorDepth;
                    m_state.x = m_state.savedX[std::size_t(m_state.cursorDepth)];
                    m_state.y = m_state.savedY[std::size_t(m_state.cursorDepth)];
                }
            }
            return 0;
        }
    } else if (group == "&k") {
        switch (letter) {
        case 'G':
            st.lineTermination = n;
            return 0;
        case 'H':
            // The value is in 1/120 inch: 12 gives 0.1. It overrides the font's own width until a
            // later font change marks the width stale.
            st.font.setEffectiveWidth(v / 120);
            return 0;
        case 'S':
            if (n == 0)
                st.font.setPitch(0.1f);
            else if (n == 2)
                st.font.setPitch(0.06f);
            else if (n == 4)
                st.font.setPitch(1.0f / 12);
            return 0;
        }
    } else if (group == "&l") {
        switch (letter) {
        case 'A':
            for (const auto& p : PCL_PAPERS)
                if (p.code == n)
                    takeSetting(&JobSettings::paper, std::int32_t(p.paper));
            return 0;
        case 'C':
            // Spacing in 1/48 inch: 8 gives 1/6, the default. Letter D gives lines per inch
            // instead, so 6 means the same there.
            st.font.setLineSpacing(v / 48);
            return 0;
        case 'D':
            if (v > 0)  // 0 lines per inch has no meaning
                st.font.setLineSpacing(1 / v);
            return 0;
        case 'E':
            // Lines become inches at the spacing in force now; with the default spacing 3 lines
            // give 0.5 inch.
            st.topMargin = v * st.font.lineSpacing();
            return 0;
        case 'F':
        case 'P':
            // 0 switches the control off and keeps the bottom margin.
            st.pageLengthControl = v != 0;
            if (st.pageLengthControl) {
                const float usable = st.pageHeight - (st.insetTop + st.insetBottom) - st.topMargin;
                // The page length in lines leaves the rest as bottom margin. On an 11 inch page
                // with a top margin of 0.5 and no insets, 10.5 is usable, and 60 lines of 1/6 take
                // 10, leaving 0.5. The minimum keeps too long a page from making the margin
                // negative.
                st.bottomMargin = usable - std::min(v * st.font.lineSpacing(), usable);
            }
            return 0;
        case 'H':
            for (const auto& b : PCL_BINS)
                if (b[0] == n)
                    takeSetting(&JobSettings::bin, b[1]);
            return 0;
        case 'L':
        case 'M':
        case 'X':
            return ignoredEscape(text);
        case 'O':
            // The escape counts from 0 and the setting from 1: 0 becomes 1 (portrait), 1 becomes 2
            // (landscape). Other values are passed over.
            if (n == 0 || n == 1)
                takeSetting(&JobSettings::orientation, n == 0 ? 1 : 2);
            return 0;
        case 'S':
            takeSetting(&JobSettings::duplex, n);
            return 0;
        case 'U':
            st.leftRegistration = v / DECIPOINTS;
            return 0;
        case 'Z':
            st.topRegistration = v / DECIPOINTS;
            return 0;
        }
    } else if (group == "&u") {
        if (letter == 'D') {
            if (v > 0)  // positions are divided by the units
                st.unitsX = st.unitsY = v;
            return 0;
        }
    } else if (group == "(") {
        if (letter == 'U')
            return ignoredEscape(text);
    } else if (group == "(s") {
        switch (letter) {
        case 'B':
            // A weight above 0 makes bold() true even without ESC E.
            st.font.setStrokeWeight(n);
            return 0;
        case 'H':
            if (v > 0)  // a pitch of 0 characters per inch has no meaning
                st.font.setPitch(1 / v);
            return 0;
        case 'P':
            return ignoredEscape(text);
        case 'S':
            // 4 and 5 are condensed as well, which changes nothing here.
            if (n == 0 || n == 4)
                st.font.setItalic(false);
            else if (n == 1 || n == 5)
                st.font.setItalic(true);
            return 0;
        case 'T':
            // Any number is taken; one that is not in the typeface table falls back to the default
            // family when the font is resolved.
            st.font.setTypeface(n);
            return 0;
        case 'V':
            // Points become inches: 12 gives 1/6. Zero or less keeps the height.
            if (v > 0)
                st.font.setFontHeight(v / 72);
            return 0;
        case 'W':
            // The count of data bytes that follow the escape; skipAfterEscape() steps over them. A
            // negative count is held to 0.
            st.skipCharacterData = std::max<std::int64_t>(n, 0);
            return 0;
        }
    } else if (group == ")s") {
        if (letter == 'W') {
            st.skipFontHeader = std::max<std::int64_t>(n, 0);
            return 0;
        }
    } else if (group == "*b") {
        if (letter == 'M')
            return ignoredEscape(text);
    } else if (group == "*c") {
        switch (letter) {
        case 'T':
        case 'X':
        case 'Y':
            return ignoredEscape(text);
        case 'G':
            st.pattern.number = n;
            return 0;
        case 'H':
            st.rectWidth = v / DECIPOINTS;
            return 0;
        case 'V':
            st.rectHeight = v / DECIPOINTS;
            return 0;
        case 'P':
            if (m_ctx)
                st.font.resolve(*m_ctx);
            // Fills at the cursor with the size last given by *c#H and *c#V; the cursor stays
            // where it is.
            fillRect(n, st.x, st.y, st.rectWidth, st.rectHeight);
            return 0;
        }
    } else if (group == "*p") {
        switch (letter) {
        case 'R':
            return ignoredEscape(text);
        case 'X':
            if (int error = flushAndClear())
                return error;
            // Dots become inches by the units of &u#D: at the default 300, 600 is 2 inches.
            place(m_state.x, 0, v / m_state.unitsX);
            return 0;
        case 'Y':
            if (int error = flushAndClear())
                return error;
            place(m_state.y, m_state.topMargin, v / m_state.unitsY);
            return 0;
        }
    } else if (group == "*r") {
        if (letter == 'F')
            return ignoredEscape(text);
    } else if (group == "*t") {
        if (letter == 'R')
            return 0;
    } else if (group == "*v") {
        switch (letter) {
        case 'N':
            return 0;
        case 'O':
            st.patternTransparency = n;
            return 0;
        case 'T':
            st.pattern.type = n;
            return 0;
        }
    } else if (group == "%") {
        if (letter == 'X') {
            // The number must be exactly -12345. The flag set below makes skipAfterEscape() pass
            // over the job header that follows.
            if (n != -12345)
                return ERR_PJL_INITIALIZER;
            st.skipJobHeader = true;
            return 0;
        }
    }
    // Reached by unknown groups and by unknown letters of known groups, which leave their switch
    // without returning.
    return unsupportedEscape(text);
}

// Acts on what the escape just run has left in the state, so it belongs after the escape and
// before the next byte is read as text.
void SpoolLayout::skipAfterEscape()
{
    PositionPrinterState& st = m_state;
    const auto end = std::uint32_t(m_data.size());
    if (st.skipJobHeader) {
        // Up to and including the next ESC E.
        std::uint32_t i = st.readPosition;
        // Two bytes are compared, so the scan stops one short of the end; 27 is ESC.
        while (i + 1 < end && !(m_data[i] == 27 && m_data[i + 1] == 'E'))
            ++i;
        // Without an ESC E the rest of the data is treated as header and reading goes to the end.
        st.readPosition = i + 1 < end ? i + 2 : end;
        st.skipJobHeader = false;
    }
    const auto skip = [&](std::int64_t& count) {
        // The count comes from the data and may exceed it: with 200 bytes left, a count of 1000
        // moves on by 200.
        if (count > 0)
            st.readPosition += std::uint32_t(std::min<std::int64_t>(count, end - st.readPosition));
        // Cleared so that the skip is done once and the next escape starts without it.
        count = 0;
    };
    skip(st.skipFontHeader);
    skip(st.skipCharacterData);
}

} // namespace zq::client
