// The file-stream calls of the code under test, wrapped at link time (-Wl,--wrap=NAME): paths are
// mapped below the fake root, calls are counted and can be told to fail. fread and fwrite are
// counted but not recorded, since the split makes one of each per byte. _wfopen has no host
// counterpart: its wrapper is its only definition.
#include <stdio.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include "fake_win32.h"

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
int __real_fseek(FILE* stream, long offset, int origin);
size_t __real_fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t __real_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fclose(FILE* stream);
int __real_inflateInit_(z_streamp stream, const char* version, int streamSize);
}  // extern "C"

namespace {

// Opens the Windows path `path` (UTF-8) below the fake root, recorded as a call of `function`.
FILE* OpenStream(const char* function, const std::string& path, const std::string& mode) {
    FakeRecord(std::string(function) + "(" + path + ", " + mode + ")");
    if (FakeShouldFail(function)) return NULL;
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
    if (FakeShouldFail("fwrite")) return 0;
    auto shortWrite = g_fake.fwriteAccepts.find(++g_fake.fwriteCalls);
    if (shortWrite != g_fake.fwriteAccepts.end()) {
        return __real_fwrite(buffer, size, std::min(count, shortWrite->second), stream);
    }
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
            return done;
        }
    }
    return __real_fwrite(buffer, size, count, stream);
}

// Only the streams of the code under test are counted and recorded; the test framework's own
// (stdout, or every stream at once) are flushed as they are.
int __wrap_fflush(FILE* stream) {
    if (g_fake.openStreams.count(stream) == 0) return __real_fflush(stream);
    FakeRecord("fflush");
    if (FakeShouldFail("fflush")) return EOF;  // the waiting bytes stay buffered
    return __real_fflush(stream);
}

int __wrap_fclose(FILE* stream) {
    FakeRecord("fclose");
    bool fails = FakeShouldFail("fclose");
    g_fake.openStreams.erase(stream);
    g_fake.bytesWritten.erase(stream);
    int result = __real_fclose(stream);  // closed in any case, so that no test leaks a stream
    return fails ? EOF : result;
}

// Stands for a zlib that cannot allocate its state: reports Z_MEM_ERROR and sets nothing up.
int __wrap_inflateInit_(z_streamp stream, const char* version, int streamSize) {
    FakeRecord("inflateInit_");
    if (FakeShouldFail("inflateInit_")) return Z_MEM_ERROR;
    return __real_inflateInit_(stream, version, streamSize);
}
}

void FakeCloseOpenStreams() {
    for (const auto& open : g_fake.openStreams) __real_fclose(open.first);
    g_fake.openStreams.clear();
}

int _fileno(FILE* stream) {
    return fileno(stream);
}

long _filelength(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : -1L;
}
