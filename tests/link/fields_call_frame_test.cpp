// The interpreter's FIELDS_CALL frame against the golden bytes the terminal's
// request reader is tested with: both sides agree on the argument order,
// kinds and bytes.
#include "zqs/link/stubs.h"

#include "tests/termmodel/hexfile.h"
#include "zqs/shared/records.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zq;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of argument block n of the golden frame (after its length).
Bytes argumentBytes(const Bytes& frame, int n)
{
    std::size_t p = 8 + 4;
    for (int i = 0;; ++i) {
        const std::int32_t length = std::int32_t(readBigEndian32(frame.data() + p));
        p += 4;
        const std::size_t size = length == -1 ? 4 : length == -2 ? 0 : std::size_t(length);
        if (i == n)
            return Bytes(frame.begin() + std::ptrdiff_t(p), frame.begin() + std::ptrdiff_t(p + size));
        p += size;
    }
}

} // namespace

TEST(FieldsCallFrame, MatchesTheTerminalsGoldenBytes)
{
    const auto tests = std::filesystem::path(ZQ_TEST_DATA_DIR).parent_path().parent_path();
    const Bytes golden = readHexFile(tests / "termmodel" / "data" / "fields_call.hex");
    ASSERT_EQ(golden.size(), 273u);
    const Bytes stateBytes = argumentBytes(golden, 3);
    InputState state;
    ASSERT_TRUE(decodeRecord(stateBytes.data(), std::uint32_t(stateBytes.size()), state));
    const Bytes specs = argumentBytes(golden, 4);
    const Bytes attributes = argumentBytes(golden, 5);
    const Bytes values = argumentBytes(golden, 7);

    server::FieldsArgs a;
    a.windowNumber = 0;
    a.mode = 3;
    a.option = 0;
    a.state = &state;
    a.specs = server::ByteView(specs.data(), specs.size());
    a.attributes = server::ByteView(attributes.data(), attributes.size());
    a.values = server::ByteView(values.data(), values.size());
    EXPECT_EQ(server::frameOf(server::buildInputFields(a), 230), golden);
}
