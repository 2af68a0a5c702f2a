/*
 * Checks the Authenticode signature of a PE image. CheckSignature runs the steps in order and
 * returns at the first fault, put into words. ParseEntry turns the certificate table into a PKCS#7
 * object, ReadIndirectData takes the signed digest and its algorithm from it, and HashImage
 * computes the image's own digest by that algorithm for comparison. VerifySigner then checks the
 * signature over that content, and CheckChain, when a file of certificates is given, where the
 * signer's certificate leads. The content passed from ReadIndirectData to VerifySigner points into
 * the PKCS#7 object, which has to outlive both.
 */
#include "image/signature.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "image/certificate.h"
#include "image/digests.h"
#include "io/number_text.h"
#include "pe/byte_view.h"

namespace {

// The content type of Authenticode's signed data: the digest of the image, and what it is of.
const char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
// The indirect data is a sequence of what is signed and the digest of it (a DigestInfo).
const int kIndirectDataFields = 2;
// Counted from 0; of the field before it, what is signed, nothing but its presence is checked.
const int kIndirectDataDigestInfo = 1;

// The image is hashed in pieces of this size, so memory does not grow with the image.
const size_t kPieceSize = 256 * 1024;

// Makes a deleter type of an OpenSSL free function, so that the handles below are released on
// whichever path a function returns.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const {
        Free(object);
    }
};
typedef std::unique_ptr<PKCS7, Freer<PKCS7, PKCS7_free>> Pkcs7;
typedef std::unique_ptr<X509_SIG, Freer<X509_SIG, X509_SIG_free>> DigestInfo;
typedef std::unique_ptr<BIO, Freer<BIO, BIO_free_all>> Bio;
typedef std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>> DigestContext;
typedef std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>> Store;
typedef std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>> StoreContext;
typedef std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT, ASN1_OBJECT_free>> Object;

// Frees the elements along with the stack. The call takes the elements' free function as a second
// argument, which Freer cannot pass, hence this wrapper.
void FreeSequence(STACK_OF(ASN1_TYPE) * sequence) {
    sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free);
}
typedef std::unique_ptr<STACK_OF(ASN1_TYPE), Freer<STACK_OF(ASN1_TYPE), FreeSequence>> Sequence;

// The reason OpenSSL gave for its latest failure, and its queue of errors emptied.
std::string OpenSslReason() {
    (void)OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The error is looked up before the queue is emptied, and the queue is emptied so that old
    // errors do not turn up as the reason for a later failure.
    unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return std::string("OpenSSL: ") + (reason != nullptr ? reason : "no reason given");
}

// Hashes `image` up to `end` with `md`, leaving out the PE checksum field and the certificate
// table's directory entry, into *hex. Returns false with *error set when it cannot be read.
bool HashImage(ByteSource* image, const PeImage& pe, uint64_t end, const EVP_MD* md,
               std::string* hex, std::string* error) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        *error = "cannot start the digest (" + OpenSslReason() + ")";
        return false;
    }
    struct Gap {
        uint64_t offset, size;
    } gaps[] = {{pe.checksumField, PeImage::kChecksumFieldSize},
                {pe.securityEntry, PeImage::kSecurityEntrySize}};
    // Hashing moves forward through the image, so the gaps have to come in order of offset. With
    // gaps of 4 bytes at 216 and 8 bytes at 280, the bytes 0 to 215, 220 to 279 and 288 to `end` -
    // 1 are hashed.
    std::sort(std::begin(gaps), std::end(gaps),
              [](const Gap& a, const Gap& b) { return a.offset < b.offset; });
    std::vector<uint8_t> piece(kPieceSize);
    uint64_t at = 0;
    // Hashes from `at` up to `to` and leaves `at` there; does nothing when `at` has already
    // reached it. After a failed read *error holds what ReadAt set.
    auto hashTo = [&](uint64_t to) {
        while (at < to) {
            size_t length = static_cast<size_t>(std::min<uint64_t>(piece.size(), to - at));
            if (!image->ReadAt(at, piece.data(), length, error)) return false;
            (void)EVP_DigestUpdate(context.get(), piece.data(), length);
            at += length;
        }
        return true;
    };
    for (const Gap& gap : gaps) {
        if (!hashTo(std::min(gap.offset, end))) return false;
        // The inner limit keeps a gap that runs past `end` from carrying `at` beyond it; the outer
        // one keeps `at` from going back when the gaps overlap.
        at = std::max(at, std::min(gap.offset + gap.size, end));
    }
    if (!hashTo(end)) return false;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    (void)EVP_DigestFinal_ex(context.get(), digest, &size);
    *hex = HexText(digest, size);
    return true;
}

// Reads the one WIN_CERTIFICATE entry of the certificate table `table` and parses its data as
// PKCS#7 into *pkcs7. Returns "" or the fault.
std::string ParseEntry(const std::vector<uint8_t>& table, Pkcs7* pkcs7) {
    const ByteView view = {table.data(), table.size()};
    uint32_t length = 0;
    uint16_t revision = 0, type = 0;
    if (!Read32(view, win_certificate::kLength, &length) ||
        !Read16(view, win_certificate::kRevision, &revision) ||
        !Read16(view, win_certificate::kType, &type)) {
        return "its certificate table is shorter than an entry's header";
    }
    char text[200];
    if (revision != win_certificate::kRevision2 || type != win_certificate::kPkcsSignedData) {
        snprintf(text, sizeof text,
                 "its certificate table holds no PKCS#7 signed data (revision 0x%04x, type %u; "
                 "expected 0x0200, 2)",
                 revision, type);
        return text;
    }
    // Both bounds matter below: a length under the header's size would wrap in the subtraction for
    // dataSize, and one over the table's size would let the parser read past the buffer.
    if (length < win_certificate::kHeaderSize || length > table.size()) {
        snprintf(text, sizeof text,
                 "its certificate table's entry claims %u bytes, and the table holds %zu", length,
                 table.size());
        return text;
    }
    // Rounds the entry up to the alignment, in 64 bits so that a length near the 32-bit limit does
    // not wrap. With an alignment of 8, an entry of 1001 bytes takes 1008, and a table of 1016
    // bytes holds 8 too many.
    uint64_t padded = (uint64_t{length} + win_certificate::kAlignment - 1) /
                      win_certificate::kAlignment * win_certificate::kAlignment;
    if (padded < table.size()) {
        snprintf(text, sizeof text,
                 "its certificate table holds %llu bytes past its one entry of %u bytes",
                 static_cast<unsigned long long>(table.size() - padded), length);
        return text;
    }
    const uint8_t* data = table.data() + win_certificate::kHeaderSize;
    const long dataSize = static_cast<long>(length - win_certificate::kHeaderSize);
    // d2i_PKCS7 moves `end` past what it parsed, while `data` stays at the start, so the two give
    // the size of what is left over.
    const uint8_t* end = data;
    pkcs7->reset(d2i_PKCS7(nullptr, &end, dataSize));
    if (!*pkcs7) {
        return "its certificate table's data does not parse as PKCS#7 (" + OpenSslReason() + ")";
    }
    const ByteView rest = {end, static_cast<size_t>(data + dataSize - end)};
    // An entry's length may count the zeros that align it, so fewer of them than one alignment
    // step are accepted: with 8, up to 7 zero bytes pass.
    if (rest.size >= win_certificate::kAlignment || !AllZero(rest)) {
        return "its certificate table's entry holds " + DecimalText(rest.size) +
               " bytes after the PKCS#7 data that are not the zeros that align it";
    }
    return "";
}

// The indirect data of the signed data `pkcs7`: the DER of its sequence in *der, the digest it
// holds in *digest and its algorithm in *md. Returns "" or the fault.
std::string ReadIndirectData(PKCS7* pkcs7, const ASN1_STRING** der, std::string* digest,
                             const EVP_MD** md) {
    // The type is tested first because `d` is a union, whose member `sign` has a meaning for
    // signed data alone.
    if (!PKCS7_type_is_signed(pkcs7) || pkcs7->d.sign == nullptr ||
        pkcs7->d.sign->contents == nullptr) {
        return "its PKCS#7 data is not signed data";
    }
    PKCS7* content = pkcs7->d.sign->contents;
    Object indirect(OBJ_txt2obj(kIndirectDataOid, 1));
    if (content->type == nullptr || OBJ_cmp(content->type, indirect.get()) != 0) {
        char oid[80] = "none";
        if (content->type != nullptr) (void)OBJ_obj2txt(oid, sizeof oid, content->type, 1);
        return std::string("its signed content is not an Authenticode digest of an image (type ") +
               oid + ", expected " + kIndirectDataOid + ")";
    }
    const char* malformed = "its Authenticode content holds no digest it can be checked by";
    // OpenSSL keeps content of a type that PKCS#7 does not define itself as a generic value in
    // d.other. *der is set to point into it and must not be freed by the caller.
    if (content->d.other == nullptr || content->d.other->type != V_ASN1_SEQUENCE) return malformed;
    *der = content->d.other->value.sequence;
    // The d2i functions advance the pointer they are given, so they get `at` and the string itself
    // stays as it is.
    const uint8_t* at = ASN1_STRING_get0_data(*der);
    Sequence fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &at, ASN1_STRING_length(*der)));
    if (!fields || sk_ASN1_TYPE_num(fields.get()) != kIndirectDataFields) return malformed;
    const ASN1_TYPE* field = sk_ASN1_TYPE_value(fields.get(), kIndirectDataDigestInfo);
    if (field->type != V_ASN1_SEQUENCE) return malformed;
    at = ASN1_STRING_get0_data(field->value.sequence);
    // A DigestInfo has the same ASN.1 form as an X509_SIG, an algorithm and then an octet string,
    // so OpenSSL's parser for the latter reads it.
    DigestInfo info(d2i_X509_SIG(nullptr, &at, ASN1_STRING_length(field->value.sequence)));
    if (!info) return malformed;
    // The algorithm and the value belong to `info` and go away with it on return, which is why the
    // digest is handed out as text of its own.
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_get0(info.get(), &algorithm, &value);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    *md = EVP_get_digestbyobj(oid);
    if (*md == nullptr) {
        char name[80] = "";
        (void)OBJ_obj2txt(name, sizeof name, oid, 1);
        // The fault is told by the algorithm's name, so whatever the failed lookup left in the
        // queue is dropped.
        ERR_clear_error();
        return std::string("its signature's digest algorithm ") + name + " is unknown";
    }
    *digest = HexText(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
    return "";
}

// The subject of `certificate`, in the form of RFC 2253 ("CN=Name,O=Maker").
std::string SubjectText(X509* certificate) {
    Bio text(BIO_new(BIO_s_mem()));
    if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0,
                                    XN_FLAG_RFC2253) < 0) {
        ERR_clear_error();
        return "(a subject that cannot be printed)";
    }
    // The text in the BIO has no terminator and belongs to the BIO, so it is copied by its size
    // before the BIO is freed.
    char* data = nullptr;
    long size = BIO_get_mem_data(text.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// Checks the signer's signature in `pkcs7` over its signed attributes, with their message digest
// over the indirect data's content (`der` without its tag and length), by the certificate it
// names; sets found->subject. Returns "" or the fault.
std::string VerifySigner(PKCS7* pkcs7, const ASN1_STRING* der, SignatureCheck* found) {
    // OpenSSL counts a missing list as -1, which the message shows as 0.
    int signers = sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(pkcs7));
    if (signers != 1) {
        return "its signed data has " + DecimalText(static_cast<uint64_t>(std::max(signers, 0))) +
               " signers, expected one";
    }
    // Looks among the certificates the signed data carries, as no others are given. The returned
    // stack is new but its certificates still belong to `pkcs7`, so sk_X509_free releases the
    // stack alone.
    STACK_OF(X509)* named = PKCS7_get0_signers(pkcs7, nullptr, 0);
    if (named == nullptr || sk_X509_num(named) != 1) {
        sk_X509_free(named);
        return "its signed data does not carry the certificate its signer names (" +
               OpenSslReason() + ")";
    }
    found->subject = SubjectText(sk_X509_value(named, 0));
    sk_X509_free(named);

    // Authenticode's message digest covers the sequence's content without its tag and length.
    // ASN1_get_object steps over these: for the bytes 30 0A and ten more, `at` moves by 2 and
    // `length` becomes 10. Bit 0x80 of its result reports an error.
    const uint8_t* at = ASN1_STRING_get0_data(der);
    long length = 0;
    int tag = 0, xclass = 0;
    if ((ASN1_get_object(&at, &length, &tag, &xclass, ASN1_STRING_length(der)) & 0x80) != 0) {
        return "its Authenticode content cannot be read (" + OpenSslReason() + ")";
    }
    // The BIO reads the bytes in place, so `der` has to stay alive until the check is done.
    Bio content(BIO_new_mem_buf(at, static_cast<int>(length)));
    // PKCS7_NOVERIFY leaves out the certificate's chain, which is CheckChain's part, and
    // PKCS7_BINARY keeps the content from being treated as MIME text.
    if (!content || PKCS7_verify(pkcs7, nullptr, nullptr, content.get(), nullptr,
                                 PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        return "the signature of " + found->subject +
               " over the signed attributes does not verify with the certificate it names (" +
               OpenSslReason() + ")";
    }
    return "";
}

// Checks that the signer's certificate in `pkcs7` chains to a certificate of the PEM file
// `caFile`, through the certificates the signed data carries. Returns "" or the fault.
std::string CheckChain(PKCS7* pkcs7, const std::string& caFile, const std::string& subject) {
    Store store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
        return "the certificates of --ca " + caFile + " cannot be read (" + OpenSslReason() + ")";
    }
    // VerifySigner has to have passed before this, since it made sure that the signer's
    // certificate is there.
    STACK_OF(X509)* named = PKCS7_get0_signers(pkcs7, nullptr, 0);
    StoreContext context(X509_STORE_CTX_new());
    // The certificates carried in the signed data are passed as links for building the chain;
    // carrying a certificate there does not make it an end of the chain, which has to come from
    // `store`.
    bool initialised = named != nullptr && context &&
                       X509_STORE_CTX_init(context.get(), store.get(), sk_X509_value(named, 0),
                                           pkcs7->d.sign->cert) == 1;
    // When the context could not be set up, -1 stands for the verdict, and the reason below comes
    // from OpenSSL's queue instead of the context.
    int verdict = initialised ? X509_verify_cert(context.get()) : -1;
    sk_X509_free(named);
    if (verdict == 1) return "";
    std::string reason =
        initialised ? X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()))
                    : OpenSslReason();
    ERR_clear_error();
    return "the certificate of " + subject + " does not chain to a certificate of --ca " + caFile +
           " (" + reason + ")";
}

}  // namespace

SignatureCheck CheckSignature(ByteSource* image, const PeImage& pe, const std::string& caFile) {
    // The system's OpenSSL configuration has no say in the check, and the error strings are
    // loaded only for a failure that shows one.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                              nullptr);
    SignatureCheck found;
    // The size comes from the image's own header, so it is held to the limit before a buffer of
    // that size is allocated.
    if (pe.securitySize > kCertificateTableLimit) {
        found.fault = "its certificate table of " + DecimalText(pe.securitySize) +
                      " bytes is over the " + DecimalText(kCertificateTableLimit) +
                      " bytes a signature takes";
        return found;
    }
    std::vector<uint8_t> table(pe.securitySize);
    if (!image->ReadAt(pe.securityOffset, table.data(), table.size(), &found.fault)) return found;
    Pkcs7 pkcs7;
    found.fault = ParseEntry(table, &pkcs7);
    if (!found.fault.empty()) return found;
    const ASN1_STRING* der = nullptr;
    std::string signedDigest;
    const EVP_MD* md = nullptr;
    found.fault = ReadIndirectData(pkcs7.get(), &der, &signedDigest, &md);
    if (!found.fault.empty()) return found;
    // Set before the digests are compared, so that the fault of a mismatch can name the algorithm
    // too.
    found.digestName = OBJ_nid2sn(EVP_MD_get_type(md));
    std::string digest;
    // Hashing ends where the certificate table starts, as the table holds the signature and cannot
    // be covered by it.
    if (!HashImage(image, pe, pe.securityOffset, md, &digest, &found.fault)) return found;
    // Both sides are text from HexText, so digests of different lengths differ as well.
    if (digest != signedDigest) {
        found.fault = "its Authenticode digest (" + found.digestName + " " + digest +
                      ") is not the one its signature covers (" + signedDigest +
                      "): the image was changed after signing, or the signature is another "
                      "image's";
        return found;
    }
    // The comparison above ties the image to the signed content, and this step ties that content
    // to the signer; a valid signature needs both.
    found.fault = VerifySigner(pkcs7.get(), der, &found);
    // Without a caFile the chain is left unchecked. The subject for CheckChain's message was set
    // by VerifySigner.
    if (found.fault.empty() && !caFile.empty()) {
        found.fault = CheckChain(pkcs7.get(), caFile, found.subject);
    }
    return found;
}
