/*
 * Turns a face name and style into a font file through fontconfig, then either reads that file
 * whole or measures it with FreeType. fontFile does the lookup for both, and an empty path is its
 * sign for no file. Failures come back as empty bytes or a ratio of 1. Ratios are kept for the
 * life of the process, the fallback 1 included, so a face is measured once.
 */
#include "zqs/print/fontfiles.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

namespace zq::client {

namespace {
// Larger files are not embedded (bytes).
constexpr std::streamoff MAX_FONT_FILE = 64 << 20;
} // namespace

bool fontFile(const std::string& face, bool bold, bool italic, std::string& path, int& index);

// File and face index fontconfig gives for the face in that style.
bool fontFile(const std::string& face, bool bold, bool italic, std::string& path, int& index)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch needs both substitutions first: they apply the configured rules and fill in what
    // the pattern leaves open. It looks for the nearest face, so a name that is not installed can
    // still give a file.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    path.clear();
    index = 0;
    if (match) {
        FcChar8* file = nullptr;
        // The string belongs to match, so it is copied before match is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
            path = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        FcPatternDestroy(match);
    }
    return !path.empty();
}

std::vector<std::uint8_t> fontFileData(const std::string& face, bool bold, bool italic)
{
    std::string path;
    int index = 0;
    fontFile(face, bold, italic, path, index);
    std::vector<std::uint8_t> bytes;
    // Opened at its end, so that tellg gives the size; the seek below goes back to the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (path.empty() || !in)
        return bytes;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > MAX_FONT_FILE)
        return bytes;
    bytes.resize(std::size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        bytes.clear();
    return bytes;
}

float fontLineHeightPerEm(const std::string& face, bool bold, bool italic)
{
    static std::map<std::tuple<std::string, bool, bool>, float> known;
    const auto key = std::make_tuple(face, bold, italic);
    if (auto it = known.find(key); it != known.end())
        return it->second;
    float ratio = 1;
    std::string path;
    int index = 0;
    FT_Library library = nullptr;
    if (fontFile(face, bold, italic, path, index) && FT_Init_FreeType(&library) == 0) {
        FT_Face ftFace = nullptr;
        if (FT_New_Face(library, path.c_str(), index, &ftFace) == 0) {
            // The descender is normally negative, so subtracting it adds its depth: 1900 and -500
            // at 2048 units per em give 2400 / 2048, about 1.17.
            if (FT_IS_SCALABLE(ftFace) && ftFace->units_per_EM > 0)
                ratio = float(ftFace->ascender - ftFace->descender) / float(ftFace->units_per_EM);
            FT_Done_Face(ftFace);
        }
        FT_Done_FreeType(library);
    }
    // Faces of odd metrics are taken as they come.
    if (!(ratio >= 0.5f && ratio <= 3.0f))
        ratio = 1;
    known.emplace(key, ratio);
    return ratio;
}

} // namespace zq::client
