#include "payload/stream_inflater.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/expected/expected_layout.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/package/package_data.h"
#include "support/win32_fake/fake_win32.h"
#include "support/win32_fake/program_fixture.h"

namespace {

// Records the hooks and lets a test reach the progress arithmetic.
class RecordingInflater : public StreamInflater {
  public:
    void OnProgress(int percent) override {
        events.push_back("progress " + std::to_string(percent));
    }
    // The position is taken inside the hook because the destination is closed before the test gets
    // to look. ftell also counts bytes still in the stream's buffer, so it shows what was handed
    // over, not what reached the disk.
    void OnStatus(const char* text) override {
        events.push_back(std::string("status ") + text);
        destinationPositionAtStatus = ftell(m_destination);
    }
    // Sets the two inputs of PercentDone by hand, so that lengths of many megabytes need no file
    // of that size.
    int PercentFor(int32_t sourceLength, uint32_t totalIn) {
        m_sourceLength = sourceLength;
        m_stream.total_in = totalIn;
        return PercentDone();
    }
    int ProgressCalls() const {
        int count = 0;
        // The comparison adds 1 for an event that begins with "progress" and 0 for a status.
        for (const std::string& event : events) count += event.compare(0, 8, "progress") == 0;
        return count;
    }

    std::vector<std::string> events;
    long destinationPositionAtStatus = -1;
};

// A temporary file holding `bytes`, positioned at its start. Written past the wrapped fwrite, so
// that a test's plan of short writes meets the inflater's writes only.
FILE* StreamHolding(const std::string& bytes) {
    FILE* stream = tmpfile();
    // A write may take only part of the bytes, so the loop goes on from what is done; an error
    // ends it and leaves the file short.
    for (size_t done = 0; done < bytes.size();) {
        ssize_t written = write(fileno(stream), bytes.data() + done, bytes.size() - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    // The writes moved the descriptor to the end of the file, and reading has to begin at byte 0.
    rewind(stream);
    return stream;
}

// Runs one Inflate of `source`, read from byte `offset` on, into a new temporary file. Returns
// Inflate's result; `output` receives everything the destination holds afterwards.
int InflateInto(RecordingInflater* inflater, const std::string& source, std::string* output,
                long offset = 0) {
    FILE* sourceStream = StreamHolding(source);
    if (offset != 0) fseek(sourceStream, offset, SEEK_SET);
    FILE* destination = tmpfile();
    // The content has to be read before the streams are closed, since a tmpfile is deleted on
    // closing.
    int result = inflater->Inflate(sourceStream, destination);
    *output = ContentOf(destination);
    fclose(sourceStream);
    fclose(destination);
    return result;
}

using StreamInflaterTest = ProgramTest;

// kStream is built from kData during static initialisation, so kData has to stay declared first.
const std::string kData = PackageBytes(100000, 7);
const std::string kStream = ZlibStream(kData);

// One source and how its inflation must end. When outputMayStopShort is set, only a proper prefix
// of expectedOutput passes; otherwise the output must equal it.
struct OutcomeCase {
    const char* name;
    std::string source;
    int expectedResult;
    const char* expectedStatus;
    std::string expectedOutput;  // everything the destination must hold, or begin with
    bool outputMayStopShort;     // a prefix of expectedOutput, shorter than it, is expected
};

// A zlib stream ends with a four-byte check value after the compressed data. Damaging or cutting
// only those bytes therefore still yields all of kData, and just the result tells the failure:
// Z_DATA_ERROR for a wrong value, Z_BUF_ERROR for an incomplete one.
std::vector<OutcomeCase> OutcomeCases() {
    std::string badCheck = kStream;
    badCheck[badCheck.size() - 1] ^= 0x01;
    std::string badHeader = kStream;
    // The low four bits of the first byte name the compression method, and 9 is not deflate (8),
    // so zlib rejects the stream before it gives any output.
    badHeader[0] = 0x79;
    return {
        {"WholeStream", kStream, Z_OK, "Success", kData, false},
        {"BytesAfterTheStream", kStream + std::string(5000, 'x'), Z_OK, "Success", kData, false},
        {"EmptySource", "", Z_BUF_ERROR, "Zlib Error", "", false},
        {"OneCheckByteMissing", kStream.substr(0, kStream.size() - 1), Z_BUF_ERROR, "Zlib Error",
         kData, false},
        {"ThreeCheckBytesMissing", kStream.substr(0, kStream.size() - 3), Z_BUF_ERROR, "Zlib Error",
         kData, false},
        {"StreamCutInTheMiddle", kStream.substr(0, kStream.size() / 2), Z_BUF_ERROR, "Zlib Error",
         kData, true},
        {"WrongCheckValue", badCheck, Z_DATA_ERROR, "Zlib Error", kData, false},
        {"BadHeader", badHeader, Z_DATA_ERROR, "Zlib Error", "", false},
    };
}

class OutcomeTest : public StreamInflaterTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, OutcomeOfEachKindOfSource) {
    const OutcomeCase& c = GetParam();
    RecordingInflater inflater;
    std::string output;
    int result = InflateInto(&inflater, c.source, &output);
    EXPECT_EQ(c.expectedResult, result);
    // Stops the test here if no hook ran, because back() on an empty vector is undefined.
    ASSERT_FALSE(inflater.events.empty());
    EXPECT_EQ(std::string("status ") + c.expectedStatus, inflater.events.back())
        << "expected the status to come once, last";
    if (c.outputMayStopShort) {
        EXPECT_TRUE(c.expectedOutput.substr(0, output.size()) == output)
            << "expected a prefix of the data";
        // An output of full length would mean that cutting the stream in half had lost nothing.
        EXPECT_LT(output.size(), c.expectedOutput.size());
    } else {
        EXPECT_EQ(c.expectedOutput.size(), output.size());
        EXPECT_TRUE(c.expectedOutput == output) << "inflated bytes differ";
    }
    if (result == Z_OK) {
        EXPECT_EQ(static_cast<long>(kData.size()), inflater.destinationPositionAtStatus)
            << "expected every byte handed to the destination before the status";
    }
}

INSTANTIATE_NAMED_CASES(StreamInflater, OutcomeTest, OutcomeCase,
                        ::testing::ValuesIn(OutcomeCases()));

TEST_F(StreamInflaterTest, CorruptCodeInsideTheDataStopsWithWhatCameBefore) {
    std::string corrupt = kStream;
    // The first half of the stream stays intact, so the early output must be right. Beyond the
    // damage zlib may produce wrong bytes before it notices, which is why only the first 4096 are
    // compared.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = '\xff';
    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(Z_DATA_ERROR, InflateInto(&inflater, corrupt, &output));
    ASSERT_GT(output.size(), 4096u) << "expected the output before the fault to be written";
    EXPECT_TRUE(kData.substr(0, 4096) == output.substr(0, 4096));
}

TEST_F(StreamInflaterTest, LastPieceInflatingToMoreThanOneBufferIsWrittenWithoutReading) {
    const std::string zeros(300000, '\0');  // deflates to far less than one 4096-byte piece
    std::string stream = ZlibStream(zeros);
    // Makes sure one read can take in the whole source, so the later passes have only output left
    // to produce.
    ASSERT_LT(stream.size(), kInflaterBufferSize);
    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(Z_OK, InflateInto(&inflater, stream, &output));
    EXPECT_TRUE(zeros == output);
    // One pass per 4096 bytes of output, each ending with Z_OK but the last, plus the final call.
    int passes = static_cast<int>((zeros.size() + kInflaterBufferSize - 1) / kInflaterBufferSize);
    // 300000 bytes make 74 passes: 73 full buffers of 4096 hold 299008 bytes and the last pass
    // brings the other 992.
    EXPECT_EQ(passes, inflater.ProgressCalls());
}

TEST_F(StreamInflaterTest, ProgressAfterEveryPassThatEndedWithOkAndOnceAtTheEnd) {
    RecordingInflater inflater;
    std::string output;
    ASSERT_EQ(Z_OK, InflateInto(&inflater, kStream, &output));
    // Two progress events and the status are the least that shows progress both during and at the
    // end, and the index size() - 2 below relies on it.
    ASSERT_GE(inflater.events.size(), 3u);
    EXPECT_EQ("status Success", inflater.events.back());
    EXPECT_EQ("progress 100", inflater.events[inflater.events.size() - 2])
        << "a stream that fills its file ends at 100";
    // Starting below 0 lets the first event pass, whatever its percentage; equal values in a row
    // are accepted too.
    int last = -1;
    for (size_t i = 0; i + 1 < inflater.events.size(); ++i) {
        ASSERT_EQ(0u, inflater.events[i].find("progress ")) << "status came before the end";
        // The number starts after the 9 characters of "progress ".
        int percent = atoi(inflater.events[i].c_str() + 9);
        EXPECT_LE(last, percent) << "expected progress never to go back";
        last = percent;
    }
}

// An empty file has no length to divide by, so its progress counts as 100 although the inflation
// fails.
TEST_F(StreamInflaterTest, EmptySourceReportsFullProgressOnce) {
    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(Z_BUF_ERROR, InflateInto(&inflater, "", &output));
    std::vector<std::string> expected = {"progress 100", "status Zlib Error"};
    EXPECT_EQ(expected, inflater.events);
    EXPECT_EQ("", output);
}

TEST_F(StreamInflaterTest, SourceReadFromAnOffsetStopsShortOfFullProgress) {
    std::string file = PackageImage(kStream);
    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(Z_OK, InflateInto(&inflater, file, &output, kExpectedPayloadOffset));
    // The bytes consumed count from the start of the stream, but the length is that of the whole
    // file. A stream of 900 bytes in a file of 1000 would end at 90.
    int expected = static_cast<int>(kStream.size() * 100 / file.size());
    EXPECT_EQ("progress " + std::to_string(expected), inflater.events[inflater.events.size() - 2]);
    EXPECT_TRUE(kData == output);
}

TEST_F(StreamInflaterTest, WritesThatKeepFailingEndWithErrno) {
    FILE* source = StreamHolding(kStream);
    FILE* destination = fopen("/dev/full", "wb");
    ASSERT_NE(nullptr, destination);
    // /dev/full refuses every write, but a buffered stream would report that only when flushed.
    // Without a buffer the inflater's own fwrite fails.
    setvbuf(destination, NULL, _IONBF, 0);
    RecordingInflater inflater;
    EXPECT_EQ(Z_ERRNO, inflater.Inflate(source, destination));
    EXPECT_EQ("status Zlib Error", inflater.events.back());
    fclose(source);
    fclose(destination);
}

// A plan of short writes, keyed by the number of the fwrite call counting from 1, with the range
// the output size must fall in.
struct PartialCase {
    const char* name;
    std::map<int, size_t> accepts;  // fwrite call -> bytes it takes
    int expectedResult;
    size_t expectedAtLeast;  // bytes the destination holds, and more only when accepted
    size_t expectedAtMost;
};

class PartialWriteTest : public StreamInflaterTest,
                         public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialWriteTest, WriteThatWentOutInPartIsNotRepeated) {
    const PartialCase& c = GetParam();
    g_fake.fwriteAccepts = c.accepts;
    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(c.expectedResult, InflateInto(&inflater, kStream, &output));
    EXPECT_EQ("status Zlib Error", inflater.events.back());
    // In the first case 1000 bytes go out and 3096 stay in the 4096-byte buffer, leaving room for
    // 1000 more. Between 1 and 1000 new bytes then make 4097 to 5096 in all. In the second case
    // nothing follows the first 1000, so both bounds are equal.
    EXPECT_LE(c.expectedAtLeast, output.size());
    EXPECT_GE(c.expectedAtMost, output.size());
    EXPECT_TRUE(kData.substr(0, output.size()) == output)
        << "expected a prefix of the data, got bytes that repeat or skip some";
}

INSTANTIATE_NAMED_CASES(
    StreamInflater, PartialWriteTest, PartialCase,
    ::testing::Values(
        // 1000 of the first 4096 bytes go out; the finishing flush offers the other 3096 and
        // whatever zlib could still add behind them from the input it holds.
        PartialCase{"RefusedOnceThenAccepted", {{1, 1000}}, Z_BUF_ERROR, 4097, 5096},
        PartialCase{"RefusedForGood", {{1, 1000}, {2, 0}, {3, 0}}, Z_ERRNO, 1000, 1000}));

// A failed start must still return an error and report the status, so a caller waiting for the
// hook gets its answer.
TEST_F(StreamInflaterTest, FailedInitialisationWritesNothing) {
    FakeFail("inflateInit_", 1);
    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(Z_STREAM_ERROR, InflateInto(&inflater, kStream, &output));
    EXPECT_EQ("status Zlib Error", inflater.events.back());
    EXPECT_EQ("", output);
}

TEST_F(StreamInflaterTest, StreamAskingForADictionaryFails) {
    z_stream deflater = {};
    deflateInit(&deflater, Z_DEFAULT_COMPRESSION);
    static const char kDictionary[] = "package payload";
    // The dictionary has to be set before the first deflate call, as zlib then marks the header as
    // needing one. Inflating stops at that mark with Z_NEED_DICT, before any output. The closing
    // null is left out of the length.
    deflateSetDictionary(&deflater, reinterpret_cast<const Bytef*>(kDictionary),
                         sizeof kDictionary - 1);
    std::string stream(deflateBound(&deflater, kData.size()), '\0');
    deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(kData.data()));
    deflater.avail_in = static_cast<uInt>(kData.size());
    deflater.next_out = reinterpret_cast<Bytef*>(&stream[0]);
    deflater.avail_out = static_cast<uInt>(stream.size());
    // deflateBound sized the buffer for the worst case, so one finishing call must complete the
    // stream; the unused tail is cut off afterwards.
    ASSERT_EQ(Z_STREAM_END, deflate(&deflater, Z_FINISH));
    stream.resize(deflater.total_out);
    deflateEnd(&deflater);

    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(Z_NEED_DICT, InflateInto(&inflater, stream, &output));
    EXPECT_EQ("status Zlib Error", inflater.events.back());
    EXPECT_EQ("", output);
}

TEST_F(StreamInflaterTest, DrainDispatchesEveryMessageAndConsumesQuit) {
    MSG quit = {};
    quit.message = WM_QUIT;
    MSG paint = {};
    paint.message = 0x000F;
    // The quit message stands last, so the checks below also prove the order of dispatch. It is
    // handled like the other one and does not stop the inflation, which still returns Z_OK.
    g_fake.queue = {paint, quit};
    RecordingInflater inflater;
    std::string output;
    EXPECT_EQ(Z_OK, InflateInto(&inflater, kStream, &output));
    EXPECT_TRUE(g_fake.queue.empty()) << "expected the drain to empty the queue";
    ASSERT_EQ(2u, g_fake.dispatched.size());
    EXPECT_EQ(0x000Fu, g_fake.dispatched[0].message);
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), g_fake.dispatched[1].message);
    // The two counts are equal only if no peek used other arguments.
    EXPECT_EQ(FakeCallsStartingWith("PeekMessageA"),
              FakeCallsStartingWith("PeekMessageA(NULL, 0, 0, PM_REMOVE)"))
        << "expected every peek to take every message of the thread's windows, and remove it";
}

// A clock for the drain rule: every GetTickCount call first moves the fake's clock on by `step`
// milliseconds from `start`, so that the reads, writes and drains of a run fall at known times.
struct DrainClockCase {
    const char* name;
    DWORD start;
    DWORD step;
    int expectedDrains;  // -1 where the count follows from the rule alone
};

class DrainTimeTest : public StreamInflaterTest,
                      public ::testing::WithParamInterface<DrainClockCase> {};

// Walks the calls of one whole run in order (the clock's answers, the peeks, the reads and the
// writes): a drain before the first read and after the last write, a look at the clock before
// every read and every write, and between those a drain exactly when at least 10 ms (unsigned,
// across the clock's wrap) have passed since the last one.
TEST_P(DrainTimeTest, DrainsFirstAndLastAndOtherwiseOnceTenMillisecondsHavePassed) {
    const DrainClockCase& c = GetParam();
    FILE* source = StreamHolding(kStream);
    FILE* destination = tmpfile();
    g_fake.tickCount = c.start;
    g_fake.onTickCount = [&c] {
        g_fake.tickCount += c.step;
        g_fake.callTrace.push_back("tick " + std::to_string(g_fake.tickCount));
    };
    g_fake.traceCalls = true;
    RecordingInflater inflater;
    int result = inflater.Inflate(source, destination);
    g_fake.traceCalls = false;
    const std::vector<std::string> trace = g_fake.callTrace;
    EXPECT_TRUE(kData == ContentOf(destination));
    fclose(source);
    fclose(destination);
    ASSERT_EQ(Z_OK, result);

    size_t lastTick = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].compare(0, 5, "tick ") == 0) lastTick = i;
    }
    bool drainedYet = false, lookedSinceTransfer = false, readYet = false;
    DWORD lastDrain = 0;
    int drains = 0, looks = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const std::string& call = trace[i];
        if (call == "fread" || call == "fwrite") {
            EXPECT_TRUE(lookedSinceTransfer)
                << "call " << i << ", " << call << ", came without a look at the clock before it";
            EXPECT_TRUE(drainedYet) << "the first read came before any drain";
            EXPECT_LT(i, lastTick) << "a write came after the last drain";
            readYet = readYet || call == "fread";
            lookedSinceTransfer = false;
            continue;
        }
        if (call == "PeekMessageA") {
            EXPECT_TRUE(i > 0 && (trace[i - 1] == "PeekMessageA" ||
                                  trace[i - 1].compare(0, 5, "tick ") == 0))
                << "call " << i << ": a drain without a look at the clock";
            continue;
        }
        if (call.compare(0, 5, "tick ") != 0) continue;
        ++looks;
        lookedSinceTransfer = true;
        DWORD now = static_cast<DWORD>(std::stoul(call.substr(5)));
        bool drained = i + 1 < trace.size() && trace[i + 1] == "PeekMessageA";
        bool due = !drainedYet || i == lastTick || now - lastDrain >= 10;
        EXPECT_EQ(due, drained) << "look " << looks << " at " << now << ", last drain at "
                                << lastDrain << (readYet ? "" : ", before the first read");
        if (drained) {
            ++drains;
            drainedYet = true;
            lastDrain = now;
        }
    }
    EXPECT_TRUE(readYet);
    if (c.expectedDrains >= 0) EXPECT_EQ(c.expectedDrains, drains);
}

INSTANTIATE_NAMED_CASES(
    StreamInflater, DrainTimeTest, DrainClockCase,
    ::testing::Values(
        // A clock that stands still: only the first refill and the end drain.
        DrainClockCase{"ClockStandingStill", 1000, 0, 2},
        // At the clock's start: the first refill drains though no time has passed since 0.
        DrainClockCase{"ClockStandingStillAtZero", 0, 0, 2},
        DrainClockCase{"ThreeMillisecondsPerLook", 0, 3, -1},
        DrainClockCase{"TenMillisecondsPerLookDrainsAtEveryLook", 0, 10, -1},
        // The clock wraps between two drains, at the eleventh look: a drain at 0xFFFFFFFB is
        // due again at 7, not at 0xFFFFFFFE.
        DrainClockCase{"ClockWrappingDuringTheRun", 0xFFFFFFE0u, 3, -1},
        // Half the clock's range per look: still due every time, which a signed difference
        // would miss.
        DrainClockCase{"HalfTheClockPerLook", 0, 0x80000000u, -1}));

struct PercentCase {
    const char* name;
    int32_t sourceLength;
    uint32_t totalIn;
    int expected;
};

class PercentDoneTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentDoneTest, ArithmeticOfEachForm) {
    const PercentCase& c = GetParam();
    RecordingInflater inflater;
    EXPECT_EQ(c.expected, inflater.PercentFor(c.sourceLength, c.totalIn));
}

// Small files use totalIn * 100 / sourceLength, so 1000 of 3000 gives 33. At a length of 10000000
// the product 5000000000 wraps in 32 bits to 705032704, which gives 70. One byte longer, the
// length is divided by 100 first, and 50000000 / 100000 gives 500. Results above 100 are therefore
// not capped.
INSTANTIATE_NAMED_CASES(
    PercentDone, PercentDoneTest, PercentCase,
    ::testing::Values(PercentCase{"EmptyFile", 0, 0, 100}, PercentCase{"AThird", 3000, 1000, 33},
                      PercentCase{"UnknownLength", -1, 5000, 0},
                      PercentCase{"LargeFile", 20000000, 5000000, 25},
                      // at the threshold the product is used, and it wraps
                      PercentCase{"ExactlyTheThresholdUsesTheProduct", 10000000, 50000000, 70},
                      PercentCase{"JustAboveTheThresholdUsesTheDivisor", 10000001, 50000000, 500},
                      PercentCase{"StreamBehindTheProgramImage", 1158102,
                                  1158102 - kExpectedPayloadOffset, 92}));

}  // namespace
