#include "image/pack.h"

#include <sys/stat.h>

#include <algorithm>

#include "image/parallel_deflate.h"
#include "image/program_record.h"
#include "io/atomic_output.h"
#include "io/file_info.h"
#include "io/file_source.h"
#include "io/paths.h"
#include "package/carried_table.h"
#include "package/package_folder.h"
#include "package/package_links.h"
#include "package/package_table.h"
#include "package/program_image.h"
#include "package/release_folder.h"
#include "payload/payload_table.h"

namespace {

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
    PackageLinkRule links;
    if (!file.OpenWalked(programPath, &links, error)) return false;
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

// Deflates the package files, concatenated in table order, into `out` as one zlib stream on
// `jobs` threads (DeflateInBlocks): the same bytes whatever the number of threads. `progress`,
// when given, is told the package bytes read of the table's total.
bool DeflatePackage(const PackageTable& table, const PackageFiles& files, int jobs, AtomicFile* out,
                    Progress* progress, std::string* error) {
    PackageFolderReader reader(table, files);
    const uint64_t total = table.Total();
    // The rows' bytes as one input: a block may end in one file and go on in the next.
    int row = 0;
    uint64_t doneInRow = 0;
    uint64_t read = 0;  // package bytes, of all rows
    auto readPiece = [&](uint8_t* buffer, size_t size, std::string* readError) {
        while (size > 0) {
            while (doneInRow == table.rows[row].size) {
                ++row;
                doneInRow = 0;
            }
            size_t piece =
                static_cast<size_t>(std::min<uint64_t>(size, table.rows[row].size - doneInRow));
            if (!reader.Read(row, buffer, piece, readError)) return false;
            buffer += piece;
            size -= piece;
            doneInRow += piece;
            read += piece;
            if (progress != nullptr) progress->Reached(read, total);
        }
        return true;
    };
    auto write = [out](const uint8_t* bytes, size_t size, std::string* writeError) {
        return out->Write(bytes, size, writeError);
    };
    return DeflateInBlocks(total, jobs, readPiece, write, error);
}

}  // namespace

bool PackPackage(const std::string& programPath, const std::string& packageFolder,
                 const std::string& outPath, const PartialNames& partials, std::string* error,
                 const PackageTable* expected, const std::string& expectedName, int* rowCount,
                 Progress* progress, int jobs) {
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
    if (!DeflatePackage(table, packageFiles, jobs > 0 ? jobs : DefaultDeflateJobs(), &out, progress,
                        error)) {
        return false;
    }
    if (rowCount != nullptr) *rowCount = table.count;
    return out.Commit(error);
}
