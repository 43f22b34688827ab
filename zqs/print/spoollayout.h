// Page layout of spool data in the print-file language: plain text, a few
// control characters, the named escapes of this system, a subset of ESC/P
// and a subset of PCL 5. The layout keeps the printer state, breaks the
// stream into pages and draws each page through a PrinterContext; without
// a context it only settles lines and pages. It knows nothing of the GUI
// toolkit: paper, pictures, imported PDF files and the log come from its
// host, the print job.
//
// Every byte of the data is outside input: lengths, counts and numbers of
// escapes are checked, and a bad sequence ends the layout with its error
// number.
#pragma once

#include "zqs/print/printcontext.h"
#include "zqs/print/printstate.h"
#include "zqs/termmodel/imagegeometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zq::client {

class PrintPdf;

// The page a job prints on, as its print data gives it.
struct PageSetup {
    float width = 8.5f;   // inches, portrait
    float height = 11;
    bool landscape = false;
};

class SpoolLayoutHost {
public:
    virtual ~SpoolLayoutHost() = default;
    virtual PageSetup pageSetup() = 0;
    // The settings taken so far go into the job's print data.
    virtual void applyJobSettings(const JobSettings& settings) = 0;
    // The picture a picture specification names ("logo.png:ISOTROPIC"),
    // from the job's pictures (kept by the host), with the display options
    // it names; 0, or an error number.
    virtual int loadPicture(const std::string& spec, const PrintPicture*& picture, term::ImageOptions& options) = 0;
    // The PDF file of that name, from the job's cache; 0, or an error number.
    virtual int fetchPdf(const std::string& name, PrintPdf*& pdf) = 0;
    virtual void log(int level, const std::string& text) = 0;
};

// One occurrence of the find text: where it is in the text and, once a
// layout met it, where it was printed.
struct FindMatch {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::int32_t page = 0;
    float x = 0;
    float y = 0;  // top of the text
};

inline constexpr std::int32_t FIND_HIGHLIGHT_CURRENT = 0x00FFFF;
inline constexpr std::int32_t FIND_HIGHLIGHT_OTHER = 0xFFFF00;

class SpoolLayout {
public:
    explicit SpoolLayout(SpoolLayoutHost& host);
    ~SpoolLayout();
    SpoolLayout(const SpoolLayout&) = delete;
    SpoolLayout& operator=(const SpoolLayout&) = delete;

    // The spool data; the layout keeps the bytes. 6270 for data of 2 GiB
    // or more.
    int setData(std::vector<std::uint8_t> data);
    const std::vector<std::uint8_t>& data() const { return m_data; }

    // Lays out the whole data without drawing: counts the pages and builds
    // the find text. 0, or the first error of an escape.
    int paginate();
    std::int32_t pageCount() const { return m_pageCount; }

    // Draws page `page` (from 1) on ctx: lays out the pages before it
    // without drawing first. 0, or an escape's error.
    int drawPage(int page, PrinterContext& ctx);

    // Page geometry from the host and the state of a fresh pass.
    void startPass();
    // Lays out from the read position until the page is finished, the data
    // ends or the read position reaches stop. 0 or an escape's error.
    int renderSpoolPage(std::uint32_t stop = NO_STOP);
    static constexpr std::uint32_t NO_STOP = 0xFFFFFFFFu;

    void setContext(PrinterContext* ctx) { m_ctx = ctx; }
    const PositionPrinterState& state() const { return m_state; }
    bool dataEnded() const { return m_state.readPosition >= m_data.size(); }

    // A print-screen job prints this picture instead of the data.
    void attachPicture(const PrintPicture* picture) { m_attached = picture; }

    const JobSettings& settings() const { return m_settings; }
    // The text of the job in layout order (NULs as blanks), built by the
    // first pass of paginate.
    const std::string& findText() const { return m_findText; }
    std::vector<FindMatch>& findMatches() { return m_matches; }
    void setCurrentMatch(int index) { m_currentMatch = index; }
    // Where the current match was drawn on the last page drawn, inches.
    const std::optional<std::pair<float, float>>& currentMatchPosition() const { return m_currentMatchPosition; }

private:
    // Passes, pages and text runs.
    int layoutUntil(std::int32_t page);
    bool isControl(std::uint8_t c) const;
    int handleControl(std::uint8_t c);
    int flushAndClear();
    int drawPending(std::uint32_t runStart, std::uint32_t end);
    void drawTextRun(const char* text, std::uint32_t length);
    float layoutWords(const char* text, std::uint32_t length, float startX, std::uint32_t firstChar,
                      float& lastWordEnd);
    // Highlights and places the find matches that overlap a word or blank
    // at x; pitch is the width of each byte, 0 to measure them.
    void highlightMatches(std::uint32_t segmentStart, const char* segment, std::uint32_t segmentLength, float x,
                          float pitch);
    void newPage(bool absorb);
    float fontHeight() const;
    float fontDescent() const;
    float lineThickness() const;
    float textTop() const;
    float effectiveWidth();

    // Boxes and fills.
    void drawDecorations(float x, float width, bool vertical);
    int drawBoxCharacter(std::uint8_t c);
    void fillRect(int kind, float x, float y, float width, float height);

    // Justified runs: measured with drawing off, then laid out again from
    // where they began up to stop.
    void beginJustifiedRun(std::uint32_t readPosition);
    int flushJustified(std::uint32_t stop);

    // Escapes (spoolescapes.cpp).
    int runEscape();
    int namedEscape(bool& matched);
    int escpCommand(bool& matched);
    int pclEscape();
    int pclParameter(const std::string& group, char letter, const std::string& valueText);
    int pictureEscape(const std::string& argument);
    void drawPicture(float x, float y, float width, float height, const PrintPicture& picture,
                     const term::ImageOptions& options);
    int pdfEscape(const std::string& argument);
    void skipAfterEscape();
    int readQuoted(std::string& argument);
    int ignoredEscape(const std::string& text);
    int unsupportedEscape(const std::string& text);
    void takeSetting(JobSettings::Setting JobSettings::*which, std::int32_t value);

    float drawX(float x) const { return x + m_state.insetX + m_state.leftRegistration; }
    float drawY(float y) const { return y + m_state.insetTop + m_state.topRegistration; }
    bool drawing() const { return m_ctx && m_drawingEnabled; }
    void log(int level, const std::string& text);

    SpoolLayoutHost& m_host;
    std::vector<std::uint8_t> m_data;
    PositionPrinterState m_state;
    std::unique_ptr<PositionPrinterState> m_saved;  // while a justified run is measured
    PrinterContext* m_ctx = nullptr;
    bool m_drawingEnabled = true;
    bool m_flushing = false;
    float m_justifyOffset = 0;
    float m_justifyExtra = 0;
    std::int32_t m_savedJustification = JUSTIFY_LEFT;
    std::uint32_t m_currentChar = 0;
    bool m_firstPass = false;
    bool m_repaginate = false;
    std::int32_t m_pageCount = 0;
    const PrintPicture* m_attached = nullptr;
    std::string m_findText;
    std::vector<FindMatch> m_matches;
    int m_currentMatch = -1;
    std::optional<std::pair<float, float>> m_currentMatchPosition;
    JobSettings m_settings;
};

} // namespace zq::client
