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

namespace {

// A small PE image written field by field (offsets from the PE/COFF layout, not from our header): MZ header with
// e_lfanew 0x40, "PE\0\0", COFF header, optional header with dirCount data directories, one section whose raw
// data (0x200 bytes of 0xCC, the last 16 of them zero as section padding often is) ends the image at 0x400.
struct PeImage {
    bool plus = false;           // PE32+ instead of PE32
    uint32_t dirCount = 16;
    uint16_t sections = 1;
    std::string bytes;

    static const size_t kPe = 0x40, kOpt = kPe + 24, kImageEnd = 0x400;
    size_t DirsAt() const { return kOpt + (plus ? 112 : 96); }
    size_t SecurityEntry() const { return DirsAt() + 4 * 8; }
    size_t ChecksumAt() const { return kOpt + 64; }

    std::string Make()
    {
        std::string b(kImageEnd, '\0');
        b[0] = 'M';
        b[1] = 'Z';
        b = PutU32(b, 0x3c, kPe);
        b.replace(kPe, 4, std::string("PE\0\0", 4));
        uint16_t optSize = (uint16_t)((plus ? 112 : 96) + 16 * 8);
        b[kPe + 6] = (char)sections;
        b[kPe + 7] = (char)(sections >> 8);
        b[kPe + 20] = (char)optSize;
        b[kOpt] = 0x0b;
        b[kOpt + 1] = plus ? 0x02 : 0x01;
        b = PutU32(b, kOpt + 60, 0x200);                     // SizeOfHeaders
        b = PutU32(b, kOpt + (plus ? 108 : 92), dirCount);   // NumberOfRvaAndSizes
        size_t sec = kOpt + optSize;
        b = PutU32(b, sec + 16, 0x200);                      // SizeOfRawData
        b = PutU32(b, sec + 20, 0x200);                      // PointerToRawData
        for (size_t i = 0x200; i < kImageEnd - 16; i++)
            b[i] = (char)0xcc;
        return b;
    }
};

// Signs file as a signing tool does: pads it with zero bytes to a multiple of 8, appends a certificate table of
// tableSize bytes, and records it in the security directory entry at entry; also changes the CheckSum.
std::string Sign(std::string file, const PeImage &pe, uint32_t tableSize = 24)
{
    file.append((8 - file.size() % 8) % 8, '\0');
    uint32_t table = (uint32_t)file.size();
    file.append(tableSize, '\xab');
    file = PutU32(file, pe.SecurityEntry(), table);
    file = PutU32(file, pe.SecurityEntry() + 4, tableSize);
    return PutU32(file, pe.ChecksumAt(), 0x12345678);
}

// Returns pak_image_layout's result for the bytes of file; *msg receives its message.
int LayoutOf(const std::string &file, PakImageLayout *layout, std::string *msg)
{
    TempDir dir;
    WriteFile(dir / "install.exe", file);
    FILE *f = fopen((dir / "install.exe").c_str(), "rb");
    if (!f)
        return -2;
    const char *m = "";
    int r = pak_image_layout(f, layout, &m);
    fclose(f);
    *msg = m;
    return r;
}

TEST(PakImage, SignedInstallerIsReadBeforeItsCertificateTable)
{
    // Payloads of 0 to 8 bytes put the trailer's end at every distance from the next multiple of 8, so every
    // amount of padding from 0 to 7 occurs; the small lengths have zero high bytes that a scan back over zeros
    // would take for padding.
    for (bool plus : {false, true}) {
        for (uint32_t p = 0; p <= 8; p++) {
            SCOPED_TRACE(std::string(plus ? "PE32+" : "PE32") + ", payload " + std::to_string(p));
            PeImage pe;
            pe.plus = plus;
            std::string image = pe.Make();
            std::string unsignedFile = image + std::string(p, '\x1f') + Trailer(p);
            std::string signedFile = Sign(unsignedFile, pe);
            for (const std::string *file : {&unsignedFile, &signedFile}) {
                PakImageLayout layout;
                std::string msg;
                ASSERT_EQ(LayoutOf(*file, &layout, &msg), 0) << msg;
                EXPECT_EQ(layout.fileLength, (int64_t)file->size());
                EXPECT_EQ(layout.imageLength, (int64_t)PeImage::kImageEnd);
                EXPECT_EQ(layout.payloadOffset, (int64_t)PeImage::kImageEnd);
                EXPECT_EQ(layout.payloadLength, p);
                EXPECT_EQ(layout.trailerOffset, (int64_t)(PeImage::kImageEnd + p));
                bool isSigned = file == &signedFile;
                EXPECT_EQ(layout.certOffset, isSigned ? (int64_t)((unsignedFile.size() + 7) / 8 * 8) : 0);
                EXPECT_EQ(layout.securityEntry, isSigned ? (int64_t)pe.SecurityEntry() : 0);
                EXPECT_EQ(layout.checksumOffset, isSigned ? (int64_t)pe.ChecksumAt() : 0);
            }
        }
    }
}

// A signed file whose e_lfanew points into its payload, where a copy of the PE headers says that the sections
// end at 0x400: the headers an unsigning copy would patch lie outside the image.
std::string MovedHeaders()
{
    PeImage pe;
    std::string image = pe.Make();
    std::string payload = image.substr(PeImage::kPe, PeImage::kImageEnd - PeImage::kPe);
    std::string file = PutU32(image, 0x3c, PeImage::kImageEnd) + payload + Trailer((uint32_t)payload.size());
    size_t table = (file.size() + 7) / 8 * 8;
    file.append(table - file.size(), '\0');
    file += std::string(16, '\xab');
    file = PutU32(file, PeImage::kImageEnd + pe.SecurityEntry() - PeImage::kPe, (uint32_t)table);
    return PutU32(file, PeImage::kImageEnd + pe.SecurityEntry() - PeImage::kPe + 4, 16);
}

TEST(PakImage, DamagedSignedFilesAreRefused)
{
    PeImage pe;
    std::string image = pe.Make();
    std::string unsignedFile = image + "PAYLOAD" + Trailer(7);  // ends 3 bytes after a multiple of 8: 5 padding bytes
    std::string good = Sign(unsignedFile, pe);
    size_t table = (unsignedFile.size() + 7) / 8 * 8;
    PeImage many;
    many.sections = 0xffff;
    struct Case {
        const char *label;
        std::string file;
        const char *says;
    } cases[] = {
        {"bytes appended behind the certificate table", good + "MORE", "does not end the file"},
        {"a certificate table reaching past the file's end", PutU32(good, pe.SecurityEntry() + 4, 1000),
         "does not end the file"},
        {"a certificate table inside the image",
         PutU32(PutU32(good, pe.SecurityEntry(), 0x100), pe.SecurityEntry() + 4, (uint32_t)good.size() - 0x100),
         "overlaps"},
        {"a non-zero byte in the padding", PutU32(good, table - 4, 0x01000000), "no payload length"},
        {"a trailer that does not fit the image", PutU32(good, PeImage::kImageEnd + 7, 6), "no payload length"},
        {"a section table outside the file", Sign(many.Make() + Trailer(0), many), "section table"},
        {"PE headers that lie behind the image", MovedHeaders(), "outside its sections"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PakImageLayout layout;
        std::string msg;
        EXPECT_EQ(LayoutOf(c.file, &layout, &msg), -1);
        EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
    }
}

TEST(PakImage, FilesThatNameNoCertificateTableAreReadFromTheirEnd)
{
    // No security directory (only four data directories), a PE header that e_lfanew misses, and a security
    // directory of size 0 with an offset: all unsigned, so the last four bytes are the trailer.
    PeImage four;
    four.dirCount = 4;
    std::string shortDirs = PutU32(four.Make(), four.SecurityEntry() + 4, 16);
    PeImage pe;
    std::string zeroSize = PutU32(pe.Make(), pe.SecurityEntry(), 0x400);
    std::string missed = PutU32(pe.Make(), 0x3c, 0x7ffffff0);
    for (const std::string &image : {shortDirs, zeroSize, missed}) {
        PakImageLayout layout;
        std::string msg;
        ASSERT_EQ(LayoutOf(image + "PAY" + Trailer(3), &layout, &msg), 0) << msg;
        EXPECT_EQ(layout.imageLength, (int64_t)PeImage::kImageEnd);
        EXPECT_EQ(layout.payloadLength, 3u);
        EXPECT_EQ(layout.securityEntry, 0);
    }
}

TEST(PakImage, UnsigningRestoresTheImageAndItsChecksum)
{
    // The signed image read in odd-sized pieces, unsigned piece by piece, gives the unsigned image back except
    // for the CheckSum, which the checksum of the pieces restores. The reference sum is computed here the slow
    // way: 16-bit words, end-around carry, plus the length.
    PeImage pe;
    std::string image = PutU32(pe.Make(), pe.ChecksumAt(), 0);
    std::string signedFile = Sign(image + "PAYLOAD" + Trailer(7), pe);
    PakImageLayout layout;
    std::string msg;
    ASSERT_EQ(LayoutOf(signedFile, &layout, &msg), 0) << msg;
    std::string copy = signedFile.substr(0, (size_t)layout.imageLength);
    uint32_t sum = 0;
    for (size_t at = 0; at < copy.size(); at += 126) {
        size_t n = std::min<size_t>(126, copy.size() - at);
        pak_image_unsign((unsigned char *)&copy[at], n, (int64_t)at, &layout);
        sum = pak_pe_checksum_add(sum, (const unsigned char *)&copy[at], n);
    }
    EXPECT_EQ(copy, image);
    uint64_t ref = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        ref += (unsigned char)image[i] | ((unsigned char)image[i + 1] << 8);
        ref = (ref & 0xffff) + (ref >> 16);
    }
    EXPECT_EQ(pak_pe_checksum_finish(sum, (int64_t)image.size()), (uint32_t)(ref + image.size()));
}

}  // namespace
