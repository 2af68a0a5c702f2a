// The steps the extraction is made of, each runnable alone, and the baselines it is measured
// against. Paths are host paths; the file streams go through the same wrapped calls as the code
// under test.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bench_case.h"

// zlib's one-call inflate of `compressed` into `out`, which is sized to the whole payload.
// Returns true when the stream was complete and filled `out` exactly.
bool UncompressToMemory(const std::vector<unsigned char>& compressed,
                        std::vector<unsigned char>* out);

// Inflates `compressed` from memory into one reused buffer, kInflaterBufferSize bytes of input
// and of output per inflate call, as the inflater does but without streams or message drains.
// Returns true when the stream ended.
bool InflateInPiecesInMemory(const std::vector<unsigned char>& compressed);

// Reads the package image's payload in kInflaterBufferSize-byte freads. Returns the bytes read.
uint64_t ReadPayloadInPieces(const BenchCase& benchCase);

// Looks at the clock `times` times and drains the (empty) message queue at the first look and
// whenever kDrainIntervalMs have passed since the last drain, as the inflater does twice per
// piece. Under the host fake the clock stands still, so this is the cost of the looks; the drains
// counted under Wine are scripts/wine-timing.sh's.
void DrainMessages(uint64_t times);

// Writes `data` to a new file at `path` in fwrites of `piece` bytes (0: one call), then closes
// it. Returns true when every byte went out.
bool WriteFileInPieces(const std::string& path, const std::vector<unsigned char>& data,
                       size_t piece);

// Has a StreamInflater inflate the case's payload into the spool file ("w+b"), or into
// /dev/null when `intoFile` is false, to time the inflation alone. Returns Inflate's result, or
// -100 when a file cannot be opened.
int InflateImage(const BenchCase& benchCase, bool intoFile);

// Copies the spool file into the package files in the work directory with the extraction's own
// byte loop (CopyBytes: one read and one write per byte through the streams' buffers). Returns
// true when every byte was copied.
bool SplitPerByte(const BenchCase& benchCase);

// Inflates the payload straight into the package files in the work directory in one pass, with
// 1 MiB buffers and block writes: the least that extracting to files can cost. Returns true when
// the stream ended and filled every file.
bool OnePassToFiles(const BenchCase& benchCase);
