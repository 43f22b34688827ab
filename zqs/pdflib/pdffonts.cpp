/*
 * Turns installed font files and font bytes into cairo faces with per-byte glyph and advance
 * tables, and hands them out by number. An internal font number is resolved to a file through
 * fontconfig, opened by FreeType and cached; embedded bytes skip the search. Both ways meet in
 * adopt, which ties the FreeType face to the cairo face's lifetime, and then in setUp, which fills
 * the tables. Text measuring afterwards reads just those tables.
 */
#include "zqs/pdflib/pdffonts.h"

#include "zqs/pdflib/pdfmessages.h"
#include "zqs/shared/cp1252.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

namespace zq::pdf {

namespace {

// One FreeType library for the process: cairo may keep faces in its caches
// after the library's tables are cleared, and those faces must stay valid.
FT_Library freeType()
{
    // Runs once. A failed start leaves null for the rest of the process, and fromFile and
    // fromBytes then return null.
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0)
            l = nullptr;
        return l;
    }();
    return library;
}

// The face and the bytes it reads from live as long as cairo's font face.
struct FaceHolder {
    FT_Face face = nullptr;
    // FreeType reads a memory face from this buffer without copying it, so it must not change or
    // move while the face is open. Empty for a face opened from a file.
    std::vector<std::uint8_t> bytes;
    // The destructor body runs before the members are destroyed, so the face is closed while its
    // bytes still exist.
    ~FaceHolder()
    {
        if (face)
            FT_Done_Face(face);
    }
};

// cairo identifies user data by the key's address; its content is irrelevant.
const cairo_user_data_key_t FACE_KEY{};

void destroyHolder(void* holder) { delete static_cast<FaceHolder*>(holder); }

// Installed families that stand for the three internal kinds, best first.
constexpr const char* COURIER_FACES[] = {"Courier", "Liberation Mono", "Nimbus Mono PS", "DejaVu Sans Mono"};
constexpr const char* HELVETICA_FACES[] = {"Helvetica", "Liberation Sans", "Nimbus Sans", "DejaVu Sans"};
constexpr const char* TIMES_FACES[] = {"Times", "Liberation Serif", "Nimbus Roman", "DejaVu Serif"};
// Indexed by kind, for when no family of that kind's list is installed.
constexpr const char* GENERIC_FAMILIES[] = {"monospace", "sans-serif", "serif"};

bool familyInstalled(const char* family)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    // Listing returns just the fonts that really have this family. FcFontMatch would answer with
    // the nearest substitute and make every name look installed.
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    const bool found = set && set->nfont > 0;
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// File and face index of the installed face for internal font 0-11.
bool internalFontFile(int number, std::string& path, int& index)
{
    // Number 7, for example, gives kind 7 / 4 = 1, bold from 7 & 2 and italic from 7 & 1:
    // Helvetica bold italic. The caller must have checked the range, as kind indexes an array.
    const int kind = number / 4;
    const bool bold = (number & 2) != 0;
    const bool italic = (number & 1) != 0;
    const char* family = GENERIC_FAMILIES[kind];
    const auto pick = [&](const auto& list) {
        for (const char* f : list)
            if (familyInstalled(f)) {
                family = f;
                return;
            }
    };
    if (kind == 0)
        pick(COURIER_FACES);
    else if (kind == 1)
        pick(HELVETICA_FACES);
    else
        pick(TIMES_FACES);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to come before FcFontMatch, which expects a completed pattern. The
    // match is a nearest one, so weight, slant and scalability are wishes; setUp tests scalability
    // again.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    // The string belongs to match, so it is copied into path before match is destroyed.
    FcChar8* file = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (ok)
        path = reinterpret_cast<const char*>(file);
    // Picks the face inside a collection file; a pattern without an index means the first.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
        index = 0;
    FcPatternDestroy(match);
    return ok;
}

} // namespace

PdfFont::~PdfFont()
{
    if (m_cairoFace)
        cairo_font_face_destroy(m_cairoFace);
}

std::unique_ptr<PdfFont> PdfFont::fromFile(const std::string& path, int index)
{
    if (!freeType())
        return nullptr;
    auto holder = std::make_unique<FaceHolder>();
    if (FT_New_Face(freeType(), path.c_str(), index, &holder->face) != 0) {
        // Keeps the holder's destructor from closing a face that was never opened.
        holder->face = nullptr;
        return nullptr;
    }
    return adopt(holder.release());
}

std::unique_ptr<PdfFont> PdfFont::fromBytes(const std::uint8_t* data, std::size_t length)
{
    if (!freeType() || !data || length == 0)
        return nullptr;
    auto holder = std::make_unique<FaceHolder>();
    // Copied before opening, so the caller may free its data once the call returns.
    holder->bytes.assign(data, data + length);
    if (FT_New_Memory_Face(freeType(), holder->bytes.data(), FT_Long(holder->bytes.size()), 0, &holder->face) != 0) {
        holder->face = nullptr;
        return nullptr;
    }
    return adopt(holder.release());
}

// Takes ownership of the holder on every path. The parameter is void* because FaceHolder is known
// to this source alone.
std::unique_ptr<PdfFont> PdfFont::adopt(void* faceHolder)
{
    std::unique_ptr<FaceHolder> holder(static_cast<FaceHolder*>(faceHolder));
    std::unique_ptr<PdfFont> font(new PdfFont);
    FT_Face face = holder->face;
    // Without hinting, outlines keep the design proportions in which setUp measures the advances.
    font->m_cairoFace = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
    // From here cairo's face owns the holder; on failure the holder goes
    // after cairo's face (declared first, destroyed last).
    if (cairo_font_face_set_user_data(font->m_cairoFace, &FACE_KEY, holder.get(), destroyHolder) !=
        CAIRO_STATUS_SUCCESS) {
        font.reset();
        return nullptr;
    }
    // Released only after cairo accepted it, or it would be deleted twice. If setUp fails next,
    // destroying the font drops the cairo face, and that frees the holder.
    holder.release();
    if (!font->setUp(face))
        return nullptr;
    return font;
}

bool PdfFont::setUp(void* ftFace)
{
    FT_Face face = static_cast<FT_Face>(ftFace);
    // Bitmap-only faces have no em square, and the divisions below need a non-zero one.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0)
        return false;
    if (cairo_font_face_status(m_cairoFace) != CAIRO_STATUS_SUCCESS)
        return false;
    // Windows-1252 characters through the Unicode map when the face has one.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    const double em = face->units_per_EM;
    m_family = face->family_name ? face->family_name : "";
    m_ascent = face->ascender / em;
    // FreeType gives the descender as negative below the baseline; -(-434) / 2048 becomes about
    // 0.212.
    m_descent = -face->descender / em;
    for (int b = 0; b < 256; ++b) {
        // A character the face lacks yields glyph 0, the missing-glyph shape, and is measured with
        // that glyph's advance.
        const FT_UInt g = FT_Get_Char_Index(face, cp1252ToUnicode(std::uint8_t(b)));
        FT_Fixed advance = 0;
        // NO_SCALE returns font units, so 1229 in an em of 2048 becomes about 0.6.
        if (FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &advance) != 0)
            advance = 0;
        m_glyph[std::size_t(b)] = g;
        m_advance[std::size_t(b)] = double(advance) / em;
    }
    return true;
}

// Plain sum without kerning. The cast to an unsigned byte matters where char is signed: 0xE9 would
// otherwise index -23 instead of 233.
double PdfFont::textAdvance(const char* text, std::size_t length) const
{
    double sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += m_advance[std::uint8_t(text[i])];
    return sum;
}

std::int32_t FontTable::internalFont(std::int32_t number)
{
    if (number < 0 || number >= std::int32_t(m_internal.size()))
        return 0;
    // A reference into the cache, so the assignment below stores the handle. A failure leaves 0
    // there, and the next request tries again.
    std::int32_t& handle = m_internal[std::size_t(number)];
    if (handle == 0) {
        std::string path;
        int index = 0;
        if (!internalFontFile(number, path, index)) {
            report("No installed face for internal font %d", number);
            return 0;
        }
        handle = m_fonts.add(PdfFont::fromFile(path, index));
        if (handle == 0)
            report("Font file %s cannot be read for internal font %d", path.c_str(), number);
    }
    return handle;
}

std::int32_t FontTable::embed(const std::uint8_t* data, std::size_t length)
{
    // The same bytes given twice make two fonts with two handles.
    const std::int32_t handle = m_fonts.add(PdfFont::fromBytes(data, length));
    if (handle == 0)
        report("Font data of %zu bytes is not a usable TrueType font", length);
    return handle;
}

void FontTable::clear()
{
    m_fonts.clear();
    // Must go together with the fonts: numbering restarts at 1, so a cached handle would soon name
    // a different font.
    m_internal.fill(0);
}

} // namespace zq::pdf
