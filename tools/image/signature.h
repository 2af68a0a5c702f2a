// The Authenticode signature in a package image's certificate table: its PKCS#7 signed data
// parsed and checked with OpenSSL, against the image's own digest, which this module computes.
#pragma once

#include <stdint.h>

#include <string>

#include "io/file_source.h"
#include "pe/pe_image.h"

// The largest certificate table the check reads: a signature with a chain of certificates and a
// countersignature takes some tens of KiB, and the table is read whole.
const uint32_t kCertificateTableLimit = 1u << 20;

// What the check of a signature found.
struct SignatureCheck {
    std::string fault;       // what does not hold, one line; empty when the signature holds
    std::string subject;     // the signer certificate's subject (RFC 2253), once it is known
    std::string digestName;  // the digest the signature covers ("SHA256"), once it is known
};

// Checks the signature in the certificate table of `image` (offset and size as `pe` names them,
// already found to be what follows the stream): a single WIN_CERTIFICATE entry of PKCS#7 signed
// data that OpenSSL parses, whose content is the indirect data of an Authenticode signature; its
// digest equals the image's Authenticode digest (the image without its PE checksum field, the
// certificate table's directory entry and the table itself); the signer's signature over its
// signed attributes (and their message digest over the content) verifies with the certificate
// the signer names. When `caFile` is not empty, the signer's certificate must also chain to a
// certificate of that PEM file, at the present time. Returns what it found; `fault` is empty
// only when all of that holds.
SignatureCheck CheckSignature(ByteSource* image, const PeImage& pe, const std::string& caFile);
