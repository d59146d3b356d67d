// fuzz_image.cpp -- locating the payload of an installer file (signed or not) from its trailer and PE headers,
// on arbitrary file contents. When a layout is accepted its parts must add up to the file: the payload and the
// trailer lie inside it, the trailer holds the payload length, and in a signed file only zero padding lies
// between the trailer and the certificate table, and the fields an unsigning copy clears lie inside the image.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pak_format.h"
#include "pak_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    int64_t imageEnd = 0;
    int signedFile = pak_pe_info(f, &imageEnd);
    PakImageLayout l;
    const char *msg = nullptr;
    int rc = pak_image_layout(f, &l, &msg);
    fclose(f);
    if (signedFile < -1 || signedFile > 1 || imageEnd < 0)
        __builtin_trap();
    if (rc != 0) {
        if (!msg || !msg[0])
            __builtin_trap();  // a refusal always says why
        return 0;
    }
    int64_t n = (int64_t)size;
    if (l.fileLength != n || l.imageLength < 0 || l.payloadOffset != l.imageLength ||
        l.imageLength + (int64_t)l.payloadLength != l.trailerOffset || l.trailerOffset + PAK_TRAILER_SIZE > n ||
        l.payloadLength > (uint32_t)PAK_MAX_LENGTH || pak_get_u32(data + l.trailerOffset) != l.payloadLength)
        __builtin_trap();
    if (l.certOffset == 0) {
        if (l.trailerOffset != n - PAK_TRAILER_SIZE || l.securityEntry || l.checksumOffset)
            __builtin_trap();
    } else {
        if (l.certOffset < l.trailerOffset + PAK_TRAILER_SIZE || l.certOffset > n ||
            l.securityEntry + PAK_PE_DIR_SIZE > l.imageLength || l.checksumOffset + 4 > l.imageLength ||
            l.securityEntry < 0 || l.checksumOffset < 0)
            __builtin_trap();
        for (int64_t i = l.trailerOffset + PAK_TRAILER_SIZE; i < l.certOffset; i++)
            if (data[i] != 0)
                __builtin_trap();
    }
    // The uninstaller copy's image, unsigned piece by piece as the installation run copies it.
    if (l.imageLength > 0 && l.imageLength <= n) {
        unsigned char *copy = (unsigned char *)malloc((size_t)l.imageLength);
        if (copy) {
            memcpy(copy, data, (size_t)l.imageLength);
            for (int64_t at = 0; at < l.imageLength; at += 7) {
                size_t piece = (size_t)(l.imageLength - at < 7 ? l.imageLength - at : 7);
                pak_image_unsign(copy + at, piece, at, &l);
            }
            uint32_t sum = pak_pe_checksum_add(0, copy, (size_t)l.imageLength);
            (void)pak_pe_checksum_finish(sum, l.imageLength);
            free(copy);
        }
    }
    return 0;
}
