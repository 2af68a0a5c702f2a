#include "pack_package.h"

#include <zlib.h>

#include <vector>

#include "atomic_file.h"
#include "package_folder.h"
#include "payload/payload_table.h"
#include "program_image.h"

namespace {

// Deflates `input` into one zlib stream at the default level with a 32 KiB window, so that the
// stream starts with 0x78 0x9C. Returns false with *error set when zlib fails.
bool DeflatePayload(const std::vector<uint8_t>& input, std::vector<uint8_t>* stream,
                    std::string* error) {
    z_stream z = {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = "zlib: deflateInit2 failed";
        return false;
    }
    stream->resize(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = stream->data();
    z.avail_out = static_cast<uInt>(stream->size());
    int result = deflate(&z, Z_FINISH);  // deflateBound leaves room for the whole stream
    stream->resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) {
        *error = "zlib: deflate returned " + std::to_string(result) + ", expected Z_STREAM_END";
        return false;
    }
    return true;
}

}  // namespace

bool PackPackage(const std::string& programPath, const std::string& packageFolder,
                 const std::string& outPath, std::string* error) {
    std::vector<uint8_t> program;
    if (!ReadWholeFile(programPath, &program, error)) return false;
    if (program.size() > kPayloadOffset) {
        *error = programPath + ": size: expected at most " + std::to_string(kPayloadOffset) +
                 " bytes (where the payload starts), got " + std::to_string(program.size());
        return false;
    }
    PeImage image;
    if (!CheckProgramImage(programPath, program.data(), program.size(), &image, error)) {
        return false;
    }
    std::vector<uint8_t> contents;
    if (!ReadPackageFolder(packageFolder, &contents, error)) return false;
    std::vector<uint8_t> stream;
    if (!DeflatePayload(contents, &stream, error)) return false;
    program.resize(kPayloadOffset, 0);
    return WriteFileAtomically(outPath, {program, stream}, error);
}
