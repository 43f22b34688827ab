// Arbitrary zarovaro.dat contents left by other processes: the assignment,
// the sweep, the listing and the user slots must cope with any header,
// marks and slot bytes (short files, foreign versions, missing NULs).
// The first input byte picks the lock region another "process" (a second
// handle of this one) holds, so the file is read instead of being reset.
#include "scratch_folder.h"
#include "zqs/files/zarovaro.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string& root()
{
    static std::string r;
    if (r.empty()) {
        r = fuzzscratch::folder("zqfuzzwsid");
        zq::resetDriveTable();
        zq::applyDriveStatement("C:", r.c_str(), nullptr, "\\");
        zq::setLockOffsetMode(2);
        zq::setZarovaroPath("C:\\");
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string dir = root();
    if (size == 0 || size > zq::ZAROVARO_FILE_LENGTH + 1)
        return 0;
    const std::string path = dir + "/zarovaro.dat";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    zq::ZarovaroHeader header;
    zq::parseZarovaroHeader(data + 1, static_cast<int>(size - 1), header);

    // Another user alive in one region keeps the file from being rewritten.
    int other = zq::openFile(path.c_str(), 2, zq::OFW_EXISTING);
    if (other < 0)
        std::abort();
    int region = data[0] % zq::QVS_NUMOFREGIONS;
    std::int64_t held = zq::QVS_LOCK_BASE + zq::QVS_REGION_SPAN * region + 9 * 500 + 1;
    if (zq::lockFile(other, 0, held, 1, 1, 1) != 0)
        std::abort();

    std::string message;
    int r = zq::assignWSID(message, 1, 1, 0, 0);
    if (r == 0) {
        if (zq::currentWsid() < 0 || zq::currentWsid() > 999 || zq::currentLockRegion() != region)
            std::abort();
        std::vector<zq::ZarovaroUserInfo> list;
        zq::listNetworkUsers(list);
        for (const auto& u : list)
            if (u.wsid < 0 || u.wsid > 999 || u.name[63] != 0)
                std::abort();
        char slot[zq::ZAROVARO_SLOT_LENGTH];
        if (zq::readWsidUserName(zq::currentWsid(), slot) == 0 && slot[63] != 0)
            std::abort();
    } else if (message.empty()) {
        std::abort(); // every failure explains itself
    }
    zq::releaseWsid();
    zq::closeFile(other);
    return 0;
}
