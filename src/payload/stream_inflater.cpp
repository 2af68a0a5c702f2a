#include "payload/stream_inflater.h"

#include <string.h>

#include "payload/pump_messages.h"
#include "platform/win32.h"

StreamInflater::StreamInflater() {
    m_stream.zalloc = Z_NULL;
    m_stream.zfree = Z_NULL;
    m_stream.opaque = Z_NULL;
    m_source = NULL;
    m_destination = NULL;
}

void StreamInflater::OnProgress(int) {}

void StreamInflater::OnStatus(const char*) {}

int StreamInflater::PercentDone() {
    if (m_sourceLength == 0) return 100;
    // Win32 arithmetic: total_in is 32 bits there, and so is every division here.
    uint32_t consumed = static_cast<uint32_t>(m_stream.total_in);
    if (m_sourceLength > kLargeSourceLength) {
        return static_cast<int>(consumed / static_cast<uint32_t>(m_sourceLength / 100));
    }
    return static_cast<int>(consumed * 100u / static_cast<uint32_t>(m_sourceLength));
}

void StreamInflater::Drain(uint32_t now) {
    m_drained = true;
    m_lastDrainTick = now;
    PumpMessages();
}

void StreamInflater::DrainWhenDue() {
    uint32_t now = GetTickCount();
    if (m_drained && now - m_lastDrainTick < kDrainIntervalMs) return;
    Drain(now);
}

unsigned StreamInflater::FillInput() {
    DrainWhenDue();
    if (m_stream.avail_in == 0) {
        m_stream.next_in = m_inBuffer;
        m_stream.avail_in = static_cast<uInt>(fread(m_inBuffer, 1, kInflaterBufferSize, m_source));
    }
    return m_stream.avail_in;
}

int StreamInflater::FlushOutput() {
    DrainWhenDue();
    unsigned waiting = kInflaterBufferSize - m_stream.avail_out;
    if (waiting == 0) return 0;
    size_t written = fwrite(m_outBuffer, 1, waiting, m_destination);
    if (written < waiting) {
        // Keep only what did not go out, moved to the start of the buffer, so that a later
        // flush never writes the accepted bytes a second time.
        unsigned left = waiting - static_cast<unsigned>(written);
        memmove(m_outBuffer, m_outBuffer + written, left);
        m_stream.next_out = m_outBuffer + left;
        m_stream.avail_out = kInflaterBufferSize - left;
        m_lastResult = Z_ERRNO;
        return 0;
    }
    m_stream.next_out = m_outBuffer;
    m_stream.avail_out = kInflaterBufferSize;
    return static_cast<int>(waiting);
}

int StreamInflater::Inflate(FILE* source, FILE* destination) {
    // Zeroed first: a failed initialisation then leaves no internal state, and every inflate
    // call refuses the stream with Z_STREAM_ERROR instead of reading garbage.
    memset(&m_stream, 0, sizeof m_stream);
    m_lastResult = Z_OK;
    m_drained = false;  // the first refill drains whatever the clock says
    m_stream.next_out = m_outBuffer;
    m_stream.avail_in = 0;
    m_stream.avail_out = kInflaterBufferSize;
    m_source = source;
    m_destination = destination;
    m_sourceLength = static_cast<int32_t>(_filelength(_fileno(source)));

    (void)inflateInit(&m_stream);

    // First phase: ends when the source has nothing more, or on the first result other than
    // Z_OK, a failed write and Z_STREAM_END included.
    while (FillInput() != 0) {
        m_lastResult = inflate(&m_stream, Z_NO_FLUSH);
        (void)FlushOutput();
        if (m_lastResult != Z_OK) break;
        OnProgress(PercentDone());
    }

    // Second phase: never reads. zlib answers Z_FINISH with Z_STREAM_END or Z_BUF_ERROR, so this
    // ends after one call unless output is still pending.
    for (;;) {
        m_lastResult = inflate(&m_stream, Z_FINISH);
        if (FlushOutput() == 0) break;
        if (m_lastResult != Z_OK) break;
    }
    // Whatever arrived since the last due drain is answered before the caller moves on.
    Drain(GetTickCount());

    OnProgress(PercentDone());
    (void)inflateEnd(&m_stream);

    // Every zlib outcome is decided here: the stream's end counts as success, all else fails.
    if (m_lastResult == Z_OK || m_lastResult == Z_STREAM_END) {
        OnStatus("Success");
        m_lastResult = Z_OK;
    } else {
        OnStatus("Zlib Error");
    }
    return m_lastResult;
}
