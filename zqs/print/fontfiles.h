// The font file behind an installed face, for embedding in PDF documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::client {

// The bytes of the file fontconfig gives for the face in that style; empty
// when there is none or it is not a scalable font file of sane size.
std::vector<std::uint8_t> fontFileData(const std::string& face, bool bold, bool italic);

// The line height of the face (ascent plus descent) in ems: the toolkit
// sizes fonts by their line height, print sizes are character heights.
// 1 when the face's file cannot be read.
float fontLineHeightPerEm(const std::string& face, bool bold, bool italic);

} // namespace zq::client
