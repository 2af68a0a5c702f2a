// The file-stream calls of the code under test, wrapped at link time (-Wl,--wrap=NAME): paths are
// mapped below the fake root, calls are counted and can be told to fail. fread and fwrite are
// counted but not recorded, and so are the byte calls _fgetc_nolock and _fputc_nolock, one of
// each per byte of the split. _wfopen and the byte calls have no host counterpart: the
// definitions here are their only ones.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "fake_win32.h"

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
int __real_fseek(FILE* stream, long offset, int origin);
size_t __real_fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t __real_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fclose(FILE* stream);
int __real_ferror(FILE* stream);
int __real_inflateInit_(z_streamp stream, const char* version, int streamSize);
}  // extern "C"

namespace {

// The C runtime's stream buffer on Win32 (msvcrt's, 4096 bytes): a full disk refuses the bytes
// of a package file a buffer at a time, and the write of one byte reports it.
const size_t kCrtBufferSize = 4096;

// Writes `count` elements of `size` bytes to `stream` as far as its file's write limit allows,
// if it has one. Returns the elements written.
size_t WriteWithinLimit(const void* buffer, size_t size, size_t count, FILE* stream) {
    if (!g_fake.writeLimits.empty()) {
        auto opened = g_fake.openStreams.find(stream);
        auto limit = opened == g_fake.openStreams.end() ? g_fake.writeLimits.end()
                                                        : g_fake.writeLimits.find(opened->second);
        if (limit != g_fake.writeLimits.end()) {
            long& written = g_fake.bytesWritten[stream];
            size_t room = written >= limit->second ? 0 : limit->second - written;
            size_t fitting = size == 0 ? count : std::min(count, room / size);
            size_t done = __real_fwrite(buffer, size, fitting, stream);
            written += static_cast<long>(done * size);
            if (done < count) g_fake.streamErrors.insert(stream);
            return done;
        }
    }
    return __real_fwrite(buffer, size, count, stream);
}

// Whether the stream's file has a write limit: its bytes then take the way of msvcrt's buffer.
bool HasWriteLimit(FILE* stream) {
    if (g_fake.writeLimits.empty()) return false;
    auto opened = g_fake.openStreams.find(stream);
    return opened != g_fake.openStreams.end() && g_fake.writeLimits.count(opened->second) != 0;
}

// zlib's allocation hooks (see __wrap_inflateInit_): calloc and free, counted as "zalloc".
voidpf FakeZalloc(voidpf, uInt items, uInt size) {
    if (FakeShouldFail("zalloc")) return Z_NULL;
    return calloc(items, size);
}

void FakeZfree(voidpf, voidpf address) {
    free(address);
}

// Writes out the bytes _fputc_nolock holds for `stream` in its stand-in of msvcrt's buffer, as
// far as the write limit allows, and drops them, as msvcrt does whether the disk took them or
// not. Returns false when some were refused.
bool FlushPutBuffer(FILE* stream) {
    auto held = g_fake.putBuffers.find(stream);
    if (held == g_fake.putBuffers.end() || held->second.empty()) return true;
    std::string bytes;
    bytes.swap(held->second);
    size_t done = WriteWithinLimit(bytes.data(), 1, bytes.size(), stream);
    (void)__real_fflush(stream);  // on disk, where the file's length counts it
    return done == bytes.size();
}

// Opens the Windows path `path` (UTF-8) below the fake root, recorded as a call of `function`.
// A read-only file is opened for reading only, as on Windows.
FILE* OpenStream(const char* function, const std::string& path, const std::string& mode) {
    FakeRecord(std::string(function) + "(" + path + ", " + mode + ")");
    if (FakeShouldFail(function)) return NULL;
    if (mode.find_first_of("wa+") != std::string::npos && HostFileReadOnly(path)) {
        g_fake.lastError = ERROR_ACCESS_DENIED;
        return NULL;
    }
    FILE* stream = __real_fopen(HostPath(path).c_str(), mode.c_str());
    if (stream != NULL) {
        g_fake.openStreams[stream] = path;
        g_fake.bytesWritten[stream] = 0;
    }
    return stream;
}

}  // namespace

extern "C" {

FILE* __wrap_fopen(const char* path, const char* mode) {
    bool windowsPath = (path[0] != '\0' && path[1] == ':') || path[0] == '\\' || path[0] == '\0';
    if (!windowsPath) return __real_fopen(path, mode);  // the test framework's own files
    return OpenStream("fopen", path, mode);
}

FILE* __wrap__wfopen(const wchar_t* path, const wchar_t* mode) {
    return OpenStream("_wfopen", Utf8FromWide(path), Utf8FromWide(mode));
}

int __wrap_fseek(FILE* stream, long offset, int origin) {
    const char* origins[] = {"SEEK_SET", "SEEK_CUR", "SEEK_END"};
    FakeRecord(
        "fseek(" + std::to_string(offset) + ", " +
        (origin >= 0 && origin <= 2 ? std::string(origins[origin]) : std::to_string(origin)) + ")");
    if (FakeShouldFail("fseek")) return -1;
    return __real_fseek(stream, offset, origin);
}

size_t __wrap_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    if (FakeShouldFail("fread")) return 0;
    return __real_fread(buffer, size, count, stream);
}

size_t __wrap_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    if (FakeShouldFail("fwrite")) {
        g_fake.streamErrors.insert(stream);
        return 0;
    }
    auto shortWrite = g_fake.fwriteAccepts.find(++g_fake.fwriteCalls);
    if (shortWrite != g_fake.fwriteAccepts.end()) {
        return __real_fwrite(buffer, size, std::min(count, shortWrite->second), stream);
    }
    return WriteWithinLimit(buffer, size, count, stream);
}

// Only the streams of the code under test are counted and recorded; the test framework's own
// (stdout, or every stream at once) are flushed as they are.
int __wrap_fflush(FILE* stream) {
    if (g_fake.openStreams.count(stream) == 0) return __real_fflush(stream);
    FakeRecord("fflush");
    bool refused = FakeShouldFail("fflush") ||  // the waiting bytes stay buffered
                   !FlushPutBuffer(stream);
    if (refused) {
        g_fake.streamErrors.insert(stream);
        return EOF;
    }
    return __real_fflush(stream);
}

// The stream's error flag: set once a write to it was refused. It has no failure of its own.
int __wrap_ferror(FILE* stream) {
    return g_fake.streamErrors.count(stream) != 0 || __real_ferror(stream) != 0;
}

int __wrap_fclose(FILE* stream) {
    FakeRecord("fclose");
    bool fails = FakeShouldFail("fclose");
    bool flushed = FlushPutBuffer(stream);
    g_fake.openStreams.erase(stream);
    g_fake.bytesWritten.erase(stream);
    g_fake.putBuffers.erase(stream);
    g_fake.streamErrors.erase(stream);
    int result = __real_fclose(stream);  // closed in any case, so that no test leaks a stream
    return fails || !flushed ? EOF : result;
}

// A failing inflateInit_ stands for a zlib that cannot set up at all: it reports Z_MEM_ERROR and
// sets nothing up. Otherwise zlib's allocations of a stream that leaves them to zlib's default go
// through FakeZalloc, so that a fault walk can fail each of them ("zalloc") as a full memory
// would; the launcher's own zlib, on Win32, keeps its default.
int __wrap_inflateInit_(z_streamp stream, const char* version, int streamSize) {
    FakeRecord("inflateInit_");
    if (FakeShouldFail("inflateInit_")) return Z_MEM_ERROR;
    if (stream->zalloc == Z_NULL && stream->zfree == Z_NULL) {
        stream->zalloc = FakeZalloc;
        stream->zfree = FakeZfree;
        stream->opaque = Z_NULL;
    }
    return __real_inflateInit_(stream, version, streamSize);
}
}

void FakeCloseOpenStreams() {
    for (const auto& open : g_fake.openStreams) {
        (void)FlushPutBuffer(open.first);
        __real_fclose(open.first);
    }
    g_fake.openStreams.clear();
    g_fake.putBuffers.clear();
}

// A failing read stands for a spool file that ends, or cannot be read, at that byte.
int _fgetc_nolock(FILE* stream) {
    if (FakeShouldFail("_fgetc_nolock")) return EOF;
    return getc_unlocked(stream);
}

// A failing write stands for a disk that fills at that byte: the bytes before it reach the file,
// and the write reports the refusal at once. With a write limit on the file, the bytes gather in
// a stand-in of msvcrt's buffer instead, and the limit refuses them a buffer at a time, on the
// write that finds the buffer full (or on the flush or close), as on Win32.
int _fputc_nolock(int byte, FILE* stream) {
    if (FakeShouldFail("_fputc_nolock")) {
        (void)__real_fflush(stream);
        g_fake.streamErrors.insert(stream);
        return EOF;
    }
    if (!HasWriteLimit(stream)) return putc_unlocked(byte, stream);
    std::string& buffer = g_fake.putBuffers[stream];
    if (buffer.size() == kCrtBufferSize && !FlushPutBuffer(stream)) {
        g_fake.streamErrors.insert(stream);
        return EOF;
    }
    buffer += static_cast<char>(byte);
    return byte & 0xff;
}

int _fileno(FILE* stream) {
    return fileno(stream);
}

long _filelength(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : -1L;
}
