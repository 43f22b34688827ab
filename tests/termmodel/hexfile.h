// Reads a golden byte file: hexadecimal byte pairs separated by blanks, lines
// starting with "#" are comments. Shared by the terminal's and the
// interpreter's tests of one wire form.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> readHexFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string pair;
        while (words >> pair)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return bytes;
}
