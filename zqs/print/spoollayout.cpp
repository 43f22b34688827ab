// The character loop, text runs, pages, box decorations and justified runs
// of the spool layout. The escapes are in spoolescapes.cpp.
#include "zqs/print/spoollayout.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zq::client {

namespace {

// Lays out spool data page by page, either to count pages or to draw one of them. The character
// loop gathers plain bytes into a text run until a control byte ends it, draws that run, then
// handles the control. One position state carries the cursor, page, font and box modes through all
// steps, so a page can be reached just by reading forward from an earlier point. Counting runs the
// same loop without a device context. Right-aligned and centred runs go through it twice: first
// measured with drawing off, then restored from a saved copy of the state, shifted and drawn.
enum : std::uint8_t {
    CH_BOX_SPACE = 5,
    CH_CELL_END = 6,
    CH_TAB = 9,
    CH_LF = 10,
    CH_FF = 12,
    CH_CR = 13,
    CH_SO = 14,
    CH_SI = 15,
    CH_DC2 = 18,
    CH_DC4 = 20,
    CH_ESC = 27,
    CH_VERTICAL = '|',
};

// Text below this is past the bottom margin (inches of slack).
constexpr float BOTTOM_SLACK = 0.0001f;
// Box line thickness never goes below this (inches).
constexpr float MIN_LINE_THICKNESS = 0.01f;
// The gap after a box line before a cell's text (inches).
constexpr float MIN_CELL_GAP = 0.03f;

// The largest spool data a job lays out: positions are 32-bit and text
// lengths go to the drawing interface as int.
constexpr std::size_t MAX_DATA = std::size_t(std::numeric_limits<int>::max());

// Mixes a colour component with white: 0 percent gives 255, 100 percent gives the component
// itself. For c = 0 and percent = 20, 255 - 255 * 20 / 100 = 204. The 64-bit product cannot
// overflow for a large percent, and the clamp below catches percentages outside 0 to 100.
std::int32_t shadeComponent(std::int32_t c, std::int32_t percent)
{
    const std::int64_t v = 255 - std::int64_t(255 - c) * percent / 100;
    return std::int32_t(std::clamp<std::int64_t>(v, 0, 255));
}

} // namespace

SpoolLayout::SpoolLayout(SpoolLayoutHost& host) : m_host(host) {}

SpoolLayout::~SpoolLayout() = default;

// Data that is too large is refused before anything changes, so the earlier data and read position
// stay in place. Page, cursor and modes are not reset here; startPass does that at the start of a
// pagination.
int SpoolLayout::setData(std::vector<std::uint8_t> data)
{
    if (data.size() > MAX_DATA)
        return ERR_SPOOLING;
    m_data = std::move(data);
    m_state.readPosition = 0;
    return 0;
}

void SpoolLayout::log(int level, const std::string& text) { m_host.log(level, text); }

// ---- passes and pages ----

void SpoolLayout::startPass()
{
    const PageSetup setup = m_host.pageSetup();
    PositionPrinterState& st = m_state;
    // Landscape swaps the two sides here, so the rest of the layout works with width and height as
    // they are read on the turned page.
    st.pageWidth = setup.landscape ? setup.height : setup.width;
    st.pageHeight = setup.landscape ? setup.width : setup.height;
    st.insetX = setup.landscape ? 0.2f : 0.25f;
    st.insetTop = 0;
    st.insetBottom = 0;
    st.leftMargin = 0;
    st.topMargin = 0.5f;
    st.bottomMargin = 0.5f;

    st.resetModes();
    st.unitsX = st.unitsY = DEFAULT_UNITS;
    st.x = 0;
    st.pageHasOutput = false;
    // With no output yet and absorption on, a form feed at the very start of the data makes no
    // blank page. It clears the flag, so a second one straight after it moves on to page 2.
    st.formFeedAbsorb = true;
    st.newPageStarted = true;
    st.page = 1;
    // Must follow the margins and modes set above, because the baseline is worked out from this
    // state.
    st.y = st.firstBaseline();
    st.findIndex = 0;
    st.readPosition = 0;
    st.charCount = 0;

    // A pass that stopped on an error can leave a measured run behind with drawing switched off; a
    // new pass must not inherit either.
    m_saved.reset();
    m_drawingEnabled = true;
    m_flushing = false;
    m_justifyOffset = 0;
    m_justifyExtra = 0;
    m_currentMatchPosition.reset();
}

// Runs renderSpoolPage until the page number reaches `page` or the data
// ends. Each call either reads on or starts a page; a call that does
// neither ends the loop rather than spin.
int SpoolLayout::layoutUntil(std::int32_t page)
{
    while (!dataEnded() && m_state.page < page) {
        const std::uint32_t position = m_state.readPosition;
        const std::int32_t before = m_state.page;
        if (int error = renderSpoolPage())
            return error;
        if (m_state.readPosition == position && m_state.page == before)
            break;
    }
    return 0;
}

// Lays out the whole job without a device and collects its text for searching. The pass is
// repeated for as long as one ends with m_repaginate set, but text is gathered in the first pass
// alone, so a repeat does not append it twice.
int SpoolLayout::paginate()
{
    m_findText.clear();
    m_firstPass = true;
    do {
        m_repaginate = false;
        m_ctx = nullptr;
        startPass();
        const int error = layoutUntil(std::numeric_limits<std::int32_t>::max());
        m_firstPass = false;
        if (error)
            return error;
    } while (m_repaginate);
    // One byte replaces one byte, so offsets into the text still agree with the character counts
    // that highlightMatches compares them with.
    std::replace(m_findText.begin(), m_findText.end(), '\0', ' ');
    // At the end of the data the loop closes the last page and moves the number one past it: after
    // three pages of text it stands at 4, giving 3. An attached picture is drawn outside the loop
    // and does not advance the number, so there it is the count itself.
    m_pageCount = m_attached ? m_state.page : m_state.page - 1;
    return 0;
}

int SpoolLayout::drawPage(int page, PrinterContext& ctx)
{
    // The state cannot go backwards. An earlier page, or the same page again, starts from the
    // beginning, while pages asked for in rising order carry on from where the last call stopped.
    if (page < m_state.page)
        startPass();
    // Pages before the wanted one are laid out without a device, so they move the state but draw
    // nothing.
    m_ctx = nullptr;
    int error = layoutUntil(page);
    // A page past the end of the data is not an error: nothing is drawn and 0 is returned.
    if (error || m_state.page != page)
        return error;
    m_ctx = &ctx;
    // A font resolved on another device (a preview page, say) has the
    // wrong size on this one.
    m_state.font.forgetResolved();
    m_currentMatchPosition.reset();
    if (m_attached) {
        // A screen picture: 7 inches wide at three quarters of an inch.
        constexpr float PICTURE_AT = 0.75f;
        constexpr float PICTURE_WIDTH = 7.0f;
        if (m_attached->width() > 0)
            ctx.drawImage(PICTURE_AT, PICTURE_AT, PICTURE_WIDTH,
                          PICTURE_WIDTH * float(m_attached->height()) / float(m_attached->width()), *m_attached);
    } else {
        error = renderSpoolPage();
    }
    // The context belongs to the caller, so the pointer is dropped on failure as well as on
    // success.
    m_ctx = nullptr;
    return error;
}

// ---- the character loop ----

int SpoolLayout::renderSpoolPage(std::uint32_t stop)
{
    m_state.newPageStarted = false;
    std::uint32_t runStart = m_state.readPosition;
    const auto end = std::uint32_t(m_data.size());
    for (;;) {
        // Opens a measured run before the next byte is read, so the saved copy holds the cursor
        // from before the text. The checks keep an open run from being restarted and a replay from
        // being measured again.
        if (m_state.justification != JUSTIFY_LEFT && !m_saved && !m_flushing)
            beginJustifiedRun(m_state.readPosition);
        m_currentChar = m_state.readPosition;
        if (m_currentChar == stop)
            return drawPending(runStart, m_currentChar);
        if (m_currentChar >= end)
            break;
        const std::uint8_t c = m_data[m_state.readPosition++];
        if (!isControl(c))
            continue;
        if (c == CH_CELL_END && !m_flushing) {
            // The text of a cell is right-aligned in it.
            m_savedJustification = m_state.justification;
            m_state.justification = JUSTIFY_RIGHT;
            // The text since runStart has not been laid out yet, so the current state still
            // describes its start. A run saved earlier is replaced by one covering just the cell's
            // text.
            m_saved.reset();
            beginJustifiedRun(runStart);
        }
        if (m_currentChar > runStart)
            if (int error = drawPending(runStart, m_currentChar))
                return error;
        // drawPending has set the read position back to the start of the text, so the control byte
        // is not handled now; it is read again after that text on the new page.
        if (m_state.newPageStarted)
            return 0;
        if (int error = handleControl(c))
            return error;
        if (m_state.newPageStarted)
            return 0;
        runStart = m_state.readPosition;
    }
    if (int error = drawPending(runStart, end))
        return error;
    if (!m_state.newPageStarted) {
        if (int error = flushJustified(end))
            return error;
        // Closes the last page. If it has output the page number moves past it; if a form feed has
        // just opened an empty page, the number stays.
        m_state.clearPendingCell();
        newPage(true);
    }
    return 0;
}

// The answer depends on the box modes in force. Outside them the two cell codes and the vertical
// bar are ordinary bytes that stay inside the text run.
bool SpoolLayout::isControl(std::uint8_t c) const
{
    switch (c) {
    case CH_TAB:
    case CH_LF:
    case CH_FF:
    case CH_CR:
    case CH_SO:
    case CH_SI:
    case CH_DC2:
    case CH_DC4:
    case CH_ESC:
        return true;
    case CH_BOX_SPACE:
    case CH_CELL_END:
        return m_state.box.spacing || m_state.box.shading;
    case CH_VERTICAL:
        return m_state.box.verticals || m_state.box.shading;
    default:
        return false;
    }
}

int SpoolLayout::handleControl(std::uint8_t c)
{
    PositionPrinterState& st = m_state;
    const bool boxCharacter = ((c == CH_BOX_SPACE || c == CH_CELL_END) && st.box.spacing) ||
                              (c == CH_VERTICAL && st.box.verticals);
    if (boxCharacter) {
        if (int error = drawBoxCharacter(c))
            return error;
        // Restored after the drawing, because flushing the cell's text in drawBoxCharacter still
        // needs the right alignment set by the loop.
        if (c == CH_CELL_END)
            m_state.justification = m_savedJustification;
        return 0;
    }
    switch (c) {
    case CH_BOX_SPACE:
    case CH_CELL_END:
    case CH_VERTICAL: {
        // Shading without box mode: the character is text.
        const int error = drawPending(m_currentChar, m_currentChar + 1);
        if (c == CH_CELL_END)
            m_state.justification = m_savedJustification;
        return error;
    }
    case CH_TAB: {
        // Pending aligned text must be placed before the cursor moves, since its offset is
        // computed from the current x.
        if (int error = flushAndClear())
            return error;
        const float step = 8 * effectiveWidth();
        if (step > 0) {
            // Stops lie every eight character widths from x = 0. With a width of 0.1 the step is
            // 0.8, so x = 1.0 goes to 1.6, and an x exactly on a stop goes on to the next one. The
            // tests around this keep a zero width or a non-finite result from spoiling x.
            const float next = (std::floor(m_state.x / step) + 1) * step;
            if (std::isfinite(next))
                m_state.x = next;
        }
        return 0;
    }
    case CH_LF:
        if (int error = flushAndClear())
            return error;
        // Line termination 2 and 3 make a line feed also return to the left margin; 1 and 3 make a
        // carriage return also move down a line. With moveCursor off, x stays where it is in both
        // cases.
        if ((m_state.lineTermination == 2 || m_state.lineTermination == 3) && m_state.moveCursor)
            m_state.x = m_state.leftMargin;
        m_state.y += m_state.font.lineSpacing();
        return 0;
    case CH_CR:
        if (int error = flushAndClear())
            return error;
        if (m_state.moveCursor)
            m_state.x = m_state.leftMargin;
        if (m_state.lineTermination == 1 || m_state.lineTermination == 3)
            m_state.y += m_state.font.lineSpacing();
        return 0;
    case CH_FF:
        if (int error = flushAndClear())
            return error;
        // A form feed right after an automatic page break finds an empty page with absorption on
        // and adds no page. Once it has been absorbed, further form feeds each give a page of
        // their own.
        if (m_state.pageHasOutput || !m_state.formFeedAbsorb)
            newPage(false);
        m_state.formFeedAbsorb = false;
        return 0;
    case CH_ESC:
        if (int error = runEscape())
            return error;
        skipAfterEscape();
        return 0;
    default:  // SO, SI, DC2, DC4 change nothing
        return 0;
    }
}

// The pending cell space is cleared even when the flush fails, and after it, because the flush
// takes its own share from the saved state.
int SpoolLayout::flushAndClear()
{
    const int error = flushJustified(m_currentChar);
    m_state.clearPendingCell();
    return error;
}

// Moves on if the page has output, or if neither this call nor the page absorbs the break.
// Otherwise the page stays and newPageStarted is left unset, which callers test to see whether a
// page was really started. `absorb` also decides how the next form feed is treated.
void SpoolLayout::newPage(bool absorb)
{
    PositionPrinterState& st = m_state;
    if (st.pageHasOutput || (!absorb && !st.formFeedAbsorb)) {
        // The number stops at its largest value instead of overflowing.
        if (st.page < std::numeric_limits<std::int32_t>::max())
            ++st.page;
        st.x = 0;
        st.pageHasOutput = false;
        st.newPageStarted = true;
        st.y = st.firstBaseline();
    }
    st.formFeedAbsorb = absorb;
}

// ---- text runs ----

int SpoolLayout::drawPending(std::uint32_t runStart, std::uint32_t end)
{
    if (end <= runStart)
        return 0;
    PositionPrinterState& st = m_state;
    // The baseline is compared with the bottom margin. A page 11 high with a margin of 0.5 and no
    // insets gives 10.5001, so a line at 10.5 still fits despite small rounding errors in the
    // summed line spacing.
    const float limit = st.pageHeight - (st.insetTop + st.insetBottom) - st.bottomMargin + BOTTOM_SLACK;
    if (st.pageLengthControl && st.y > limit) {
        if (int error = flushJustified(runStart))
            return error;
        m_state.clearPendingCell();
        newPage(true);
        // An empty page is not broken again, so text whose start is already below the limit is
        // drawn there instead of being put off forever.
        if (m_state.newPageStarted) {
            // The text goes onto the new page.
            m_state.readPosition = runStart;
            return 0;
        }
    }
    drawTextRun(reinterpret_cast<const char*>(m_data.data()) + runStart, end - runStart);
    return 0;
}

// Uses the measured height when a device and a resolved font are present, else the nominal height
// from the font settings. Thickness, gaps and tops derived from it can therefore differ slightly
// between counting and drawing.
float SpoolLayout::fontHeight() const
{
    const FontContext* f = m_state.font.resolved();
    return m_ctx && f ? f->height : m_state.font.fontHeight();
}

float SpoolLayout::fontDescent() const
{
    const FontContext* f = m_state.font.resolved();
    return m_ctx && f ? f->descent : 0;
}

float SpoolLayout::lineThickness() const { return std::max(fontHeight() / 20, MIN_LINE_THICKNESS); }

// The line's spacing is split evenly above and below the font height. With y = 1.0, height 0.15,
// descent 0.03 and spacing 0.17, the top is 1.0 - 0.12 - 0.01 = 0.87.
float SpoolLayout::textTop() const
{
    const float height = fontHeight();
    const float spacing = m_state.font.lineSpacing();
    return m_state.y - (height - fontDescent()) - (spacing - height) * 0.5f;
}

float SpoolLayout::effectiveWidth() { return m_state.font.characterWidth(m_ctx); }

// Needs at least one byte, since text[0] is read; drawPending ensures that. The order is measure,
// decorate, write, then advance x.
void SpoolLayout::drawTextRun(const char* text, std::uint32_t length)
{
    PositionPrinterState& st = m_state;
    // Set with or without a device, so that page breaks fall alike when counting and when drawing.
    st.pageHasOutput = true;
    if (m_ctx)
        st.font.resolve(*m_ctx);
    const bool decorated = st.box.spacing || st.box.shading;
    const float startX = st.x;
    const float gap = std::max(2 * lineThickness(), MIN_CELL_GAP);
    float textX = startX;
    if (decorated && text[0] != ' ' && st.justification == JUSTIFY_LEFT)
        textX += gap;

    // Drawing is off while an aligned run is measured, so its text is collected once, in the
    // replay.
    if (m_firstPass && m_drawingEnabled)
        m_findText.append(text, length);
    const std::uint32_t firstChar = st.charCount;

    float lastWordEnd = textX;
    float end = textX;
    const bool shadeFirst = st.box.shading && drawing();
    if (shadeFirst) {
        // Measure, shade, then write the text over the shading.
        m_drawingEnabled = false;
        end = layoutWords(text, length, textX, firstChar, lastWordEnd);
        m_drawingEnabled = true;
    } else {
        end = layoutWords(text, length, textX, firstChar, lastWordEnd);
    }

    float decoratedWidth = 0;
    if (decorated) {
        // The width the text should fill on the character grid, including space left over from the
        // box character before it. With 5 characters at 0.1 and 0.02 left over it is 0.52; text
        // measuring 0.55 widens the cell to 0.55 and records an overflow of 0.03.
        const float nominal = float(length) * st.font.pitch() + m_justifyExtra + st.pendingCellSpace;
        const float measured = lastWordEnd - startX;
        decoratedWidth = std::max(measured, nominal);
        st.cellOverflow = std::max(0.0f, measured - nominal);
        st.pendingCellSpace = 0;
        // In a replay startX already includes the alignment shift, so it is taken off again to
        // make the decoration cover the whole cell, not just the part from the text onwards.
        drawDecorations(startX - m_justifyOffset, decoratedWidth, false);
    }
    if (shadeFirst)
        end = layoutWords(text, length, textX, firstChar, lastWordEnd);
    st.charCount += length;

    float advance;
    if (!decorated)
        advance = end - startX;
    else if (m_saved && !m_flushing)
        advance = lastWordEnd - startX + (st.justification == JUSTIFY_RIGHT ? gap : 0);
    else if (m_flushing)
        advance = std::max(decoratedWidth - m_justifyOffset, lastWordEnd - startX);
    else
        advance = decoratedWidth;

    if (drawing() && st.font.resolved() && (st.font.underline() || st.font.overline())) {
        const float t = fontHeight() / 20;
        m_ctx->setDrawMode(DRAW_OPAQUE);
        m_ctx->setFill(FILL_SOLID, 0, st.textColour);
        if (st.font.underline())
            m_ctx->drawBox(drawX(startX), drawY(st.y + fontDescent() - t), advance, t);
        if (st.font.overline())
            m_ctx->drawBox(drawX(startX), drawY(st.y - (fontHeight() - fontDescent()) - 2 * t), advance, t);
    }
    // Measuring moves x even when the cursor is meant to stay, because flushJustified reads the
    // run's width from x. The saved state then undoes the move.
    if (st.moveCursor || (m_saved && !m_flushing))
        st.x += advance;
}

// Returns the x after the last byte, while lastWordEnd excludes trailing spaces, so that they do
// not widen a cell. Fixed-pitch words advance by count times width; others are measured as whole
// words on the device.
float SpoolLayout::layoutWords(const char* text, std::uint32_t length, float startX, std::uint32_t firstChar,
                               float& lastWordEnd)
{
    lastWordEnd = startX;
    const FontContext* font = m_state.font.resolved();
    if (!m_ctx || !font)
        return startX;  // without a device a run only settles lines and pages
    const float width = effectiveWidth();
    const bool fixed = font->fixedPitch;
    float x = startX;
    std::uint32_t i = 0;
    while (i < length) {
        if (text[i] == ' ') {
            highlightMatches(firstChar + i, text + i, 1, x, width);
            x += width;
            ++i;
            continue;
        }
        std::uint32_t j = i;
        while (j < length && text[j] != ' ')
            ++j;
        const int n = int(j - i);
        const float w = fixed ? float(n) * width : m_ctx->textWidth(text + i, n, *font);
        // The highlight is painted before the word so the text lies on top of it.
        highlightMatches(firstChar + i, text + i, j - i, x, fixed ? width : 0);
        if (drawing()) {
            // Set again for each word: a fill may have taken the colour.
            m_ctx->setTextColour(m_state.textColour);
            m_ctx->setDrawMode(DRAW_OPAQUE);
            m_ctx->drawText(text + i, n, *font, drawX(x), drawY(m_state.y));
        }
        x += w;
        lastWordEnd = x;
        i = j;
    }
    return x;
}

// Marks the parts of matches that lie in one word or space. Matches must be in rising offset
// order, because the scan stops at the first one beyond the segment. findIndex carries the place
// from segment to segment.
void SpoolLayout::highlightMatches(std::uint32_t segmentStart, const char* segment, std::uint32_t segmentLength,
                                   float x, float pitch)
{
    if (m_matches.empty())
        return;
    const FontContext* font = m_state.font.resolved();
    // Width of the segment's first n bytes: by the pitch, else measured.
    const auto offsetOf = [&](std::uint32_t n) {
        return pitch > 0 || !font ? float(n) * pitch : m_ctx->textWidth(segment, int(n), *font);
    };
    const std::uint64_t segmentEnd = std::uint64_t(segmentStart) + segmentLength;
    while (m_state.findIndex >= 0 && std::size_t(m_state.findIndex) < m_matches.size()) {
        const int index = m_state.findIndex;
        FindMatch& m = m_matches[std::size_t(index)];
        const std::uint64_t matchEnd = std::uint64_t(m.offset) + m.length;
        if (m.offset >= segmentEnd)
            return;
        // Also catches up after pages laid out without a device, where no highlighting ran and
        // findIndex stood still.
        if (matchEnd <= segmentStart) {
            ++m_state.findIndex;
            continue;
        }
        // A match at offset 8 of length 6, in a word covering 5 to 10, gives from = 3 and to = 5;
        // the rest is painted by the segments that follow.
        const std::uint32_t from = m.offset > segmentStart ? m.offset - segmentStart : 0;
        const auto to = std::uint32_t(std::min<std::uint64_t>(matchEnd, segmentEnd) - segmentStart);
        const float left = x + offsetOf(from);
        const float right = x + offsetOf(to);
        const float top = textTop();
        // A match gets its page and position from the segment where it begins, not from a
        // continuation.
        if (m.offset >= segmentStart) {
            m.page = m_state.page;
            m.x = left;
            m.y = top;
        }
        if (drawing()) {
            m_ctx->setDrawMode(DRAW_OPAQUE);
            m_ctx->setFill(FILL_SOLID, 0, index == m_currentMatch ? FIND_HIGHLIGHT_CURRENT : FIND_HIGHLIGHT_OTHER);
            m_ctx->drawBox(drawX(left), drawY(top), right - left, m_state.font.lineSpacing());
            if (index == m_currentMatch && m.offset >= segmentStart)
                m_currentMatchPosition = std::make_pair(drawX(left), drawY(top));
        }
        // The match goes on into the next segment, so the index must stay on it.
        if (matchEnd > segmentEnd)
            return;
        ++m_state.findIndex;
    }
}

// ---- boxes and fills ----

void SpoolLayout::drawDecorations(float x, float width, bool vertical)
{
    const PositionPrinterState& st = m_state;
    const float t = lineThickness();
    const float spacing = st.font.lineSpacing();
    // Raised by half a thickness to centre the top line on the edge of the row. The bottom line
    // falls one spacing lower, where the next row's top line lies if font and spacing are
    // unchanged.
    const float top = textTop() - t * 0.5f;
    const float bottom = top + spacing;
    // The shading goes first so the lines stay on top of it.
    if (st.box.shading)
        fillRect(2, x, top, width, spacing);
    if (st.box.topLine)
        fillRect(0, x, top, width, t);
    if (st.box.bottomLine)
        fillRect(0, x, bottom, width, t);
    if (vertical)
        fillRect(0, x + width - t, top, t, spacing);
}

// Draws the line part of a box character and leaves the rest of its character cell as pending
// space for what follows. With pitch 0.1, thickness 0.01 and an overflow of 0.03, 0.06 stays
// pending, so the overflow is absorbed and later columns keep to the grid.
int SpoolLayout::drawBoxCharacter(std::uint8_t c)
{
    if (int error = flushJustified(m_currentChar))
        return error;
    if (m_ctx)
        m_state.font.resolve(*m_ctx);
    PositionPrinterState& st = m_state;
    const float t = lineThickness();
    const float width = st.pendingCellSpace + t;
    drawDecorations(st.x, width, c == CH_VERTICAL);
    st.pendingCellSpace = st.font.pitch() - t - st.cellOverflow;
    st.cellOverflow = 0;
    st.x += width;
    return 0;
}

// The page counts as having output before the device and the kind are checked, so even a fill that
// draws nothing affects page breaks. Kind 5 stands for the pattern type currently set.
void SpoolLayout::fillRect(int kind, float x, float y, float width, float height)
{
    PositionPrinterState& st = m_state;
    st.pageHasOutput = true;
    if (!drawing())
        return;
    if (kind == 5) {
        // The current pattern type.
        switch (st.pattern.type) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            kind = st.pattern.type;
            break;
        default:
            return;
        }
    }
    const std::int32_t colour = st.pattern.colour;
    switch (kind) {
    case 0:
        m_ctx->setDrawMode(st.patternTransparency == 1 ? DRAW_OPAQUE : DRAW_TRANSPARENT);
        m_ctx->setFill(FILL_SOLID, 0, colour);
        break;
    case 1:
        m_ctx->setDrawMode(st.patternTransparency == 1 ? DRAW_OPAQUE : DRAW_TRANSPARENT);
        m_ctx->setFill(FILL_WHITE, 0, 0xFFFFFF);
        break;
    case 2: {
        // For this kind the pattern number is used as a shading percentage, applied to red, green
        // and blue separately.
        const std::int32_t p = st.pattern.number;
        const std::int32_t shade = (shadeComponent((colour >> 16) & 0xFF, p) << 16) |
                                   (shadeComponent((colour >> 8) & 0xFF, p) << 8) | shadeComponent(colour & 0xFF, p);
        m_ctx->setDrawMode(st.patternTransparency == 1 ? DRAW_OPAQUE : DRAW_TRANSPARENT);
        m_ctx->setFill(FILL_SOLID, 0, shade);
        break;
    }
    case 3:
    case 4:
        m_ctx->setDrawMode(st.patternTransparency == 1 ? DRAW_OPAQUE : DRAW_TRANSPARENT);
        m_ctx->setFill(FILL_HATCH, st.pattern.number, colour);
        break;
    default:
        return;
    }
    m_ctx->drawBox(drawX(x), drawY(y), width, height);
}

// ---- justified runs ----

void SpoolLayout::beginJustifiedRun(std::uint32_t readPosition)
{
    // Other justification values save nothing and leave drawing on, so their text is written at
    // once from the current x.
    if (m_state.justification != JUSTIFY_RIGHT && m_state.justification != JUSTIFY_CENTRE)
        return;
    m_drawingEnabled = false;
    m_saved = std::make_unique<PositionPrinterState>(m_state);
    // Given separately because at a cell end the reader is already past the text that has to be
    // replayed.
    m_saved->readPosition = readPosition;
}

int SpoolLayout::flushJustified(std::uint32_t stop)
{
    if (!m_saved || m_flushing)
        return 0;
    const PositionPrinterState& st = m_state;
    const std::uint32_t laidOut = st.charCount - m_saved->charCount;
    const float moved = st.x - m_saved->x;
    // The run's field is its character count times the pitch. Ten characters at 0.1 that measure
    // 0.7 move right by 0.3, or by 0.15 when centred. With moveCursor off the text is placed
    // against the starting x instead: it ends there, or is centred on it.
    float offset = st.moveCursor ? float(laidOut) * st.font.pitch() - moved : -moved;
    float extra = m_saved->pendingCellSpace;
    if (st.justification == JUSTIFY_CENTRE) {
        offset /= 2;
        extra /= 2;
    }
    if (laidOut == 0)
        extra = 0;
    offset += extra;
    // The share of the pending space used for the shift is taken from the saved state, so the
    // replay does not count it twice.
    m_saved->pendingCellSpace -= extra;
    // Text too wide for its box starts at the left edge and runs over to the right, where the cell
    // overflow accounts for it.
    if ((st.box.spacing || st.box.shading) && offset < 0)
        offset = 0;
    const std::uint32_t measured = st.readPosition;

    // Back to where the run began, moved by the offset, and the run's text
    // laid out once more, this time drawn.
    std::unique_ptr<PositionPrinterState> saved = std::move(m_saved);
    m_state = *saved;
    m_state.x += offset;
    m_drawingEnabled = true;
    m_flushing = true;
    m_justifyOffset = offset;
    m_justifyExtra = extra;
    // The nested loop changes m_currentChar, which the caller may still need for the control byte
    // it is handling.
    const std::uint32_t currentChar = m_currentChar;
    int error = 0;
    if (m_state.readPosition < stop)
        error = renderSpoolPage(stop);
    m_currentChar = currentChar;
    // Reading resumes after the control byte that caused the flush; the replay had moved the
    // position back to the run.
    m_state.readPosition = measured;
    m_flushing = false;
    m_justifyOffset = 0;
    m_justifyExtra = 0;
    return error;
}

} // namespace zq::client
