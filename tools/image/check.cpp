#include "image/check.h"

#include <stdio.h>

#include "image/certificate.h"
#include "image/inflation.h"
#include "image/program_record.h"
#include "image/signature.h"
#include "io/number_text.h"
#include "package/carried_table.h"
#include "package/program_image.h"
#include "pe/byte_view.h"

namespace {

// Returns true when the zlib header's two bytes are valid for a stream the launcher can read:
// deflate, a window of at most 32 KiB, a correct check of the header, no preset dictionary.
bool ZlibHeaderValid(uint8_t cmf, uint8_t flg, std::string* why) {
    if ((cmf & 0x0f) != 8) {
        *why = "compression method: expected 8 (deflate), got " + std::to_string(cmf & 0x0f);
    } else if ((cmf >> 4) > 7) {
        *why = "window: expected at most 32 KiB, got code " + std::to_string(cmf >> 4);
    } else if (((cmf << 8) | flg) % 31 != 0) {
        *why = "header check: (CMF * 256 + FLG) is not a multiple of 31";
    } else if ((flg & 0x20) != 0) {
        *why = "a preset dictionary is asked for, and the launcher supplies none";
    } else {
        return true;
    }
    return false;
}

// Takes what the report says of the program part into *check.
void RecordProgram(const ProgramPart& program, PackageCheck* check) {
    const PeImage& pe = program.pe;
    check->machine = pe.machine;
    check->subsystem = pe.subsystem;
    check->imageEnd = pe.imageEnd;
    check->paddingIsZero =
        AllZero(ByteView{program.bytes.data() + pe.imageEnd, program.bytes.size() - pe.imageEnd});
    check->reached = PackageCheck::kProgram;
}

// Sets check->table to the table the check follows: the one given outright in options.table, or
// the one the program part carries (ChooseTable), which must be the expected one when one is
// given. Returns false with check->failure set.
bool TakeTable(const ProgramPart& program, const CheckOptions& options, PackageCheck* check) {
    const PackageTable* expected = options.expectedTable;
    if (options.table.rows != nullptr) {
        check->table.rows.assign(options.table.rows, options.table.rows + options.table.count);
        if (expected != nullptr) {
            check->failure =
                CarriedTableDifference(check->table.View(), *expected, options.expectedTableName);
        }
        return check->failure.empty();
    }
    TableChoice choice = ChooseTable(program, check->imagePath, expected, options.expectedTableName,
                                     &check->table, &check->failure);
    check->tableCarried = choice == TableChoice::kCarried || choice == TableChoice::kAnother;
    return choice == TableChoice::kCarried;
}

// Checks the package folder against the table, when there is one to compare with, setting
// *folderFiles to its files, and starts the sink. Returns false with check->failure set.
bool PrepareForStream(const CheckOptions& options, PackageCheck* check, PackageFiles* folderFiles) {
    const PackageTable table = check->table.View();
    check->files.assign(table.count, FileCheck{0, -1});
    if (!options.packageFolder.empty() &&
        !CheckPackageFolder(options.packageFolder, table, folderFiles, &check->failure)) {
        check->failure = "package folder: " + check->failure;
        return false;
    }
    check->comparedWithFolder = !options.packageFolder.empty();
    return options.sink == nullptr || options.sink->Start(table, &check->failure);
}

// Reads the zlib header at kPayloadOffset into check->header and checks it. Returns false with
// check->failure set when the image ends before it, it cannot be read or the launcher could not
// read the stream it starts.
bool ReadPayloadHeader(ByteSource* image, PackageCheck* check) {
    if (check->fileSize < kPayloadOffset + kZlibHeaderSize) {
        check->failure = check->fileSize <= kPayloadOffset
                             ? "no payload: the file ends at byte " + DecimalText(check->fileSize) +
                                   ", expected a zlib stream from byte " +
                                   DecimalText(kPayloadOffset)
                             : "payload: the zlib header is cut short: expected 2 bytes at " +
                                   DecimalText(kPayloadOffset) + ", got 1";
        return false;
    }
    if (!image->ReadAt(kPayloadOffset, check->header, kZlibHeaderSize, &check->failure)) {
        return false;
    }
    std::string why;
    if (!ZlibHeaderValid(check->header[0], check->header[1], &why)) {
        char text[300];
        snprintf(text, sizeof text,
                 "payload: zlib header at %u: expected 78 9C, got %02X %02X (%s)", kPayloadOffset,
                 check->header[0], check->header[1], why.c_str());
        check->failure = text;
        return false;
    }
    check->reached = PackageCheck::kPayloadHeader;
    return true;
}

// The check of CheckPackage but for the signature; sets *program to the program part, as far as
// it was read.
PackageCheck CheckLayout(ByteSource* image, const std::string& imagePath,
                         const CheckOptions& options, ProgramPart* programPart) {
    ProgramPart& program = *programPart;
    PackageCheck check;
    check.imagePath = imagePath;
    check.fileSize = image->Size();
    check.reached = PackageCheck::kOpened;
    if (!ReadProgramPart(image, imagePath, &program, &check.failure)) return check;
    RecordProgram(program, &check);
    check.failure = CheckProgramRecord(imagePath, program, &check.programDigest);
    if (!check.failure.empty()) return check;
    PackageFiles folderFiles;
    if (!TakeTable(program, options, &check) || !PrepareForStream(options, &check, &folderFiles) ||
        !ReadPayloadHeader(image, &check)) {
        return check;
    }

    const PackageTable table = check.table.View();
    PackageFolderReader folder(table, folderFiles);
    StretchWalker walker(table, options.packageFolder.empty() ? nullptr : &folder, options.sink,
                         &check);
    std::string zlibMessage;
    if (!InflatePayload(image, options.surplusLimit, &walker, &check, &zlibMessage,
                        &check.failure)) {
        return check;
    }
    check.streamEnd = kPayloadOffset + check.consumed;
    check.failure = StreamFault(table, walker, zlibMessage, check);
    // Only a stream sound to its end can be followed by a signature, so the trailer is read last
    // and a report shows a certificate table only behind a sound stream.
    if (check.failure.empty() &&
        (check.streamEnd < check.fileSize || program.pe.securitySize != 0)) {
        check.failure = ReadCertificateTrailer(image, program.pe, &check);
    }
    return check;
}

// Checks the signature in the certificate table the program part names, when the table lies in
// the file behind the payload's start, into *check; its fault becomes the failure when the image
// has no other.
void CheckImageSignature(ByteSource* image, const PeImage& pe, const CheckOptions& options,
                         PackageCheck* check) {
    if (check->reached < PackageCheck::kProgram) return;
    if (pe.securitySize == 0 || pe.securityOffset < kPayloadOffset ||
        uint64_t{pe.securityOffset} + pe.securitySize > check->fileSize) {
        // Asked for a signature of a certain signer, an image without one is not what was asked.
        if (check->failure.empty() && !options.caFile.empty()) {
            check->failure = check->imagePath + ": carries no signature, and --ca " +
                             options.caFile + " asks for one that chains to its certificates";
        }
        return;
    }
    SignatureCheck signature = CheckSignature(image, pe, options.caFile);
    check->signer = signature.subject;
    check->signatureDigest = signature.digestName;
    check->signature =
        signature.fault.empty() ? PackageCheck::kSignatureValid : PackageCheck::kSignatureInvalid;
    if (signature.fault.empty()) check->chainedTo = options.caFile;
    if (check->failure.empty() && !signature.fault.empty()) {
        check->failure = check->imagePath + ": the signature does not hold: " + signature.fault;
    }
}

}  // namespace

PackageCheck CheckPackage(ByteSource* image, const std::string& imagePath,
                          const CheckOptions& options) {
    ProgramPart program;
    PackageCheck check = CheckLayout(image, imagePath, options, &program);
    CheckImageSignature(image, program.pe, options, &check);
    return check;
}
