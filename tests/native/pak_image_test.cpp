// pak_image_test.cpp -- finding the payload of an installer from its last four bytes.

#include "pak_fixture.h"
#include "pak_format.h"
#include "pak_image.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Layout {
    const char *label;
    std::string file;
    int result;
    int64_t image;      // expected image length when the layout is sound
    uint32_t payload;   // expected payload length
};

std::string Trailer(uint32_t p)
{
    return PutU32(std::string(4, '\0'), 0, p);
}

TEST(PakImage, PayloadIsLocatedFromTheEnd)
{
    const Layout cases[] = {
        {"installer", "MZimage" + std::string("PAYLOAD") + Trailer(7), 0, 7, 7},
        {"uninstaller: zero trailer, whatever lies before it", "MZimage\x1f\x8bjunk" + Trailer(0), 0, 13, 0},
        {"payload that is the whole file before the trailer", "PAYLOAD" + Trailer(7), 0, 0, 7},
        {"payload longer than the file", "MZimage" + Trailer(8), -1, 0, 0},
        {"payload length with the top bit set", "MZ" + Trailer(0x80000000u), -1, 0, 0},
        {"shorter than a trailer", "MZ\x01", -1, 0, 0},
        {"empty", "", -1, 0, 0},
    };
    for (const Layout &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFile(dir / "install.exe", c.file);
        FILE *f = fopen((dir / "install.exe").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        PakImageLayout layout;
        const char *msg = NULL;
        EXPECT_EQ(pak_image_layout(f, &layout, &msg), c.result);
        fclose(f);
        ASSERT_NE(msg, nullptr);
        if (c.result != 0) {
            EXPECT_STRNE(msg, "");
            continue;
        }
        EXPECT_EQ(layout.fileLength, (int64_t)c.file.size());
        EXPECT_EQ(layout.imageLength, c.image);
        EXPECT_EQ(layout.payloadOffset, c.image);
        EXPECT_EQ(layout.payloadLength, c.payload);
        EXPECT_EQ(layout.trailerOffset, (int64_t)c.file.size() - PAK_TRAILER_SIZE);
    }
}

}  // namespace

namespace {

TEST(PakImage, PayloadOf2GiBOrMoreIsRefused)
{
    // A sparse file a little over 2 GiB whose trailer claims a payload of exactly 2^31 bytes.
    TempDir dir;
    std::string path = dir / "big.exe";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const long long length = (1LL << 31) + 16;
    ASSERT_EQ(fseeko(f, (off_t)(length - PAK_TRAILER_SIZE), SEEK_SET), 0);
    std::string t = Trailer(0x80000000u);
    ASSERT_EQ(fwrite(t.data(), 1, 4, f), 4u);
    fclose(f);
    f = fopen(path.c_str(), "rb");
    PakImageLayout layout;
    const char *msg = "";
    EXPECT_EQ(pak_image_layout(f, &layout, &msg), -1);
    EXPECT_NE(strstr(msg, "2 GiB"), nullptr) << msg;
    fclose(f);
}

}  // namespace
