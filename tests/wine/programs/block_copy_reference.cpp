// The yardstick of the Wine benchmark: inflates the payload of a package image in one pass and
// writes its package files in blocks of up to 64 KiB, the least an extraction can cost. The
// launcher's time to its installer is set beside this program's time from start to end.
//
//   block_copy_reference.exe IMAGE TABLE DIR
//
// TABLE is a table file (one row per line: the size, one space, the name; blank lines and lines
// starting with # are ignored); DIR is created if missing and receives the files. Exit code 0
// when every file was written whole, 1 otherwise, 2 for wrong arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "payload/payload_table.h"
#include "platform/win32.h"

namespace {

const unsigned kBlock = 64 * 1024;
const int kMaxRows = 256;

struct Row {
    unsigned long size;
    char name[kPayloadNameSize];
};

Row g_rows[kMaxRows];
unsigned char g_in[kBlock];
unsigned char g_out[kBlock];

// Reads the table file at `path` into g_rows. Returns the row count, or -1 when it cannot be
// read or a line is malformed.
int ReadTable(const char* path) {
    FILE* table = fopen(path, "rb");
    if (table == NULL) return -1;
    char line[kPayloadNameSize + 32];
    int count = 0;
    while (fgets(line, sizeof line, table) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0' || line[0] == '#') continue;
        char* name = strchr(line, ' ');
        if (name == NULL || count == kMaxRows || strlen(name + 1) >= kPayloadNameSize) {
            fclose(table);
            return -1;
        }
        g_rows[count].size = strtoul(line, NULL, 10);
        strcpy(g_rows[count].name, name + 1);
        ++count;
    }
    fclose(table);
    return count;
}

// Opens the file of row `row` in `dir` for writing. Returns the stream, or null.
FILE* OpenRow(const char* dir, int row) {
    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%s\\%s", dir, g_rows[row].name);
    return fopen(path, "wb");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (__argc != 4) return 2;
    char** argv = __argv;
    int rows = ReadTable(argv[2]);
    FILE* image = fopen(argv[1], "rb");
    if (rows <= 0 || image == NULL || fseek(image, kPayloadOffset, SEEK_SET) != 0) return 1;
    (void)CreateDirectoryA(argv[3], NULL);

    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) return 1;
    int row = 0;
    unsigned long written = 0;  // of the current row
    FILE* file = OpenRow(argv[3], row);
    int result = Z_OK;
    // Ends at the stream's end, at a zlib error or when the image ends before the stream.
    while (file != NULL && result == Z_OK) {
        if (stream.avail_in == 0) {
            stream.next_in = g_in;
            stream.avail_in = static_cast<uInt>(fread(g_in, 1, kBlock, image));
            if (stream.avail_in == 0) break;
        }
        stream.next_out = g_out;
        stream.avail_out = kBlock;
        result = inflate(&stream, Z_NO_FLUSH);
        unsigned produced = kBlock - stream.avail_out;
        unsigned char* at = g_out;
        // Ends when the block is handed out; each pass fills the current row or the block ends.
        while (produced > 0 || (file != NULL && written == g_rows[row].size)) {
            if (written == g_rows[row].size) {
                if (fclose(file) != 0) return 1;
                file = ++row < rows ? OpenRow(argv[3], row) : NULL;
                written = 0;
                if (file == NULL) break;
                continue;
            }
            unsigned long room = g_rows[row].size - written;
            unsigned take = produced < room ? produced : static_cast<unsigned>(room);
            if (fwrite(at, 1, take, file) != take) return 1;
            at += take;
            produced -= take;
            written += take;
        }
    }
    (void)inflateEnd(&stream);
    fclose(image);
    return result == Z_STREAM_END && row == rows ? 0 : 1;
}
