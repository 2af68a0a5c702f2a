// The certificate table that an Authenticode signature appends behind the stream: where the
// image says it is, and its WIN_CERTIFICATE header.
#pragma once

#include <stdint.h>

#include <string>

#include "image/check.h"
#include "io/file_source.h"
#include "pe/pe_image.h"

// The certificate table: WIN_CERTIFICATE entries, each a header (its length, header included,
// revision and type) and its data, starting at an offset aligned to 8.
namespace win_certificate {
const uint64_t kLength = 0;
const uint64_t kRevision = 4;
const uint64_t kType = 6;
const uint32_t kHeaderSize = 8;
const uint16_t kRevision2 = 0x0200;
const uint16_t kPkcsSignedData = 2;
const uint32_t kAlignment = 8;
}  // namespace win_certificate

// Reads what follows the stream as the certificate table the image names, recording it in
// *check. Returns "" when it is exactly that table (at most the few zero bytes that align it to 8
// in between), or when nothing follows and the image names no table; otherwise the fault, one
// line, among them a table the image names that starts before the stream ends.
std::string ReadCertificateTrailer(ByteSource* image, const PeImage& pe, PackageCheck* check);
