// pak_image.cpp -- locating the payload of an installer file: the last four bytes are the payload length.

#include "pak_image.h"
#include "pak_format.h"

#include <string.h>

extern "C" int pak_image_layout(FILE *f, PakImageLayout *out, const char **msg)
{
    const char *dummy;
    if (!msg)
        msg = &dummy;
    *msg = "";
    memset(out, 0, sizeof *out);
    if (fseek(f, 0, SEEK_END) != 0) {
        *msg = "the file cannot be read";
        return -1;
    }
    long len = ftell(f);
    if (len < PAK_TRAILER_SIZE) {
        *msg = "the file is too short to hold a payload length";
        return -1;
    }
    unsigned char t[PAK_TRAILER_SIZE];
    if (fseek(f, len - PAK_TRAILER_SIZE, SEEK_SET) != 0 || fread(t, 1, sizeof t, f) != sizeof t) {
        *msg = "the payload length cannot be read";
        return -1;
    }
    uint32_t p = pak_get_u32(t);
    if ((int64_t)p > (int64_t)len - PAK_TRAILER_SIZE) {
        *msg = "the payload length is larger than the file (truncated installer?)";
        return -1;
    }
    if (p > PAK_MAX_LENGTH) {
        *msg = "the payload length is 2 GiB or more";
        return -1;
    }
    out->fileLength = len;
    out->trailerOffset = len - PAK_TRAILER_SIZE;
    out->payloadLength = p;
    out->imageLength = len - PAK_TRAILER_SIZE - (int64_t)p;
    out->payloadOffset = out->imageLength;
    return 0;
}
