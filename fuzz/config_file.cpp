// Whole configuration files: the start-up reader over arbitrary bytes, then
// every line again as a statement typed at the CONFIG command. Nothing may
// crash or hang. Directives that would write files or change the process
// environment (LOGGING, SETENV) are defused before the text is read.
#include "scratch_folder.h"
#include "zqs/link/stubs.h"
#include "zqs/server/configreader.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/subst.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string g_dir;

void setUp()
{
    if (!g_dir.empty())
        return;
    g_dir = fuzzscratch::folder("zqfuzzconfig");
    zq::setVersionMatched(true);
    // Fatal errors (OPTION 61 without DRIVE) only log here.
    zq::setFatalSuppressLevel(1);
}

void defuse(std::string& text, const char* word)
{
    std::size_t n = std::strlen(word);
    for (std::size_t i = 0; i + n <= text.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < n && match; ++k)
            match = std::toupper(static_cast<unsigned char>(text[i + k])) == word[k];
        if (match)
            text[i] = '~';
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUp();
    if (size > 64 * 1024)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* word : {"LOG", "SET"})
        defuse(text, word);

    std::string path = g_dir + "/zqconfig.sys";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    zq::resetConfigSettings();
    zq::resetDriveTable();
    zq::setNoAutomaticDrives(false);
    zq::substitutionTable().clear();
    zq::server::fieldsConfig() = zq::FieldsConfig();
    zq::resetFieldsConfigDefaults(zq::server::fieldsConfig());

    zq::ConfigWorkRecord work;
    zq::readConfigFile((":" + path).c_str(), &work);

    std::size_t start = 0;
    int lines = 0;
    while (start < text.size() && lines++ < 200) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        line = line.c_str();
        zq::processConfigStatement(line.c_str());
        zq::maskSecrets(line);
        std::string bytes;
        zq::parseEscapeText(line, true, 255, bytes);
        start = end + 1;
    }
    return 0;
}
