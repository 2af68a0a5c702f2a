#include "image/pack.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "image/program_record.h"
#include "io/atomic_output.h"
#include "io/file_info.h"
#include "io/file_source.h"
#include "io/paths.h"
#include "package/carried_table.h"
#include "package/package_folder.h"
#include "package/package_table.h"
#include "package/program_image.h"
#include "package/release_folder.h"
#include "payload/payload_table.h"

namespace {

const size_t kPieceSize = 256 * 1024;

// Refuses an output that would overwrite one of the inputs (the program image, a package file,
// the table file `tablePath` when it is not empty) or land in the package folder, where it would
// be one file too many; `out` has found where the output goes. Returns false with *error set to
// one line.
bool CheckOutputPlace(const AtomicFile& out, const std::string& outPath,
                      const std::string& programPath, const std::string& packageFolder,
                      const PackageFiles& packageFiles, const std::string& tablePath,
                      std::string* error) {
    if (out.exists()) {
        if (S_ISDIR(out.found().st_mode)) {
            *error = outPath + ": the output is a folder; give the path of the image file";
            return false;
        }
        const FileIdentity found = {out.found().st_dev, out.found().st_ino};
        FileIdentity input;
        if (IdentifyFile(programPath, &input) && input == found) {
            *error = outPath + ": the output is the program image " + programPath +
                     " itself; packing would overwrite it";
            return false;
        }
        for (const std::string& path : packageFiles.paths) {
            if (IdentifyFile(path, &input) && input == found) {
                *error = outPath + ": the output is the package file " + path +
                         " itself; packing would overwrite it";
                return false;
            }
        }
        if (!tablePath.empty() && IdentifyFile(tablePath, &input) && input == found) {
            *error = outPath + ": the output is the table file " + tablePath +
                     " itself; packing would overwrite it";
            return false;
        }
    }
    // The file a link leads to is what gets written, in that file's folder.
    const FileIdentity folder = {out.folder().st_dev, out.folder().st_ino};
    FileIdentity package;
    if (IdentifyFile(packageFolder, &package) && folder == package) {
        *error = outPath + ": the output lies in the package folder " + packageFolder +
                 ", where it would be an extra file; write it elsewhere";
        return false;
    }
    return true;
}

// Reads and checks the program image: at most kPayloadOffset bytes, refused by its size before
// anything is read. Returns false with *error set.
bool ReadProgram(const std::string& programPath, ProgramPart* program, std::string* error) {
    FileSource file;
    if (!file.Open(programPath, error)) return false;
    if (file.Size() > kPayloadOffset) {
        *error = programPath + ": size: expected at most " + std::to_string(kPayloadOffset) +
                 " bytes (where the payload starts), got " + std::to_string(file.Size());
        return false;
    }
    return ReadProgramPart(&file, programPath, program, error);
}

// Replaces *error, the refusal of a folder that does not hold the files of `carried` (the table
// of the program image), when the folder holds the files of another sound table: the refusal
// then names the first row in which the two differ, since every file would be split at the wrong
// byte.
void ExplainAnotherTable(const std::string& programPath, const PackageTable& carried,
                         const std::string& packageFolder, std::string* error) {
    OwnedTable folderTable;
    std::string unused;
    if (MakeTableFromFolder(packageFolder, carried, &folderTable, &unused) &&
        FirstDifferentRow(carried, folderTable.View()) >= 0) {
        *error = programPath + ": " +
                 CarriedTableDifference(carried, folderTable.View(), "the folder's table") +
                 "; build it with TABLE=<table file> (pack_image table --from " + packageFolder +
                 " writes one)";
    }
}

// Deflates the package files into `out` as one zlib stream at the default level with a 32 KiB
// window, so that it starts with 0x78 0x9C. Input arrives in pieces; deflate decides only on a
// full window of look-ahead, so the stream is the same as that of the whole input at once.
bool DeflatePackage(const PackageTable& table, const PackageFiles& files, AtomicFile* out,
                    Progress* progress, std::string* error) {
    z_stream z = {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = "zlib: deflateInit2 failed";
        return false;
    }
    PackageFolderReader reader(table, files);
    std::vector<uint8_t> in(kPieceSize), stream(kPieceSize);
    uint64_t read = 0;  // package bytes, of all rows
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
    for (int row = 0; row < table.count && ok; ++row) {
        for (uint64_t done = 0; done < table.rows[row].size && ok;) {
            size_t piece =
                static_cast<size_t>(std::min<uint64_t>(kPieceSize, table.rows[row].size - done));
            ok = reader.Read(row, in.data(), piece, error);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(piece);
            ok = ok && drain(Z_NO_FLUSH);
            done += piece;
            read += piece;
            if (progress != nullptr) progress->Reached(read, table.Total());
        }
    }
    ok = ok && drain(Z_FINISH);
    (void)deflateEnd(&z);
    return ok;
}

}  // namespace

bool PackPackage(const std::string& programPath, const std::string& packageFolder,
                 const std::string& outPath, const PartialNames& partials, std::string* error,
                 const PackageTable* expected, const std::string& expectedName, int* rowCount,
                 Progress* progress) {
    ProgramPart program;
    if (!ReadProgram(programPath, &program, error)) return false;
    OwnedTable carried;
    TableChoice choice = ChooseTable(program, programPath, expected, expectedName, &carried, error);
    if (choice == TableChoice::kAnother) {
        *error = programPath + ": " + *error + "; build it with TABLE=" + expectedName;
    }
    if (choice != TableChoice::kCarried) return false;
    const PackageTable table = carried.View();
    PackageFiles packageFiles;
    if (!CheckPackageFolder(packageFolder, table, &packageFiles, error)) {
        // A table file says which table is meant; without one, the folder may show another.
        if (expected == nullptr) ExplainAnotherTable(programPath, table, packageFolder, error);
        return false;
    }
    program.bytes.resize(kPayloadOffset, 0);
    if (!WriteProgramRecord(programPath, &program, error)) return false;

    AtomicFile out(partials);
    if (!out.Prepare(outPath, error) ||
        !CheckOutputPlace(out, outPath, programPath, packageFolder, packageFiles,
                          expected != nullptr ? expectedName : "", error) ||
        !out.Start(error)) {
        return false;
    }
    if (!out.Write(program.bytes.data(), program.bytes.size(), error)) return false;
    if (!DeflatePackage(table, packageFiles, &out, progress, error)) return false;
    if (rowCount != nullptr) *rowCount = table.count;
    return out.Commit(error);
}
