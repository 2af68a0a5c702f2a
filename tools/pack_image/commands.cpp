// The commands of pack_image and what each runs.
#include <string>

#include "image/check.h"
#include "image/digests.h"
#include "image/pack.h"
#include "image/progress.h"
#include "image/parallel_deflate.h"
#include "image/report.h"
#include "image/unpack.h"
#include "io/file_source.h"
#include "io/paths.h"
#include "io/pending_file.h"
#include "io/printable.h"
#include "io/standard_output.h"
#include "pack_image/command_line.h"
#include "package/package_links.h"
#include "package/release_folder.h"
#include "package/table_file.h"
#include "payload/payload_table.h"

namespace {

// The partial files a run of this program may leave when it is killed are named after it:
// "NAME.pack_image-partial-PID-XXXXXX".
const PartialNames kPartials("pack_image");

// The table file named by --table, read once it is named.
struct GivenTable {
    OwnedTable owned;
    PackageTable view = {nullptr, 0};
    std::string name;

    // The table, or null when no table file was named.
    const PackageTable* table() const {
        return name.empty() ? nullptr : &view;
    }
};

// Reads the table file of --table into *given, when one is named. Returns false after printing
// the refusal.
bool TakeTableFile(const Arguments& arguments, GivenTable* given) {
    given->name = arguments.Value("--table");
    if (given->name.empty()) return true;
    std::string error;
    if (!ReadTableFile(given->name, &given->owned, &error)) {
        (void)Refused(error);
        return false;
    }
    given->view = given->owned.View();
    return true;
}

// Reads the table file of --table into *given, when one is named, and has *options expect its
// table. Returns false after printing the refusal.
bool TakeExpectedTable(const Arguments& arguments, GivenTable* given, CheckOptions* options) {
    if (!TakeTableFile(arguments, given)) return false;
    options->expectedTable = given->table();
    options->expectedTableName = given->name;
    options->caFile = arguments.Value("--ca");
    return true;
}

// Prints the report of a check, with the texts that came from outside escaped; the report's own
// lines stay lines.
void PrintReport(PackageCheck check) {
    check.failure = Printable(check.failure);
    check.imagePath = Printable(check.imagePath);
    check.signer = Printable(check.signer);
    check.chainedTo = Printable(check.chainedTo);
    PrintOut(FormatPackageReport(check));
}

// The threads of --jobs N: N, from 1 to kMaxDeflateJobs, or 0 (one per core) when it is not
// given. Returns false when the value is anything else.
bool TakeJobs(const Arguments& arguments, int* jobs) {
    const std::string value = arguments.Value("--jobs");
    *jobs = 0;
    if (value.empty()) return true;
    if (value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *jobs = std::stoi(value);
    return *jobs >= 1 && *jobs <= kMaxDeflateJobs;
}

int RunPack(const Arguments& arguments) {
    int jobs;
    if (!TakeJobs(arguments, &jobs)) {
        return UsageError("pack: --jobs takes a number of threads from 1 to " +
                          std::to_string(kMaxDeflateJobs) + ", got " + arguments.Value("--jobs"));
    }
    GivenTable given;
    if (!TakeTableFile(arguments, &given)) return kExitFailed;
    const std::string out = arguments.Value("--out");
    std::string error;
    int rows = 0;
    bool packed;
    {
        Progress progress("pack " + Printable(out), TerminalProgress());
        packed = PackPackage(arguments.Value("--program"), arguments.Value("--package"), out,
                             kPartials, &error, given.table(), given.name, &rows, &progress, jobs);
    }
    if (!packed) return Refused(error);
    PrintOut("pack_image: wrote " + Printable(out) + " (program image padded to " +
             std::to_string(kPayloadOffset) + ", " + std::to_string(rows) + " package files)\n");
    return kExitOk;
}

// Prints on standard error, for a log that keeps standard output elsewhere, the one line of a
// check that failed: "pack_image: COMMAND: FAILED: IMAGE: FAULT".
void NoteFailure(const char* command, const PackageCheck& check, const std::string& image) {
    std::string fault = check.failure;
    if (fault.compare(0, image.size() + 2, image + ": ") == 0) fault.erase(0, image.size() + 2);
    WriteStandardError(std::string("pack_image: ") + command + ": FAILED: " + Printable(image) +
                       ": " + Printable(fault) + "\n");
}

int RunVerify(const Arguments& arguments) {
    GivenTable given;
    CheckOptions options;
    if (!TakeExpectedTable(arguments, &given, &options)) return kExitFailed;
    options.packageFolder = arguments.Value("--package");
    const bool listRows = arguments.Flag("--rows");
    RowDigests rows;
    if (listRows) options.sink = &rows;
    const std::string& image = arguments.operands[0];
    FileSource file;
    PackageCheck check;
    std::string imageDigest;
    PackageLinkRule links;
    if (file.OpenWalked(image, &links, &check.failure)) {
        Progress progress("verify " + Printable(image), TerminalProgress());
        ProgressSource watched(&file, &progress);
        check = CheckPackage(&watched, image, options);
        std::string unread;
        if (listRows && !SourceSha256(&watched, &imageDigest, &unread)) imageDigest = "";
    }
    if (listRows) {
        PrintOut(
            FormatCheckRows(check, imageDigest, [&](int row) { return rows.Digest(row, check); }));
    } else {
        PrintReport(check);
    }
    if (!check.ok()) NoteFailure("verify", check, image);
    return check.ok() ? kExitOk : kExitFailed;
}

int RunUnpack(const Arguments& arguments) {
    GivenTable given;
    CheckOptions options;
    if (!TakeExpectedTable(arguments, &given, &options)) return kExitFailed;
    const std::string& image = arguments.operands[0];
    const std::string& folder = arguments.operands[1];
    FileSource file;
    PackageCheck check;
    PackageLinkRule links;
    if (file.OpenWalked(image, &links, &check.failure)) {
        Progress progress("unpack " + Printable(image), TerminalProgress());
        ProgressSource watched(&file, &progress);
        check = UnpackPackage(&watched, image, options, folder, kPartials);
    }
    PrintReport(check);
    if (!check.ok()) {
        NoteFailure("unpack", check, image);
        WriteStandardError("pack_image: unpack: nothing written to " + Printable(folder) + "\n");
        return kExitFailed;
    }
    PrintOut("pack_image: wrote the " + std::to_string(check.table.View().count) +
             " package files to " + Printable(folder) + "\n");
    return kExitOk;
}

// Notes on standard error the files of the release folder `folder`, listed in `table`, that are
// easily packed by mistake: hidden files (a name that starts with a dot), which a listing of the
// folder does not show, and empty files, such as the one a shell leaves in the folder when a
// redirect of the table into it is refused. They stay in the table; the notes say so.
void NoteFilesEasilyPackedByMistake(const std::string& folder, const PackageTable& table) {
    for (int i = 0; i < table.count; ++i) {
        const PayloadEntry& row = table.rows[i];
        std::string what = row.name[0] == '.' ? "a hidden file" : "";
        if (row.size == 0) what += what.empty() ? "an empty file" : ", and empty";
        if (what.empty()) continue;
        WriteStandardError("pack_image: note: " + Printable(JoinPath(folder, row.name)) + " is " +
                           what +
                           "; it is listed as a package file (remove it if it is not one)\n");
    }
}

// pack_image table [--from DIR | --table FILE] [--rows]
int RunTable(const Arguments& arguments) {
    const std::string from = arguments.Value("--from");
    if (!from.empty() && !arguments.Value("--table").empty()) {
        return UsageError("table takes --from DIR or --table FILE, not both");
    }
    GivenTable given;
    if (!TakeTableFile(arguments, &given)) return kExitFailed;
    OwnedTable made;
    if (!from.empty()) {
        // Standard output redirected into the folder (table --from DIR > DIR/T) is no package file.
        FileIdentity output;
        bool outputIsFile = IdentifyStandardOutput(&output);
        std::string error;
        if (!MakeTableFromFolder(from, kBuiltInTable, &made, &error,
                                 outputIsFile ? &output : nullptr)) {
            return Refused(error);
        }
        NoteFilesEasilyPackedByMistake(from, made.View());
    }
    const PackageTable table = !from.empty()              ? made.View()
                               : given.table() != nullptr ? given.view
                                                          : kBuiltInTable;
    if (arguments.Flag("--rows")) {
        PrintOut(FormatTableRows(table));
    } else if (!from.empty()) {
        PrintOut(FormatTableFile(table));
    } else {
        PrintOut(FormatPackageTable(table));
    }
    return kExitOk;
}

}  // namespace

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"pack",
         {{"--program", true},
          {"--package", true},
          {"--out", true},
          {"--table", true},
          {"--jobs", true}},
         0,
         {"--program", "--package", "--out"},
         "pack needs --program IMAGE, --package DIR and --out FILE",
         RunPack},
        {"verify",
         {{"--package", true}, {"--table", true}, {"--ca", true}, {"--rows", false}},
         1,
         {},
         "verify needs the package image to check",
         RunVerify},
        {"unpack",
         {{"--table", true}, {"--ca", true}},
         2,
         {},
         "unpack needs the package image and a new folder",
         RunUnpack},
        {"table", {{"--from", true}, {"--table", true}, {"--rows", false}}, 0, {}, "", RunTable},
    };
    return commands;
}
