#include "image/parallel_deflate.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The zlib header: CMF 0x78 (deflate, 32 KiB window) and FLG 0x9C (default level, no preset
// dictionary, check bits that make the pair a multiple of 31). The launcher's inflater and any
// zlib reader take it as it is.
const uint8_t kZlibHeader[2] = {0x78, 0x9C};
const size_t kAdlerBytes = 4;    // the check value after the deflate data, most significant first
const int kRawWindowBits = -15;  // raw deflate data with a 32 KiB window: no header, no check
const int kMemoryLevel = 8;      // zlib's default
// Slack over deflateBound for the empty stored block a sync flush adds.
const size_t kFlushMarkerRoom = 16;

// One block on its way through: read by the calling thread, deflated by a worker, written by the
// calling thread.
struct Block {
    std::vector<uint8_t> input;  // the dictionary, then the block's own bytes
    size_t dictionary = 0;
    size_t size = 0;
    bool last = false;
    std::vector<uint8_t> output;
    size_t produced = 0;
    uLong adler = 0;
    int zlibResult = Z_OK;  // the failing zlib result, or Z_OK
    bool done = false;
};

// Deflates `block` with `z`, a raw deflate stream at the default level: its dictionary first,
// then its bytes, ended by a sync flush, or by Z_FINISH for the last block. Sets the block's
// output, its Adler-32 and, on failure, the zlib result. Every zlib result of the blocks is
// judged here.
void DeflateBlock(z_stream* z, Block* block) {
    block->produced = 0;
    block->adler = adler32(adler32(0L, Z_NULL, 0), block->input.data() + block->dictionary,
                           static_cast<uInt>(block->size));
    int result = deflateReset(z);
    if (result == Z_OK && block->dictionary > 0) {
        result = deflateSetDictionary(z, block->input.data(), static_cast<uInt>(block->dictionary));
    }
    if (result != Z_OK) {
        block->zlibResult = result;
        return;
    }
    size_t bound = deflateBound(z, static_cast<uLong>(block->size)) + kFlushMarkerRoom;
    if (block->output.size() < bound) block->output.resize(bound);
    z->next_in = block->input.data() + block->dictionary;
    z->avail_in = static_cast<uInt>(block->size);
    const int flush = block->last ? Z_FINISH : Z_SYNC_FLUSH;
    // Ends once everything is out: the stream's end for the last block, room left over after a
    // sync flush for the others. The buffer grows in the unlikely case that the bound is short.
    for (;;) {
        if (block->produced == block->output.size()) block->output.resize(2 * block->produced);
        z->next_out = block->output.data() + block->produced;
        z->avail_out = static_cast<uInt>(block->output.size() - block->produced);
        result = deflate(z, flush);
        block->produced = block->output.size() - z->avail_out;
        if (result == Z_STREAM_END) return;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            block->zlibResult = result;
            return;
        }
        if (flush == Z_SYNC_FLUSH && z->avail_out != 0) return;
    }
}

// The worker threads and the blocks in flight between them and the calling thread. Blocks are
// numbered from 0 in input order; block n lives in ring[n % ring.size()].
class Pipeline {
  public:
    explicit Pipeline(size_t ringSize) : m_ring(ringSize) {}

    ~Pipeline() {
        Stop();
    }

    // Sets up one raw deflate stream per worker and starts the workers: `jobs` of them, or as
    // many as the system lets start. Returns false with *error set when zlib cannot be set up or
    // no thread starts.
    bool Start(int jobs, std::string* error) {
        m_streams.resize(static_cast<size_t>(jobs));
        for (z_stream& z : m_streams) {
            z = z_stream();
            if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                             Z_DEFAULT_STRATEGY) != Z_OK) {
                *error = "zlib: cannot set up deflate (out of memory)";
                return false;
            }
            ++m_initialised;
        }
        for (size_t i = 0; i < m_streams.size(); ++i) {
            try {
                m_threads.emplace_back(&Pipeline::Work, this, &m_streams[i]);
            } catch (const std::system_error& failure) {
                if (m_threads.empty()) {
                    *error = std::string("cannot start a thread: ") + failure.what();
                    return false;
                }
                break;  // fewer threads give the same bytes
            }
        }
        return true;
    }

    // The slot of block `n`, free for the calling thread to fill once block n - ring size has
    // been written.
    Block& Slot(uint64_t n) {
        return m_ring[n % m_ring.size()];
    }

    size_t RingSize() const {
        return m_ring.size();
    }

    // Hands the next block, filled in its slot, to the workers.
    void Submit() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot(m_submitted).done = false;
        ++m_submitted;
        m_work.notify_one();
    }

    // Waits until block `n` has been deflated, and returns it.
    Block& WaitFor(uint64_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Block& block = Slot(n);
        m_finished.wait(lock, [&block] { return block.done; });
        return block;
    }

    // Stops the workers once each has finished its block, and releases zlib's memory.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
        for (int i = 0; i < m_initialised; ++i) (void)deflateEnd(&m_streams[i]);
        m_initialised = 0;
    }

  private:
    // A worker: takes the submitted blocks in order, one at a time, until told to stop.
    void Work(z_stream* z) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return m_stop || m_taken < m_submitted; });
            if (m_stop) return;
            Block& block = Slot(m_taken++);
            lock.unlock();
            DeflateBlock(z, &block);
            lock.lock();
            block.done = true;
            m_finished.notify_all();
        }
    }

    std::vector<Block> m_ring;
    std::vector<z_stream> m_streams;
    int m_initialised = 0;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_work;      // a block was submitted, or the workers are to stop
    std::condition_variable m_finished;  // a block was deflated
    uint64_t m_submitted = 0;            // blocks handed to the workers
    uint64_t m_taken = 0;                // blocks a worker has taken
    bool m_stop = false;
};

}  // namespace

int DefaultDeflateJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::min<unsigned>(std::max(cores, 1u), kMaxDeflateJobs));
}

bool DeflateInBlocks(uint64_t inputSize, int jobs, const DeflateReader& read,
                     const DeflateWriter& write, std::string* error) {
    const uint64_t blockCount =
        inputSize == 0 ? 1 : (inputSize + kDeflateBlockSize - 1) / kDeflateBlockSize;
    Pipeline pipeline(2 * static_cast<size_t>(jobs));
    if (!pipeline.Start(jobs, error)) return false;
    if (!write(kZlibHeader, sizeof kZlibHeader, error)) return false;

    std::vector<uint8_t> history;  // the last kDeflateWindowSize bytes read
    history.reserve(kDeflateWindowSize);
    uLong adler = adler32(0L, Z_NULL, 0);
    uint64_t submitted = 0;
    for (uint64_t written = 0; written < blockCount; ++written) {
        // Keeps the ring full: every slot whose block has been written takes a new one.
        for (; submitted < blockCount && submitted - written < pipeline.RingSize(); ++submitted) {
            Block& block = pipeline.Slot(submitted);
            uint64_t start = submitted * kDeflateBlockSize;
            block.size =
                static_cast<size_t>(std::min<uint64_t>(kDeflateBlockSize, inputSize - start));
            block.last = submitted + 1 == blockCount;
            block.dictionary = history.size();
            block.zlibResult = Z_OK;
            block.input.resize(block.dictionary + block.size);
            if (!history.empty()) memcpy(block.input.data(), history.data(), history.size());
            if (!read(block.input.data() + block.dictionary, block.size, error)) return false;
            size_t keep = std::min(kDeflateWindowSize, block.input.size());
            history.assign(block.input.end() - static_cast<ptrdiff_t>(keep), block.input.end());
            pipeline.Submit();
        }
        Block& block = pipeline.WaitFor(written);
        if (block.zlibResult != Z_OK) {
            *error = "zlib: deflate failed (" + std::to_string(block.zlibResult) + ")";
            return false;
        }
        if (!write(block.output.data(), block.produced, error)) return false;
        adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.size));
    }
    const uint8_t check[kAdlerBytes] = {
        static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
        static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    return write(check, sizeof check, error);
}
