// The SHA-256 digests verify gives scripts: of the whole image, and of each package file's
// inflated bytes as the check delivers them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "image/check.h"
#include "io/file_source.h"

// `size` bytes of a digest in lower-case hexadecimal.
std::string HexText(const uint8_t* digest, size_t size);

// Sets *hex to the SHA-256 of all of `image`, read in pieces. Returns false with *error set when
// it cannot be read.
bool SourceSha256(ByteSource* image, std::string* hex, std::string* error);

// A sink that hashes each row's inflated bytes.
class RowDigests : public InflatedSink {
  public:
    RowDigests();
    ~RowDigests() override;
    bool Start(const PackageTable& table, std::string* error) override;
    bool Take(int row, const uint8_t* data, size_t size, std::string* error) override;
    // The SHA-256 of row `row` in hexadecimal, or "" when the check (`check`) did not deliver all
    // of its bytes, or the stream did not end with its check value matching: a damaged stream
    // may deliver wrong bytes of any file before its check value shows it.
    std::string Digest(int row, const PackageCheck& check) const;

  private:
    struct Contexts;  // a SHA-256 context per row
    std::unique_ptr<Contexts> m_contexts;
};
