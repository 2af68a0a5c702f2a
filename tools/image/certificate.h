// The certificate table that an Authenticode signature appends behind the stream: where the
// image says it is, and its WIN_CERTIFICATE header.
#pragma once

#include <string>

#include "image/check.h"
#include "io/file_source.h"
#include "pe/pe_image.h"

// Reads what follows the stream as the certificate table the image names, recording it in
// *check. Returns "" when it is exactly that table (at most the few zero bytes that align it to 8
// in between), or when nothing follows and the image names no table; otherwise the fault, one
// line, among them a table the image names that starts before the stream ends.
std::string ReadCertificateTrailer(ByteSource* image, const PeImage& pe, PackageCheck* check);
