// REMAPKEY texts and font specifications come from programs through the
// interpreter. Each input is split at newlines into texts applied in turn;
// after each, every remapped key is delivered once through the queue.
#include "zqs/client/fontregistry.h"
#include "zqs/termmodel/keyqueue.h"

#include <cstdint>
#include <string>

// The shipped faces are registered in fontconfig's process-wide
// configuration when the terminal code loads; it lives until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq::client;
    keyQueueHooks() = KeyQueueHooks{};
    resetKeyLayer();
    clearFontFaceTable();
    std::string all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string text = all.substr(start, end - start);
        defineKeyRemap(text.c_str());
        FontFlags font;
        parseFontSpec(font, text);
        const KeyTable& table = keyRemapTable();
        for (int i = 0; i < table.count(); ++i) {
            enqueueKeyCode(table.entries[std::size_t(i)].key);
            for (int guard = 0; guard < 1000 && readKeyboardInput(true) != -1; ++guard) {
            }
        }
        start = end + 1;
    }
    resetKeyLayer();
    return 0;
}
