// The deflate of pack on several threads: one zlib stream that zlib itself inflates to the input,
// whatever the input's size against the blocks, and the same bytes whatever the number of
// threads; a failing read or write ends it at once.
#include "image/parallel_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/host/case_names.h"
#include "support/package/package_data.h"

namespace {

const size_t kBlock = 128 * 1024;  // the block size the stream is cut into
const int kJobCounts[] = {1, 2, 15};

// The input of a case: package-like bytes (some compress well, some hardly), or zeros.
std::string Input(size_t size, bool zeros) {
    return zeros ? std::string(size, '\0') : PackageBytes(size, 3);
}

// Deflates `input` on `jobs` threads. Returns false with *error set when DeflateInBlocks fails;
// `readFailsAt` (>= 0) makes the read of that byte offset fail, `writeFailsAt` the write that
// would take the stream past that many bytes.
bool Deflate(const std::string& input, int jobs, std::string* stream, std::string* error,
             long readFailsAt = -1, long writeFailsAt = -1, int* readsAfterFailure = nullptr) {
    size_t position = 0;
    bool failed = false;
    int lateReads = 0;
    auto read = [&](uint8_t* buffer, size_t size, std::string* readError) {
        if (failed) ++lateReads;
        if (readFailsAt >= 0 && position + size > static_cast<size_t>(readFailsAt)) {
            failed = true;
            *readError = "read refused";
            return false;
        }
        input.copy(reinterpret_cast<char*>(buffer), size, position);
        position += size;
        return true;
    };
    auto write = [&](const uint8_t* bytes, size_t size, std::string* writeError) {
        if (failed) ++lateReads;
        if (writeFailsAt >= 0 && stream->size() + size > static_cast<size_t>(writeFailsAt)) {
            failed = true;
            *writeError = "write refused";
            return false;
        }
        stream->append(reinterpret_cast<const char*>(bytes), size);
        return true;
    };
    stream->clear();
    bool ok = DeflateInBlocks(input.size(), jobs, read, write, error);
    if (readsAfterFailure != nullptr) *readsAfterFailure = lateReads;
    return ok;
}

struct SizeCase {
    const char* name;
    size_t size;
    bool zeros;
};

class BlockBoundary : public testing::TestWithParam<SizeCase> {};

// zlib's own one-shot inflate takes the stream whole: the header, deflate data that ends at the
// check value, and an Adler-32 that matches; every thread count gives the same bytes.
TEST_P(BlockBoundary, ZlibInflatesTheStreamToTheInputWhateverTheThreads) {
    const SizeCase& c = GetParam();
    const std::string input = Input(c.size, c.zeros);
    std::string first;
    for (int jobs : kJobCounts) {
        std::string stream, error;
        ASSERT_TRUE(Deflate(input, jobs, &stream, &error)) << jobs << " threads: " << error;
        ASSERT_GE(stream.size(), 6u);
        EXPECT_EQ(0x78, static_cast<uint8_t>(stream[0]));
        EXPECT_EQ(0x9C, static_cast<uint8_t>(stream[1]));
        std::string inflated(input.size() + 1, '\xee');
        uLongf inflatedSize = static_cast<uLongf>(inflated.size());
        uLong streamSize = static_cast<uLong>(stream.size());
        ASSERT_EQ(Z_OK, uncompress2(reinterpret_cast<Bytef*>(&inflated[0]), &inflatedSize,
                                    reinterpret_cast<const Bytef*>(stream.data()), &streamSize))
            << jobs << " threads";
        EXPECT_EQ(stream.size(), streamSize) << "expected the stream to end at its last byte";
        inflated.resize(inflatedSize);
        EXPECT_TRUE(input == inflated) << jobs << " threads: inflated bytes differ";
        if (first.empty()) first = stream;
        EXPECT_TRUE(first == stream) << jobs << " threads give other bytes than " << kJobCounts[0];
    }
}

INSTANTIATE_NAMED_CASES(ParallelDeflate, BlockBoundary, SizeCase,
                        testing::Values(SizeCase{"Empty", 0, false}, SizeCase{"OneByte", 1, false},
                                        SizeCase{"OneByteShortOfABlock", kBlock - 1, false},
                                        SizeCase{"OneBlock", kBlock, false},
                                        SizeCase{"OneByteOverABlock", kBlock + 1, false},
                                        SizeCase{"SeveralBlocksAndAPart", 5 * kBlock + 777, false},
                                        // Matches reach across every block boundary.
                                        SizeCase{"SeveralBlocksOfZeros", 7 * kBlock, true},
                                        SizeCase{"MoreBlocksThanThreadsHold", 70 * kBlock + 3,
                                                 false}));

// The blocks cost little: within 0.5 % of one deflate stream of the same bytes.
TEST(ParallelDeflate, TheStreamIsWithinHalfAPercentOfOneDeflateStream) {
    const std::string input = PackageContent();
    std::string stream, error;
    ASSERT_TRUE(Deflate(input, 4, &stream, &error)) << error;
    const std::string whole = ZlibStream(input);
    printf("%zu bytes in blocks, %zu in one stream\n", stream.size(), whole.size());
    EXPECT_LE(static_cast<double>(stream.size()), 1.005 * static_cast<double>(whole.size()));
}

// Each block is primed with the 32 KiB before it: 16 KiB of noise repeated over eight blocks
// costs the noise once, where blocks deflated apart would pay for it again at every block's start.
TEST(ParallelDeflate, EachBlockReachesBackIntoTheBytesBeforeIt) {
    std::string noise(16 * 1024, '\0');
    uint32_t state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    std::string input;
    while (input.size() < 8 * kBlock) input += noise;
    std::string stream, error;
    ASSERT_TRUE(Deflate(input, 4, &stream, &error)) << error;
    EXPECT_LT(stream.size(), 2 * noise.size()) << "expected the noise to be paid for once";
}

struct FailureCase {
    const char* name;
    long readFailsAt;
    long writeFailsAt;
    const char* expectedError;
};

class Failure : public testing::TestWithParam<FailureCase> {};

// The failing call's error comes back, and nothing is read or written after it, however many
// blocks were in flight.
TEST_P(Failure, EndsTheStreamAtTheFailingCall) {
    const FailureCase& c = GetParam();
    const std::string input = Input(40 * kBlock, false);
    for (int jobs : kJobCounts) {
        std::string stream, error;
        int late = -1;
        EXPECT_FALSE(Deflate(input, jobs, &stream, &error, c.readFailsAt, c.writeFailsAt, &late))
            << jobs << " threads";
        EXPECT_EQ(c.expectedError, error) << jobs << " threads";
        EXPECT_EQ(0, late) << jobs << " threads: calls after the failure";
    }
}

INSTANTIATE_NAMED_CASES(
    ParallelDeflate, Failure, FailureCase,
    testing::Values(FailureCase{"FirstRead", 0, -1, "read refused"},
                    FailureCase{"ReadInTheMiddle", static_cast<long>(17 * kBlock + 5), -1,
                                "read refused"},
                    FailureCase{"LastRead", static_cast<long>(40 * kBlock - 1), -1, "read refused"},
                    FailureCase{"Header", -1, 1, "write refused"},
                    FailureCase{"BlockInTheMiddle", -1, 300000, "write refused"}));

}  // namespace
