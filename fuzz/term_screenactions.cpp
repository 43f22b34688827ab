// Screen actions with positions, counts and data as the interpreter sends
// them. The input is a window (top, left, rows, columns: four bytes) and
// then records of: action index, row, column (signed bytes, -1/-2 and -1/-1
// included), value and second value (signed 16-bit), a data length byte and
// that many data bytes. Every action runs on a 24 x 80 cell model.
#include "zqs/client/dispatcher.h"
#include "zqs/windows/screenactions.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int ACTIONS[] = {17,  32,  48,  64,  112, 129, 145, 161, 177,  193,  225,  241,  257,  273,  289,
                           305, 321, 322, 323, 337, 353, 512, 528, 768,  784,  1280, 1536, 1552, 1568, 4608};

} // namespace

// The shipped faces are registered in fontconfig's process-wide
// configuration when the terminal code loads; it lives until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq::client;
    if (size < 4)
        return 0;
    zq::FieldsConfig config;
    config.unattended = 1;
    config.fields3D = 1;
    clientFieldsConfig() = config;
    screenHooks() = ScreenHooks();
    zq::AttributeEntry initial;
    initial.attribute = 0x3007;
    TextCells cells(24, 80, initial);
    cells.setSunkenFields(true);
    setScreenCells(&cells);
    clearScreenWindows();

    zq::WindowBlock block;
    block.ufnbr = 1;
    block.geometry[0] = {float(std::int8_t(data[0])), float(std::int8_t(data[1]))};
    block.geometry[1] = {float(data[2]), float(data[3])};
    block.attribute.attribute = 0x1F;
    std::size_t p = 4;
    while (p + 8 <= size) {
        ScreenActionArgs a;
        a.action = ACTIONS[data[p] % (sizeof ACTIONS / sizeof ACTIONS[0])];
        a.row = float(std::int8_t(data[p + 1]));
        a.column = float(std::int8_t(data[p + 2]));
        a.value = std::int16_t(data[p + 3] | (data[p + 4] << 8));
        a.value2 = std::int16_t(data[p + 5] | (data[p + 6] << 8));
        std::size_t n = std::min<std::size_t>(data[p + 7], size - p - 8);
        std::vector<std::uint8_t> bytes(data + p + 8, data + p + 8 + n);
        a.data = bytes.empty() ? nullptr : bytes.data();
        a.dataLength = std::uint32_t(bytes.size());
        zq::AttributeEntry entry;
        entry.attribute = 0x100u | data[p + 1];
        a.attribute = (data[p] & 0x80) ? nullptr : &entry;
        a.clickCode = a.value;
        std::string read;
        a.cellsRead = &read;
        zq::WindowBlock copy = block;
        screenCallRequest((data[p] & 0x40) ? nullptr : &copy, a);
        if (a.action != 1552)
            block = copy;
        p += 8 + n;
    }
    setScreenCells(nullptr);
    clearScreenWindows();
    return 0;
}
