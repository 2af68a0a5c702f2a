// Writes the folder of a large release for the Wine benchmark: the built-in table's fifteen names,
// their sizes scaled up to a chosen total, setup.exe (in the table's letter case) the given
// installer padded with zero bytes to its row's size, and every other file of mixed content that
// deflates at zlib's default level to about 2.3:1, as a real package of cabinets, programs and
// text does: 4 KiB stretches of text, of table-like records, of noise and of zeros, the kind of
// each drawn from the row and the stretch. The bytes depend only on the arguments.
//
//   write_release_folder --installer FILE --mib N --out DIR
//
// DIR is created and must not hold the files yet. The files are written 64 KiB at a time, so no
// size is ever held in memory.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "payload/payload_table.h"

namespace {

const size_t kStretch = 4096;
const size_t kPiece = 1 << 16;

int Usage() {
    fprintf(stderr, "usage: write_release_folder --installer FILE --mib N --out DIR\n");
    return 2;
}

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Words of an installer's text files: the text stretches are made of them.
const char* const kWords[] = {
    "setup",   "install", "the",      "file",    "folder",   "program", "version", "copy",
    "Windows", "system",  "register", "key",     "value",    "default", "user",    "path",
    "of",      "to",      "and",      "a",       "is",       "for",     "with",    "component",
    "shared",  "library", "update",   "restart", "select",   "next",    "back",    "cancel",
    "license", "agree",   "disk",     "space",   "required", "free",    "target",  "source",
    "error",   "cannot",  "open",     "read",    "write",    "please",  "contact", "support",
};
const uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

// Fills `out` with `size` bytes of row `row` from offset `offset` on, `offset` and `size`
// multiples of kStretch except for the row's last piece.
void FillMixed(uint32_t row, uint64_t offset, unsigned char* out, size_t size) {
    for (size_t done = 0; done < size; done += kStretch) {
        uint64_t stretch = (offset + done) / kStretch;
        uint32_t seed = Mix(static_cast<uint32_t>(stretch) * 2654435761u + row * 40503u + 1);
        unsigned char* at = out + done;
        size_t length = size - done < kStretch ? size - done : kStretch;
        uint32_t kind = seed % 100;
        if (kind < 22) {  // noise: compressed data inside cabinets
            uint32_t x = seed;
            for (size_t i = 0; i < length; ++i) {
                x = x * 1664525u + 1013904223u;
                at[i] = static_cast<unsigned char>(Mix(x) >> 24);
            }
        } else if (kind < 64) {  // text: words, spaces and line ends
            uint32_t x = seed;
            size_t i = 0;
            int wordsOnLine = 0;
            while (i < length) {  // ends when the stretch is full
                x = x * 1664525u + 1013904223u;
                const char* word = kWords[(x >> 8) % kWordCount];
                for (const char* c = word; *c != '\0' && i < length; ++c) at[i++] = *c;
                if (i < length) at[i++] = ++wordsOnLine % 12 == 0 ? '\n' : ' ';
            }
        } else if (kind < 90) {  // records: counters, codes and a little noise
            uint32_t x = seed;
            for (size_t i = 0; i + 16 <= length; i += 16) {
                uint32_t index = static_cast<uint32_t>((offset + done + i) / 16);
                x = x * 1664525u + 1013904223u;
                uint32_t fields[4] = {index, row * 1000u + index % 97u, 0x00400000u + index * 8u,
                                      (x >> 24) & 0x0fu};
                memcpy(at + i, fields, sizeof fields);
            }
            memset(at + length - length % 16, 0, length % 16);
        } else {  // zeros: padding and empty tables
            memset(at, 0, length);
        }
    }
}

bool WriteFile(const std::string& path, uint32_t row, uint64_t size, const std::string* setup) {
    FILE* file = fopen(path.c_str(), "wbx");
    if (file == NULL) {
        fprintf(stderr, "write_release_folder: cannot create %s: %s\n", path.c_str(),
                strerror(errno));
        return false;
    }
    std::vector<unsigned char> piece(kPiece);
    bool ok = true;
    for (uint64_t offset = 0; ok && offset < size; offset += kPiece) {
        size_t length = size - offset < kPiece ? static_cast<size_t>(size - offset) : kPiece;
        if (setup != NULL) {
            memset(piece.data(), 0, length);
            if (offset < setup->size()) {
                size_t copied = setup->size() - offset < length ? setup->size() - offset : length;
                memcpy(piece.data(), setup->data() + offset, copied);
            }
        } else {
            FillMixed(row, offset, piece.data(), length);
        }
        ok = fwrite(piece.data(), 1, length, file) == length;
    }
    if (fclose(file) != 0) ok = false;
    if (!ok) fprintf(stderr, "write_release_folder: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string installerPath, out;
    uint64_t mib = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--installer") == 0 && i + 1 < argc) {
            installerPath = argv[++i];
        } else if (strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
            mib = strtoull(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else {
            return Usage();
        }
    }
    // The table's rows keep their proportions; under 2 GiB in all, as the launcher needs.
    if (installerPath.empty() || out.empty() || mib == 0 || mib >= 2048) return Usage();

    std::string installer;
    FILE* in = fopen(installerPath.c_str(), "rb");
    if (in == NULL) {
        fprintf(stderr, "write_release_folder: cannot read %s\n", installerPath.c_str());
        return 1;
    }
    char buffer[kPiece];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) installer.append(buffer, got);
    fclose(in);

    if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "write_release_folder: cannot create %s: %s\n", out.c_str(),
                strerror(errno));
        return 1;
    }
    uint64_t packageSize = 0;
    for (int row = 0; row < kPayloadFileCount; ++row) packageSize += kPayloadFiles[row].size;
    uint64_t total = mib << 20, assigned = 0;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        // The last row takes the rounding remainder.
        uint64_t size = row + 1 < kPayloadFileCount ? kPayloadFiles[row].size * total / packageSize
                                                    : total - assigned;
        assigned += size;
        bool isSetup = strcasecmp(kPayloadFiles[row].name, "setup.exe") == 0;
        if (isSetup && installer.size() > size) {
            fprintf(stderr, "write_release_folder: the installer (%zu bytes) is larger than %s\n",
                    installer.size(), kPayloadFiles[row].name);
            return 1;
        }
        if (!WriteFile(out + "/" + kPayloadFiles[row].name, static_cast<uint32_t>(row), size,
                       isSetup ? &installer : NULL)) {
            return 1;
        }
    }
    return 0;
}
