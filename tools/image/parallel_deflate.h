// One zlib stream deflated on several threads: the input is cut into blocks that are deflated
// apart and joined in order, so that the stream's bytes depend on the input alone, never on the
// number of threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

// The input each thread deflates at a time, and the window of history before each block that
// primes its dictionary (all that deflate can reach back).
const size_t kDeflateBlockSize = 128 * 1024;
const size_t kDeflateWindowSize = 32 * 1024;
// The most threads --jobs asks for: each one holds two blocks in flight (about 300 KiB each, input
// with its dictionary and output) and zlib's state (about 270 KiB).
const int kMaxDeflateJobs = 256;

// Reads exactly `size` more bytes of the input into `buffer`. Returns false with *error set when
// it cannot.
using DeflateReader = std::function<bool(uint8_t* buffer, size_t size, std::string* error)>;
// Takes the next `size` bytes of the stream. Returns false with *error set when it cannot.
using DeflateWriter = std::function<bool(const uint8_t* bytes, size_t size, std::string* error)>;

// The threads a pack uses by default: one per core the machine reports, at least one.
int DefaultDeflateJobs();

// Deflates the `inputSize` bytes that `read` delivers into one zlib stream handed to `write`:
// the header 0x78 0x9C (deflate with a 32 KiB window, default level, no preset dictionary), then
// each block of kDeflateBlockSize input bytes deflated raw at the default level with the
// kDeflateWindowSize bytes before it as its dictionary, ended by a sync flush that leaves it on a
// byte boundary (the last block ends the deflate data instead), then the Adler-32 of the whole
// input, combined from the blocks' own. `jobs` threads (1 to kMaxDeflateJobs) deflate up to
// 2 x `jobs` blocks at once, so memory depends on `jobs` alone; reads and writes happen on the
// calling thread, in order. Returns true when the whole stream went to `write`; otherwise false
// with *error set by `read` or `write`, or to a zlib failure, and nothing more is read or
// written after the failing call.
bool DeflateInBlocks(uint64_t inputSize, int jobs, const DeflateReader& read,
                     const DeflateWriter& write, std::string* error);
