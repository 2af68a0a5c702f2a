// The steps the extraction is made of, each runnable alone, and the baselines it is measured
// against. Paths are host paths; the file streams go through the same wrapped calls as the
// code under test.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "../../src/payload/payload_table.h"

// zlib's one-call inflate of `compressed` into `out`, which must hold the whole payload.
// Returns true when the stream was complete and filled exactly `out.size()` bytes.
bool UncompressToMemory(const std::vector<unsigned char>& compressed,
                        std::vector<unsigned char>* out);

// Inflates `compressed` from memory into one reused output buffer, `piece` bytes of input and
// of output per inflate call, as the inflater's buffers do but without streams or message
// drains. Returns true when the stream ended.
bool InflateInPiecesInMemory(const std::vector<unsigned char>& compressed, size_t piece);

// Reads the file at `path` from `offset` to its end in pieces of `piece` bytes, through a
// buffered stream. Returns the number of bytes read.
uint64_t ReadFileInPieces(const std::string& path, long offset, size_t piece);

// Drains the (empty) message queue `times` times, as the inflater does twice per piece.
void DrainMessages(uint64_t times);

// Writes `size` bytes to a new file at `path` in pieces of `piece` bytes (one call when `piece`
// is `size`), then closes it. Returns true when every byte went out.
bool WriteFileInPieces(const std::string& path, const unsigned char* data, uint64_t size,
                       size_t piece);

// Has a StreamInflater inflate the payload of the package image at `imagePath` into a file
// opened "w+b" at `destinationPath` ("/dev/null" measures the inflation alone), then closes
// both. Returns Inflate's result, or -100 when a file cannot be opened.
int InflateImage(const std::string& imagePath, const std::string& destinationPath);

// Copies the spool file at `spoolPath` into the files of `table` in `workDir`, one fread and
// one fwrite of one byte per byte, as the extraction's split does. Returns true when every
// byte was copied.
bool SplitPerByte(const std::string& spoolPath, const std::string& workDir,
                  const std::vector<PayloadEntry>& table);

// Inflates the package image's payload straight into the files of `table` in `workDir` in one
// pass, with 1 MiB buffers and block writes: the least that extracting to files can cost.
// Returns true when the stream ended and every file was filled.
bool OnePassInflateToFiles(const std::string& imagePath, const std::string& workDir,
                           const std::vector<PayloadEntry>& table);

// Deletes the files of `table` in `workDir`, the folder itself and `spoolPath`, if present.
void RemoveOutputs(const std::string& workDir, const std::vector<PayloadEntry>& table,
                   const std::string& spoolPath);
