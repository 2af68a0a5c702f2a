#include "pack_package.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "atomic_output.h"
#include "file_source.h"
#include "package_folder.h"
#include "paths.h"
#include "payload/payload_table.h"
#include "program_image.h"

namespace {

const size_t kPieceSize = 256 * 1024;

// Refuses an output that would overwrite one of the inputs or land in the package folder, where
// it would be one file too many. Returns false with *error set to one line.
bool CheckOutputPlace(const std::string& outPath, const std::string& programPath,
                      const std::string& packageFolder,
                      const std::vector<std::string>& packageFiles, std::string* error) {
    FileIdentity out;
    if (IdentifyFile(outPath, &out)) {
        struct stat info;
        if (stat(outPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            *error = outPath + ": the output is a folder; give the path of the image file";
            return false;
        }
        FileIdentity input;
        if (IdentifyFile(programPath, &input) && input == out) {
            *error = outPath + ": the output is the program image " + programPath +
                     " itself; packing would overwrite it";
            return false;
        }
        for (const std::string& path : packageFiles) {
            if (IdentifyFile(path, &input) && input == out) {
                *error = outPath + ": the output is the package file " + path +
                         " itself; packing would overwrite it";
                return false;
            }
        }
    }
    // The file a link leads to is what gets written, in that file's folder.
    std::string placed;
    if (!FollowLinks(outPath, &placed, error)) return false;
    FileIdentity folder, package;
    if (IdentifyFile(FolderOf(placed), &folder) && IdentifyFile(packageFolder, &package) &&
        folder == package) {
        *error = outPath + ": the output lies in the package folder " + packageFolder +
                 ", where it would be an extra file; write it elsewhere";
        return false;
    }
    return true;
}

// Reads and checks the program image: at most kPayloadOffset bytes, refused by its size before
// anything is read. Returns false with *error set.
bool ReadProgram(const std::string& programPath, std::vector<uint8_t>* program,
                 std::string* error) {
    FileSource file;
    if (!file.Open(programPath, error)) return false;
    if (file.Size() > kPayloadOffset) {
        *error = programPath + ": size: expected at most " + std::to_string(kPayloadOffset) +
                 " bytes (where the payload starts), got " + std::to_string(file.Size());
        return false;
    }
    program->resize(file.Size());
    if (!file.ReadAt(0, program->data(), program->size(), error)) return false;
    PeImage image;
    return CheckProgramImage(programPath, program->data(), program->size(), program->size(), &image,
                             error);
}

// Deflates the package files into `out` as one zlib stream at the default level with a 32 KiB
// window, so that it starts with 0x78 0x9C. Input arrives in pieces; deflate decides only on a
// full window of look-ahead, so the stream is the same as that of the whole input at once.
bool DeflatePackage(const std::vector<std::string>& paths, AtomicFile* out, std::string* error) {
    z_stream z = {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = "zlib: deflateInit2 failed";
        return false;
    }
    PackageFolderReader reader(kBuiltInTable, paths);
    std::vector<uint8_t> in(kPieceSize), stream(kPieceSize);
    bool ok = true;
    // Feeds the pending input (or the end, with Z_FINISH) and writes what comes out.
    auto drain = [&](int flush) {
        int result;
        do {
            z.next_out = stream.data();
            z.avail_out = static_cast<uInt>(stream.size());
            result = deflate(&z, flush);
            size_t produced = stream.size() - z.avail_out;
            if (!out->Write(stream.data(), produced, error)) return false;
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        return true;
    };
    for (int row = 0; row < kBuiltInTable.count && ok; ++row) {
        for (uint64_t done = 0; done < kPayloadFiles[row].size && ok;) {
            size_t piece =
                static_cast<size_t>(std::min<uint64_t>(kPieceSize, kPayloadFiles[row].size - done));
            ok = reader.Read(row, in.data(), piece, error);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(piece);
            ok = ok && drain(Z_NO_FLUSH);
            done += piece;
        }
    }
    ok = ok && drain(Z_FINISH);
    (void)deflateEnd(&z);
    return ok;
}

}  // namespace

bool PackPackage(const std::string& programPath, const std::string& packageFolder,
                 const std::string& outPath, std::string* error) {
    std::vector<uint8_t> program;
    if (!ReadProgram(programPath, &program, error)) return false;
    std::vector<std::string> packageFiles;
    if (!CheckPackageFolder(packageFolder, kBuiltInTable, &packageFiles, error)) return false;
    if (!CheckOutputPlace(outPath, programPath, packageFolder, packageFiles, error)) return false;

    AtomicFile out;
    if (!out.Open(outPath, error)) return false;
    program.resize(kPayloadOffset, 0);
    if (!out.Write(program.data(), program.size(), error)) return false;
    if (!DeflatePackage(packageFiles, &out, error)) return false;
    return out.Commit(error);
}
