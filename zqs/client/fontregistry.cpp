/*
 * Turns font references into toolkit fonts sized for terminal cells. A font text is parsed into
 * flag bits plus a face id from a reference-counted table; a control's type, flags and cell size
 * then become a size request, and a small cache, latest entry first, answers it or has a font
 * created and fitted until sample text fits the cell. Faces shipped with the program are given to
 * fontconfig as the library loads, so that missing system faces have a substitute. The tables and
 * the cache are plain globals without locks, so calls must come from one thread at a time.
 */
#include "zqs/client/fontregistry.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/errnums.h"

#include <fontconfig/fontconfig.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/frame.h>

#include <algorithm>
#include <cctype>
#include <dlfcn.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace zq::client {
namespace {

// ---- face table ----

std::unordered_map<int, FontFaceSpec> g_faces;
// Face text (family and name) to its id, for reuse.
std::unordered_map<std::string, int> g_faceIds;
int g_nextFaceId = 1;

// Family number, then a colon and the name if there is one: family 0 with ARIAL gives "0:ARIAL",
// and without a name just "0". Case counts, so two spellings of a name are two faces.
std::string faceKey(bool hasName, const std::string& name, int family)
{
    return std::to_string(family) + (hasName ? ":" + name : std::string());
}

void eraseFace(std::unordered_map<int, FontFaceSpec>::iterator it)
{
    // The key is rebuilt from the entry, so this must come before the entry itself is erased.
    g_faceIds.erase(faceKey(it->second.hasName, it->second.name, it->second.family));
    g_faces.erase(it);
}

// ---- font text ----

struct Word {
    const char* text;
    std::uint16_t bits;
    // Mask of the bits this word excludes; parsing clears them before setting its own, so the
    // later word of a group wins.
    std::uint16_t group;
};
constexpr std::uint16_t GROUP_STYLE = FONT_ITALIC | FONT_SLANT;
constexpr std::uint16_t GROUP_WEIGHT = FONT_BOLD | FONT_LIGHT;
constexpr Word FLAG_WORDS[] = {
    {"ITAL", FONT_ITALIC, GROUP_STYLE},         {"SLANT", FONT_SLANT, GROUP_STYLE},
    {"LIGHT", FONT_LIGHT, GROUP_WEIGHT},        {"BOLD", FONT_BOLD, GROUP_WEIGHT},
    {"MAX", FONT_MAX, FONT_SIZE_POLICY_MASK},   {"LARGE", FONT_LARGE, FONT_SIZE_POLICY_MASK},
    {"MEDIUM", FONT_MEDIUM, FONT_SIZE_POLICY_MASK}, {"SMALL", FONT_SMALL, FONT_SIZE_POLICY_MASK},
    {"WIDTH+", FONT_WIDTH_PLUS, FONT_WIDTH_POLICY_MASK}, {"WIDTH", FONT_WIDTH, FONT_WIDTH_POLICY_MASK},
    {"WIDTH-", FONT_WIDTH_MINUS, FONT_WIDTH_POLICY_MASK}, {"NOWIDTH", FONT_NOWIDTH, FONT_WIDTH_POLICY_MASK},
    {"UNDER", FONT_UNDER, FONT_UNDER},
};
struct FamilyWord {
    const char* text;
    int family;
};
constexpr FamilyWord FAMILY_WORDS[] = {
    {"DECOR", FAMILY_DECORATIVE}, {"ROMAN", FAMILY_ROMAN},   {"SCRIPT", FAMILY_SCRIPT},
    {"SWISS", FAMILY_SWISS},      {"MODERN", FAMILY_MODERN},
};
// Order of the words in a written font text.
constexpr std::pair<std::uint16_t, const char*> TEXT_ORDER[] = {
    {FONT_MAX, "MAX"},       {FONT_LARGE, "LARGE"},   {FONT_MEDIUM, "MEDIUM"},       {FONT_SMALL, "SMALL"},
    {FONT_WIDTH_PLUS, "WIDTH+"}, {FONT_WIDTH, "WIDTH"}, {FONT_WIDTH_MINUS, "WIDTH-"}, {FONT_NOWIDTH, "NOWIDTH"},
    {FONT_ITALIC, "ITAL"},   {FONT_SLANT, "SLANT"},   {FONT_BOLD, "BOLD"},           {FONT_LIGHT, "LIGHT"},
    {FONT_UNDER, "UNDER"},   {FONT_SIZEGLYPH, "SIZEGLYPH"}, {FONT_PRINT_SIZING, "PRINT_SIZING"},
};

const char* familyWord(int family)
{
    for (const FamilyWord& f : FAMILY_WORDS)
        if (f.family == family)
            return f.text;
    return nullptr;
}

// ---- cache ----

struct CacheEntry {
    FontFlags key;
    FontCellSize request;
    std::unique_ptr<wxFont> font;
};
// Slots in order of use, the latest in front. Fonts enter at the front, so entries not yet used
// gather at the end, where the next one to be replaced is taken.
std::array<std::unique_ptr<CacheEntry>, FONT_CACHE_SLOTS> g_cache;
int g_cacheBuilds = 0;
constexpr std::uint16_t CACHE_STYLE_BITS = FONT_ITALIC | FONT_SLANT | FONT_BOLD | FONT_LIGHT | FONT_UNDER;
constexpr std::uint16_t SIZE_FLAG_BITS = 0x10FF;  // size and width policies, SIZEGLYPH

// ---- embedded faces ----

enum EmbeddedState { NOT_TRIED, SYSTEM_FACE, LOADED, FAILED };
// Outcome of the search for a Letter Gothic substitute, kept per weight so that it runs and logs
// once.
EmbeddedState g_letterRegular = NOT_TRIED;
EmbeddedState g_letterBold = NOT_TRIED;
constexpr const char* LETTER_GOTHIC = "Letter Gothic";
constexpr const char* LETTER_SYSTEM_FACE = "MS Gothic";

struct EmbeddedFile {
    const char* file;
    const char* faces[2];
};
constexpr EmbeddedFile EMBEDDED_FILES[] = {
    {"DejaVuSansMono.ttf", {EMBEDDED_MONO_FACE, EMBEDDED_LETTER_FACE}},
    {"DejaVuSansMono-Bold.ttf", {EMBEDDED_MONO_FACE, EMBEDDED_LETTER_FACE}},
    {"DejaVuSans.ttf", {EMBEDDED_SANS_FACE, nullptr}},
    {"DejaVuSans-Bold.ttf", {EMBEDDED_SANS_FACE, nullptr}},
};
// The Debian package fonts-dejavu-core installs them here.
constexpr const char* SYSTEM_FONT_DIRECTORY = "/usr/share/fonts/truetype/dejavu";
bool g_embeddedDone = false;
bool g_embeddedOk = false;

wxFontFamily toolkitFamily(int family)
{
    switch (family) {
    case FAMILY_DECORATIVE: return wxFONTFAMILY_DECORATIVE;
    case FAMILY_ROMAN: return wxFONTFAMILY_ROMAN;
    case FAMILY_SCRIPT: return wxFONTFAMILY_SCRIPT;
    case FAMILY_SWISS: return wxFONTFAMILY_SWISS;
    case FAMILY_MODERN: return wxFONTFAMILY_MODERN;
    default: return wxFONTFAMILY_DEFAULT;
    }
}

int familyCode(wxFontFamily family)
{
    switch (family) {
    case wxFONTFAMILY_DECORATIVE: return FAMILY_DECORATIVE;
    case wxFONTFAMILY_ROMAN: return FAMILY_ROMAN;
    case wxFONTFAMILY_SCRIPT: return FAMILY_SCRIPT;
    case wxFONTFAMILY_SWISS: return FAMILY_SWISS;
    case wxFONTFAMILY_MODERN:
    case wxFONTFAMILY_TELETYPE: return FAMILY_MODERN;
    default: return FAMILY_DEFAULT;
    }
}

// Font paths go into an XML text; one bare ampersand in a directory name would make the whole text
// unreadable to fontconfig and lose the rules for every file.
std::string xmlEscaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

bool isFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A "fonts" folder beside this library comes first, then the package's.
std::vector<std::string> fontDirectories()
{
    std::vector<std::string> dirs;
    Dl_info info;
    // The address of a function in this library makes dladdr report the library's own path;
    // without a slash in it no folder can be derived and only the package's directory is searched.
    if (dladdr(reinterpret_cast<void*>(&registerEmbeddedFonts), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        const std::size_t slash = self.rfind('/');
        if (slash != std::string::npos)
            dirs.push_back(self.substr(0, slash) + "/fonts");
    }
    dirs.push_back(SYSTEM_FONT_DIRECTORY);
    return dirs;
}

// Tells the GUI's font map that fontconfig's fonts changed. Looked up at run
// time: the toolkit loads the text layout library, this code has no headers
// of it.
void refreshToolkitFontMap()
{
    using GetDefault = void* (*)();
    using Changed = void (*)(void*);
    auto getDefault = reinterpret_cast<GetDefault>(dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_default"));
    auto changed = reinterpret_cast<Changed>(dlsym(RTLD_DEFAULT, "pango_fc_font_map_config_changed"));
    if (getDefault && changed)
        if (void* map = getDefault())
            changed(map);
}

bool registerFaces(bool refreshToolkit)
{
    if (g_embeddedDone)
        return g_embeddedOk;
    // Set before the work, so a failed attempt is not repeated and later calls return its result.
    g_embeddedDone = true;
    FcConfig* config = FcConfigGetCurrent();
    if (!config)
        return g_embeddedOk = false;
    std::vector<std::pair<std::string, const EmbeddedFile*>> found;
    const std::vector<std::string> dirs = fontDirectories();
    for (const EmbeddedFile& f : EMBEDDED_FILES)
        for (const std::string& dir : dirs)
            if (isFile(dir + "/" + f.file)) {
                found.emplace_back(dir + "/" + f.file, &f);
                break;
            }
    // The shipped files get the system's face names in front of their own
    // when fontconfig reads them; installed copies of the files keep theirs.
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>";
    for (const auto& [path, file] : found) {
        xml += "<match target=\"scan\"><test name=\"file\"><string>" + xmlEscaped(path) +
               "</string></test><edit name=\"family\" mode=\"prepend_first\" binding=\"strong\">";
        for (const char* face : file->faces)
            if (face)
                xml += std::string("<string>") + face + "</string>";
        xml += "</edit></match>";
    }
    xml += "</fontconfig>";
    // A missing file makes the result false, but the files that were found are still registered.
    bool ok = found.size() == std::size(EMBEDDED_FILES);
    if (!found.empty() &&
        !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse))
        ok = false;
    // Scan rules act while fontconfig reads a font file, so the files are added only after the
    // rules are loaded.
    for (const auto& [path, file] : found)
        if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())))
            ok = false;
    if (refreshToolkit)
        refreshToolkitFontMap();
    return g_embeddedOk = ok;
}

// Registered when the library loads, before the toolkit lists its faces
// (the face list is read once and kept).
[[maybe_unused]] const bool g_registeredAtLoad = registerFaces(false);

// ---- sizing ----

// Maps the height the fitting works with onto the toolkit's pixel size:
// SIZEGLYPH heights are character (em) heights, others cell heights.
struct HeightScale {
    double cellPerEm = 1.0;
};

// Measures at 100 pixels to keep rounding small. The font is a copy, but the dc keeps it selected,
// so the caller has to select its own font again. A reported height of 0 leaves the scale at 1.
HeightScale measureScale(wxDC& dc, wxFont font)
{
    constexpr int REFERENCE = 100;
    font.SetPixelSize(wxSize(0, REFERENCE));
    dc.SetFont(font);
    const int cell = dc.GetCharHeight();
    HeightScale s;
    if (cell > 0)
        s.cellPerEm = double(cell) / REFERENCE;
    return s;
}

void setPixelHeight(wxFont& font, int height, bool glyph, const HeightScale& scale)
{
    height = std::clamp(height, 1, MAX_FONT_PIXELS);
    // With a cell height of 117 at the reference size the scale is 1.17, so a 20 pixel cell takes
    // an em of 17 (17.09 cut down); SIZEGLYPH would use 20.
    int em = glyph ? height : int(height / scale.cellPerEm);
    font.SetPixelSize(wxSize(0, std::max(em, 1)));
}

// Tests the font selected in dc, so it must be selected first. A fixed-pitch face needs only its
// average width to fit, whatever the width policy; other faces must fit a sample text into as many
// cells as it has characters. For cells 8 wide, WIDTH- allows ten W 80 pixels and WIDTH+ allows
// its 89 mixed characters 712. NOWIDTH, no policy or a mix of several accepts every height.
bool sampleTextFits(wxDC& dc, bool byAverageWidth, const FontCellSize& request)
{
    if (byAverageWidth)
        return dc.GetCharWidth() <= request.width;
    const char* sample = nullptr;
    int characters = 0;
    switch (request.flags & FONT_WIDTH_POLICY_MASK) {
    case FONT_WIDTH_PLUS:
        sample = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890";
        characters = 89;
        break;
    case FONT_WIDTH: {
        const int wider = std::max(dc.GetTextExtent("0123456789001234567890").GetWidth(),
                                   dc.GetTextExtent("NNNNNNNNNNNNNNNNNNNNNN").GetWidth());
        return wider <= 22 * request.width;
    }
    case FONT_WIDTH_MINUS:
        sample = "WWWWWWWWWW";
        characters = 10;
        break;
    default: return true;
    }
    return dc.GetTextExtent(sample).GetWidth() <= characters * request.width;
}

std::unique_ptr<wxFont> newFont(int pixelHeight, int family, int style, int weight, bool underline,
                                const std::string& face, int encoding)
{
    wxFontInfo info(wxSize(0, std::clamp(pixelHeight, 1, MAX_FONT_PIXELS)));
    info.Family(toolkitFamily(family)).FaceName(wxString::FromUTF8(face)).Underlined(underline);
    if (style == FONT_CODE_ITALIC)
        info.Style(wxFONTSTYLE_ITALIC);
    else if (style == FONT_CODE_SLANT)
        info.Style(wxFONTSTYLE_SLANT);
    if (weight == FONT_CODE_LIGHT)
        info.Weight(wxFONTWEIGHT_LIGHT);
    else if (weight == FONT_CODE_BOLD)
        info.Weight(wxFONTWEIGHT_BOLD);
    info.Encoding(encoding < 0 ? wxFONTENCODING_DEFAULT : wxFontEncoding(encoding));
    return std::make_unique<wxFont>(info);
}

// The face to ask for in place of "Letter Gothic": the system's own
// substitute when present, else the shipped one.
std::string letterGothicFace(bool bold)
{
    EmbeddedState& state = bold ? g_letterBold : g_letterRegular;
    if (state == NOT_TRIED) {
        // Only the regular weight looks for the system face; bold goes straight to the shipped
        // one.
        if (!bold && fontFaceAvailable(LETTER_SYSTEM_FACE)) {
            state = SYSTEM_FACE;
        } else {
            if (!bold)
                logEvent(2, "Font %s not found, attempting to load embedded backup font.", LETTER_SYSTEM_FACE);
            registerEmbeddedFonts();
            state = fontFaceAvailable(EMBEDDED_LETTER_FACE) ? LOADED : FAILED;
            if (state == FAILED)
                logEvent(2, "Loading embedded backup font failed.");
        }
    }
    switch (state) {
    case SYSTEM_FACE: return LETTER_SYSTEM_FACE;
    case LOADED: return EMBEDDED_LETTER_FACE;
    // With neither face present the original name is asked for and fontconfig picks a substitute.
    default: return LETTER_GOTHIC;
    }
}

wxMemoryDC& measuringDC()
{
    // Made on first use, because toolkit drawing objects need a running GUI. The bitmap comes
    // first so that it outlives the dc that has it selected.
    static wxBitmap bitmap(8, 8);
    static wxMemoryDC dc(bitmap);
    return dc;
}

} // namespace

// ---- face table ----

std::int16_t addMappedFont(const char* name, int family)
{
    const bool hasName = name && *name;
    const std::string key = faceKey(hasName, hasName ? name : "", family);
    if (const auto known = g_faceIds.find(key); known != g_faceIds.end())
        return std::int16_t(known->second);
    const auto take = [] {
        if (g_nextFaceId > MAX_FACE_ID)
            g_nextFaceId = 1;
        return g_nextFaceId++;
    };
    // Tries ids from the counter on, skipping those in use; coming round to the first one means
    // the table is full, and 0, the id for no face, is returned.
    const int first = take();
    int id = first;
    while (g_faces.count(id)) {
        id = take();
        if (id == first) {
            logEvent(2, "Every font face id is in use; %s not registered", name ? name : "");
            return 0;
        }
    }
    FontFaceSpec spec;
    spec.hasName = hasName;
    spec.name = hasName ? name : "";
    spec.family = family;
    g_faces.emplace(id, std::move(spec));
    g_faceIds.emplace(key, id);
    return std::int16_t(id);
}

// Null for an unknown id. The pointer stays good while other faces are added, but not once this
// face is erased.
const FontFaceSpec* getMappedFont(int faceId)
{
    const auto it = g_faces.find(faceId);
    return it == g_faces.end() ? nullptr : &it->second;
}

namespace {
// Returns whether the id was known; 0 means no face and is not counted. At a count of zero or
// below the face is erased and its id freed unless it is pinned, so a pointer from getMappedFont
// must not be used across a release.
bool changeReference(int faceId, int delta)
{
    if (faceId == 0)
        return false;
    const auto it = g_faces.find(faceId);
    if (it == g_faces.end()) {
        // Ids also arrive from the interpreter; one this terminal does not
        // know is left alone.
        logEvent(5, "Reference change %d for unknown font face %d", delta, faceId);
        return false;
    }
    it->second.refCount += delta;
    if (it->second.refCount <= 0 && !it->second.pinned)
        eraseFace(it);
    return true;
}

// Font references of the lower layers count on this face table from the
// start of the process.
[[maybe_unused]] const bool g_counterInstalled = (setFaceReferenceCounter(changeReference), true);
} // namespace

void changeFontFaceReference(int faceId, int delta) { changeReference(faceId, delta); }

// A pinned face stays at a count of zero and is removed only by clearFontFaceTable. An id not in
// the table is ignored.
void pinFontFace(int faceId)
{
    if (const auto it = g_faces.find(faceId); it != g_faces.end())
        it->second.pinned = true;
}

int fontFaceCount() { return int(g_faces.size()); }

namespace {
// Defined after the face table, so destroyed before it.
ReferencedFontID g_terminalFont;
bool g_terminalFontSet = false;
} // namespace

void clearFontFaceTable()
{
    // Goes first, while its face is still in the table, so that a reference change it causes finds
    // the entry.
    g_terminalFont = FontFlags();
    g_terminalFontSet = false;
    g_faces.clear();
    g_faceIds.clear();
    // Numbering starts afresh, so ids kept from before may come to name other faces.
    g_nextFaceId = 1;
}

// ---- font text ----

void parseFontSpec(FontFlags& out, const std::string& wholeText)
{
    // A font text is a C text on the wire: it ends at the first NUL.
    const std::string text = wholeText.substr(0, wholeText.find('\0'));
    // Later words win. "Courier New:BOLD:LIGHT:ROMAN" gives the face COURIER NEW, family
    // FAMILY_ROMAN and FONT_LIGHT alone, because LIGHT clears the weight group that BOLD set. A
    // piece that is no word is taken as the face name, and of several the last counts; nothing is
    // rejected.
    std::uint16_t flags = 0;
    int family = FAMILY_DEFAULT;
    bool familyGiven = false;
    std::string face;
    bool faceGiven = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string::npos)
            colon = text.size();
        std::string piece = text.substr(start, colon - start);
        start = colon + 1;
        std::size_t lead = 0;
        while (lead < piece.size() && (piece[lead] == ' ' || piece[lead] == '\t'))
            ++lead;
        piece.erase(0, lead);
        // The word tables are in capitals. The cast is needed because toupper is undefined for
        // negative char values, which UTF-8 bytes can be.
        for (char& c : piece)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= 32)
            piece.pop_back();
        if (piece.empty())
            continue;
        bool known = false;
        for (const FamilyWord& f : FAMILY_WORDS)
            if (piece == f.text) {
                family = f.family;
                familyGiven = known = true;
            }
        for (const Word& w : FLAG_WORDS)
            if (piece == w.text) {
                flags = std::uint16_t((flags & ~w.group) | w.bits);
                known = true;
            }
        if (!known) {
            face = piece;
            faceGiven = true;
        }
    }
    // A family word alone still gets an id, for a face without a name; flags alone get id 0 and so
    // the default face.
    out.setFaceId(faceGiven || familyGiven ? addMappedFont(face.c_str(), family) : 0);
    out.setFlags(flags);
}

std::string formatFontFaceSpec(int faceId)
{
    // ARIAL with FAMILY_SWISS reads "ARIAL:SWISS", a nameless modern face "MODERN", and an unknown
    // id gives empty text.
    const FontFaceSpec* spec = getMappedFont(faceId);
    if (!spec)
        return {};
    std::string text = spec->hasName ? spec->name : std::string();
    if (const char* word = familyWord(spec->family)) {
        if (spec->hasName)
            text += ':';
        text += word;
    }
    return text;
}

std::string formatFontText(const FontFlags& value)
{
    std::string text = formatFontFaceSpec(value.faceId());
    for (const auto& [bit, word] : TEXT_ORDER)
        if (value.flags() & bit) {
            if (!text.empty())
                text += ':';
            text += word;
        }
    return text;
}

FontFlags fontFlagsFromFont(const wxFont& font)
{
    std::uint16_t flags = FONT_MAX | FONT_NOWIDTH;
    if (font.GetUnderlined())
        flags |= FONT_UNDER;
    // Weights lighter than LIGHT count as LIGHT and heavier than BOLD as BOLD; those between set
    // neither bit.
    if (font.GetWeight() <= wxFONTWEIGHT_LIGHT)
        flags |= FONT_LIGHT;
    else if (font.GetWeight() >= wxFONTWEIGHT_BOLD)
        flags |= FONT_BOLD;
    if (font.GetStyle() == wxFONTSTYLE_ITALIC)
        flags |= FONT_ITALIC;
    else if (font.GetStyle() == wxFONTSTYLE_SLANT)
        flags |= FONT_SLANT;
    const std::string face = font.GetFaceName().ToStdString();
    return FontFlags(addMappedFont(face.c_str(), familyCode(font.GetFamily())), flags);
}

// ---- holders ----

void holdFieldsConfigFonts(const FieldsConfig& config)
{
    static std::vector<ReferencedFontID> held;
    // The new references are taken before the old ones go away at return, so a face used by both
    // configurations does not drop to zero in between and keeps its id.
    std::vector<ReferencedFontID> now;
    for (const AttributeEntry& a : config.letterAttributes)
        now.emplace_back(std::int16_t(a.fontFace), a.fontFlags);
    for (const AttributeEntry& a : config.fieldHelp)
        now.emplace_back(std::int16_t(a.fontFace), a.fontFlags);
    held.swap(now);
}

// ---- the terminal font ----

namespace {
constexpr int ENV_TERMINAL_FONT_TEXT = 13;
constexpr int ENV_TERMINAL_FONT_SPEC = 14;
} // namespace

void setTerminalFont(const wxFont& font)
{
    const FontFlags flags = fontFlagsFromFont(font);
    // Its text goes to programs, which may keep the id.
    pinFontFace(flags.faceId());
    g_terminalFont = flags;
    g_terminalFontSet = true;
}

const FontFlags& terminalFont()
{
    // Until a font is set, it is read from the main window; with no window yet the empty value is
    // returned and the next call tries again.
    if (!g_terminalFontSet)
        if (wxFrame* frame = mainTerminalWindow())
            setTerminalFont(frame->GetFont());
    return g_terminalFont;
}

std::optional<EnvValue> terminalFontEnvValue(int kind, int bufferSize)
{
    if (kind != ENV_TERMINAL_FONT_TEXT && kind != ENV_TERMINAL_FONT_SPEC)
        return std::nullopt;
    EnvValue value;
    value.text = formatFontText(terminalFont());
    // A text of exactly bufferSize bytes fits. A longer one is not cut, as a cut text could parse
    // as another font; the code is set and the text emptied.
    if (int(value.text.size()) > bufferSize) {
        value.code = ERR_ENV_VALUE_TOO_LONG;
        value.text.clear();
    }
    return value;
}

// ---- sizes and the cache ----

int controlFontHeight(int controlType, std::uint16_t flags, int cellHeight)
{
    // In a cell 24 high, type 4 has a base of 20 and type 3 one of 24: MAX gives the base, LARGE
    // 20 and 22, MEDIUM 20 for both, SMALL 14 for both (0.6 of 24, cut down). No size bit, or more
    // than one, gives -1, which the caller must handle.
    int base;
    switch (controlType) {
    case 4: case 5: case 6: case 7: case 12: case 14: base = cellHeight - 4; break;
    case 17: return -1;
    default:
        if (controlType < 3 || controlType > 20)
            return -1;
        base = cellHeight;
    }
    switch (flags & FONT_SIZE_POLICY_MASK) {
    case FONT_LARGE: return std::min(base, cellHeight - 2);
    case FONT_MEDIUM: return cellHeight - 4;
    case FONT_SMALL: return std::min(int(cellHeight * 0.6), cellHeight - 4);
    case FONT_MAX: return base;
    default: return -1;
    }
}

const wxFont* getSizedControlFont(int controlType, const FontFlags& font, int cellWidth, int cellHeight)
{
    int height = controlFontHeight(controlType, font.flags(), cellHeight);
    if (height < 0) {
        // Control types and flags come with the program's fields: one
        // without a sizing rule is sized as MAX, never fatal. Said once per
        // pair: a screen of such fields would otherwise send a line to the
        // log for every control on every request.
        static std::set<std::pair<int, unsigned>> reported;
        if (reported.insert({controlType, unsigned(font.flags())}).second)
            logEvent(2, "No font sizing for control type %d with flags 0x%04X", controlType, unsigned(font.flags()));
        // Types without a rule of their own, such as 17, fail for MAX too and take the full cell
        // height.
        height = controlFontHeight(controlType, FONT_MAX, cellHeight);
        if (height < 0)
            height = cellHeight;
    }
    // Only bits that affect the size enter the request, so fonts differing in style alone ask for
    // an equal one and are told apart by the key.
    FontCellSize request{cellWidth, height, std::uint16_t(font.flags() & SIZE_FLAG_BITS)};
    return findCachedFont(font, request);
}

// Returns a font owned by the cache, valid until its slot is reused or the cache is cleared, so a
// caller that keeps it must copy it. A hit needs the same face, style bits and request. A miss
// refits a copy of a font with the same face and style, or creates one, and replaces the least
// recently used entry.
const wxFont* findCachedFont(const FontFlags& key, const FontCellSize& request)
{
    int candidate = -1;
    for (int i = 0; i < FONT_CACHE_SLOTS; ++i) {
        auto& slot = g_cache[std::size_t(i)];
        // Filling every slot here lets the code after the loop use the last one without a null
        // check.
        if (!slot) {
            slot = std::make_unique<CacheEntry>();
            continue;
        }
        if (!slot->font || slot->key.faceId() != key.faceId() ||
            (slot->key.flags() & CACHE_STYLE_BITS) != (key.flags() & CACHE_STYLE_BITS))
            continue;
        if (slot->request == request) {
            // Moves slot i to the front and the ones before it down by one: A B C D with i = 2
            // becomes C A B D.
            std::rotate(g_cache.begin(), g_cache.begin() + i, g_cache.begin() + i + 1);
            return g_cache[0]->font.get();
        }
        candidate = i;
    }
    wxMemoryDC& dc = measuringDC();
    std::unique_ptr<wxFont> font;
    if (candidate >= 0) {
        // Copied, because the slot's own font may still be wanted at its size. Starting from it
        // skips the face lookup and its log lines.
        font = std::make_unique<wxFont>(*g_cache[std::size_t(candidate)]->font);
        fitFontToCell(dc, *font, request);
    } else {
        const FontFaceSpec* spec = getMappedFont(key.faceId());
        if (!spec && key.faceId() != 0)
            logEvent(2, "Font face %d is not registered; the default face is used", int(key.faceId()));
        const std::uint16_t f = key.flags();
        font = createFont(dc, request, spec ? spec->family : FAMILY_DEFAULT,
                          (f & FONT_ITALIC) ? FONT_CODE_ITALIC : (f & FONT_SLANT) ? FONT_CODE_SLANT : FONT_CODE_NORMAL,
                          (f & FONT_LIGHT) ? FONT_CODE_LIGHT : (f & FONT_BOLD) ? FONT_CODE_BOLD : FONT_CODE_NORMAL,
                          (f & FONT_UNDER) != 0,
                          spec ? spec->name : std::string(), -1);
    }
    ++g_cacheBuilds;
    auto& last = g_cache[FONT_CACHE_SLOTS - 1];
    last->font = std::move(font);
    last->key = FontFlags(key.faceId(), key.flags());
    last->request = request;
    std::rotate(g_cache.begin(), g_cache.end() - 1, g_cache.end());
    return g_cache[0]->font.get();
}

void clearFontCache()
{
    for (auto& slot : g_cache)
        slot.reset();
    g_cacheBuilds = 0;
}

int fontCacheBuilds() { return g_cacheBuilds; }

bool fontCacheSlot(int n, FontFlags& key, FontCellSize& request)
{
    // Slot 0 is the latest used. Empty slots and numbers out of range give false and leave both
    // outputs alone.
    if (n < 0 || n >= FONT_CACHE_SLOTS || !g_cache[std::size_t(n)] || !g_cache[std::size_t(n)]->font)
        return false;
    key = g_cache[std::size_t(n)]->key;
    request = g_cache[std::size_t(n)]->request;
    return true;
}

// ---- creation and fitting ----

std::unique_ptr<wxFont> createFont(wxDC& dc, const FontCellSize& request, int family, int style, int weight,
                                   bool underline, const std::string& faceName, int encoding)
{
    std::string face = faceName;
    if (face.empty()) {
        // The shipped faces stand for the families a terminal control uses.
        if (family == FAMILY_DEFAULT || family == FAMILY_SWISS)
            face = EMBEDDED_SANS_FACE;
        else if (family == FAMILY_MODERN)
            face = EMBEDDED_MONO_FACE;
    } else if (strcasecmp(face.c_str(), LETTER_GOTHIC) == 0) {
        face = letterGothicFace(weight == FONT_CODE_BOLD);
    }
    auto font = newFont(request.height, family, style, weight, underline, face, encoding);
    if (!face.empty()) {
        // Fontconfig substitutes for a missing face without an error, so the loss shows only as a
        // different name; the font is used all the same.
        const std::string actual = actualFontFace(face);
        if (strcasecmp(actual.c_str(), face.c_str()) != 0)
            logEvent(2, "Font %s not found, using font %s instead.", face.c_str(), actual.c_str());
    }
    fitFontToCell(dc, *font, request);
    return font;
}

bool isFixedPitchFont(wxDC& dc) { return dc.GetTextExtent("i").GetWidth() == dc.GetTextExtent("W").GetWidth(); }

void fitFontToCell(wxDC& dc, wxFont& font, const FontCellSize& request)
{
    const bool glyph = (request.flags & FONT_SIZEGLYPH) != 0;
    const bool print = (request.flags & FONT_PRINT_SIZING) != 0;
    const HeightScale scale = measureScale(dc, font);
    wxFont best = font;
    // measureScale left its own font selected, and the pitch test reads whatever the dc holds.
    dc.SetFont(font);
    const bool fixed = isFixedPitchFont(dc);
    // This toolkit cannot narrow or widen a face, so only the height is
    // searched; a fixed-pitch face is tested by its average width.
    const int requestHeight = std::clamp(request.height, 1, MAX_FONT_PIXELS);
    // Search by halving: good is a height taken to fit, starting at an untested 4, and bad one
    // taken not to. For height 16 the first try is 16 itself, which ends the search if it fits. If
    // 12 is the largest fit, the tries are 16, 10, 13, 11 and 12, and with bad at 13 the gap
    // halves to 0.
    int good = 4;
    int bad = requestHeight + 1;
    int candidate = requestHeight;
    bool fitted = false;
    int steps = 0;
    if (glyph && fixed && print) {
        // This case may exceed the asked height: the height doubles until the width no longer
        // fits, which gives the search its upper bound. From a height of 10 the first try is 22.
        // Its rounds count towards MAX_FIT_STEPS as well.
        int h = requestHeight + 1;
        do {
            h = std::min(2 * h, MAX_FONT_PIXELS);
            bad = h;
            setPixelHeight(font, h, true, scale);
            dc.SetFont(font);
        } while (dc.GetCharWidth() <= request.width && h < MAX_FONT_PIXELS && ++steps < MAX_FIT_STEPS);
        candidate = good + (bad - good) / 2;
    }
    for (; steps < MAX_FIT_STEPS; ++steps) {
        setPixelHeight(font, candidate, glyph, scale);
        dc.SetFont(font);
        if (sampleTextFits(dc, fixed, request)) {
            fitted = true;
            best = font;
            good = candidate;
        } else {
            // Until something fits, the latest try is kept, so the caller gets a reduced font even
            // when no height fits.
            if (!fitted)
                best = font;
            bad = candidate;
        }
        const int d = (bad - good) / 2;
        if (d == 0)
            break;
        candidate = good + d;
    }
    font = best;
    dc.SetFont(font);
}

// ---- shipped faces ----

bool registerEmbeddedFonts() { return registerFaces(true); }

// Lists faces by family name rather than matching, since a match would come up with a substitute
// for a missing face. An empty name is never available.
bool fontFaceAvailable(const std::string& name)
{
    if (name.empty())
        return false;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    const bool found = set && set->nfont > 0;
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

std::string actualFontFace(const std::string& name)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string actual;
    if (match) {
        FcChar8* family = nullptr;
        // A font can carry several family names, as the shipped files do, so the others are tried
        // before the face counts as substituted. On a match the caller's own spelling is returned,
        // which keeps createFont from logging; otherwise the first name is.
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
            if (i == 0)
                actual = reinterpret_cast<const char*>(family);
            if (FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(name.c_str())) == 0) {
                actual = name;
                break;
            }
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return actual;
}

} // namespace zq::client
