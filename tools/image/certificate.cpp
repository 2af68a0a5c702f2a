/*
 * Decides whether the bytes behind the stream are nothing but a short run of zeros and the
 * certificate table the image names. Offsets are compared first and bytes are read only once they
 * fit, so each read relies on the tests before it. The first mismatch returns as text, and the
 * certificate fields of the check are filled only after the last test. The caller must have set
 * streamEnd beforehand.
 */
#include "image/certificate.h"

#include <stdio.h>

#include "pe/byte_view.h"

std::string ReadCertificateTrailer(ByteSource* image, const PeImage& pe, PackageCheck* check) {
    uint64_t streamEnd = check->streamEnd;
    char text[300];
    // A signature's digest leaves out the certificate table, so a table that starts before the
    // stream ends would leave bytes of the image unsigned.
    if (pe.securitySize != 0 && pe.securityOffset < streamEnd) {
        snprintf(text, sizeof text,
                 "the certificate table the image names (offset %u, %u bytes) starts before the "
                 "stream ends at byte %llu, so a signature would not cover the bytes it spans",
                 pe.securityOffset, pe.securitySize, static_cast<unsigned long long>(streamEnd));
        return text;
    }
    if (streamEnd == image->Size()) return "";
    snprintf(text, sizeof text, "%llu bytes follow the stream (from offset %llu)",
             static_cast<unsigned long long>(image->Size() - streamEnd),
             static_cast<unsigned long long>(streamEnd));
    // The count of trailing bytes opens the later messages; with no table named, it is the whole
    // fault.
    std::string why = text;
    if (pe.securitySize == 0) return why;
    // Added in 64 bits, since two 32-bit values can wrap: 0xFFFFFFF8 + 16 would give 8.
    uint64_t certificateEnd = uint64_t{pe.securityOffset} + pe.securitySize;
    // The table must end exactly at the end of the file. The offset is compared before the
    // unsigned subtraction, which could otherwise wrap. For a stream ending at 1003, offset 1008
    // leaves a gap of 5 and passes, while 1011 leaves 8 and is refused.
    if (pe.securityOffset < streamEnd || certificateEnd != image->Size() ||
        pe.securityOffset - streamEnd >= win_certificate::kAlignment) {
        snprintf(text, sizeof text,
                 "; the certificate table the image names (offset %u, %u bytes) is not what "
                 "follows",
                 pe.securityOffset, pe.securitySize);
        return why + text;
    }
    uint8_t gap[win_certificate::kAlignment] = {};
    // At most 7 after the test above, so it fits the buffer.
    size_t gapSize = static_cast<size_t>(pe.securityOffset - streamEnd);
    if (!image->ReadAt(streamEnd, gap, gapSize, &why)) return why;
    if (!AllZero(ByteView{gap, gapSize}))
        return why + "; the bytes before the certificate table are not zero";
    // The table ends where the file does, so reading a header from a shorter one would run past
    // the end.
    if (pe.securitySize < win_certificate::kHeaderSize) {
        return why + "; the certificate table is shorter than its 8-byte header";
    }
    uint8_t header[win_certificate::kHeaderSize];
    if (!image->ReadAt(pe.securityOffset, header, sizeof header, &why)) return why;
    check->signed_ = true;
    check->certificateOffset = pe.securityOffset;
    check->certificateSize = pe.securitySize;
    const ByteView fields = {header, sizeof header};
    // Revision and type are recorded as found; no value is refused here.
    Read16(fields, win_certificate::kRevision, &check->certificateRevision);
    Read16(fields, win_certificate::kType, &check->certificateType);
    return "";
}
