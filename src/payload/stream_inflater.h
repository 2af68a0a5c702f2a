// Inflates a zlib stream from one buffered file stream into another, 4096 bytes at a time,
// draining the thread's message queue before a read or a write whenever kDrainIntervalMs have
// passed since the last drain, so that the thread's windows keep painting.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

const unsigned kInflaterBufferSize = 4096;
const int32_t kLargeSourceLength = 10000000;
// The least time between two drains of the message queue, in GetTickCount milliseconds. A drain
// costs a round trip to the Wine server per peek, and two per 4096-byte piece would be most of a
// big package's wait there; a hundred a second keep the windows answering.
const uint32_t kDrainIntervalMs = 10;

class StreamInflater {
  public:
    // Clears the allocator fields and the two stream pointers; Inflate sets up the rest.
    StreamInflater();

    // Hooks for a progress figure and the final status ("Success" or "Zlib Error"). They do
    // nothing here.
    virtual void OnProgress(int percent);
    virtual void OnStatus(const char* text);

    // Inflates the zlib stream that begins at the current position of `source` and writes the
    // inflated bytes at the current position of `destination`; both must be open, and both stay
    // open. Returns Z_OK when the whole stream was inflated and written; otherwise Z_BUF_ERROR
    // (the source ended first), Z_DATA_ERROR (corrupt data or check value), Z_ERRNO (a write
    // failed) or Z_STREAM_ERROR (zlib could not be set up). OnProgress follows every first-phase
    // pass that ended with Z_OK and comes once more at the end; OnStatus comes once, last.
    int Inflate(FILE* source, FILE* destination);

  protected:
    // Percentage of the source file consumed: 100 for an empty file, 0 when its length is
    // unknown (-1).
    int PercentDone();

    // Drains the message queue when it is due, refills the input buffer once it is empty, and
    // returns the input bytes available; 0 at the end of the source or on a read error.
    unsigned FillInput();

    // Drains the message queue when it is due and writes the waiting output. Returns the bytes
    // written; 0 when nothing was waiting or the write failed, in which case m_lastResult is
    // Z_ERRNO and the bytes that did not go out are still waiting at the start of the buffer.
    int FlushOutput();

    // Drains the message queue when this Inflate call has not drained it yet or when at least
    // kDrainIntervalMs have passed since its last drain. The difference of two GetTickCount
    // values is taken unsigned, so the clock's wrap after 49.7 days changes nothing.
    void DrainWhenDue();

    // Drains the message queue now, noting `now` (a GetTickCount value) as the time of it.
    void Drain(uint32_t now);

    z_stream m_stream;
    FILE* m_source;
    FILE* m_destination;
    int32_t m_sourceLength;    // of the whole file behind m_source, or -1
    int32_t m_lastResult;      // of the latest inflate call, or Z_ERRNO after a failed write
    bool m_drained;            // whether this Inflate call has drained the queue yet
    uint32_t m_lastDrainTick;  // GetTickCount at the latest drain
    unsigned char m_inBuffer[kInflaterBufferSize];
    unsigned char m_outBuffer[kInflaterBufferSize];
};
