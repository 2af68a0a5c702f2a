// pack_image: builds a package image from a program image and a folder of package files, checks
// existing package images and unpacks them. Exit codes: 0 done, 1 refused or failed
// verification or output lost, 2 usage.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/check.h"
#include "image/pack.h"
#include "image/report.h"
#include "image/unpack.h"
#include "io/printable.h"
#include "package/release_folder.h"
#include "package/table_file.h"
#include "payload/payload_table.h"

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

bool g_helpPrinted = false;  // whether standard output carries the help text
int g_outputError = 0;       // errno of the first write to standard output that failed

// Writes `text` to standard output, keeping the reason of the first failure: a text longer than
// the stream's buffer is written out while it is printed, and by the final flush the reason
// would be gone.
void PrintOut(const std::string& text) {
    errno = 0;
    if (fputs(text.c_str(), stdout) == EOF && g_outputError == 0) g_outputError = errno;
}

void PrintHelp() {
    g_helpPrinted = true;
    char text[16384];  // the help is about 5 KB
    snprintf(text, sizeof text,
             "pack_image: build and check package images of the installer launcher.\n"
             "\n"
             "A package image is the launcher's program image, padded with zero bytes to offset\n"
             "%u, followed by one zlib stream of the package files concatenated in the order\n"
             "of the launcher's built-in table (%d files in the default build). The launcher\n"
             "finds the payload at that fixed offset and splits it by the table's sizes, so the\n"
             "files must match the table. The launcher carries its table in its section .pkgtab,\n"
             "where this tool reads it.\n"
             "\n"
             "Usage:\n"
             "  pack_image pack --program IMAGE --package DIR --out FILE [--table TABLE]\n"
             "      Pack the launcher's program image IMAGE (a PE32 i386 executable of at most\n"
             "      %u bytes that carries its table) and the package files in DIR (exactly\n"
             "      the files of that table, each of its size) into FILE. A launcher of another\n"
             "      table is refused by the first row that differs. With --table, IMAGE must\n"
             "      carry the table of the table file TABLE. The same inputs always give the\n"
             "      same bytes.\n"
             "\n"
             "  pack_image verify IMAGE [--package DIR] [--table TABLE]\n"
             "      Check the package image IMAGE: the program image, the payload's place, its\n"
             "      zlib header, that the stream ends at the last byte (or where an Authenticode\n"
             "      signature begins), the inflated length, each file's stretch and the Adler-32\n"
             "      check value, by the table the launcher inside IMAGE carries (the report says\n"
             "      which). With --package, also compare every file with DIR's; with --table,\n"
             "      check that IMAGE carries the table of the table file TABLE (for an image\n"
             "      whose launcher carries none, check by TABLE). Prints a table of the files\n"
             "      and names the first failing file and byte.\n"
             "\n"
             "  pack_image unpack IMAGE DIR [--table TABLE]\n"
             "      Write the package files of the package image IMAGE (signed or not) into the\n"
             "      new folder DIR, for when an image comes back and its folder is gone. IMAGE is\n"
             "      checked as verify checks it while the files are written; DIR must not exist\n"
             "      or be empty, and it appears with all the files or not at all. A failure is\n"
             "      reported as verify reports it, --table too. pack, then unpack, gives the\n"
             "      same files.\n"
             "\n"
             "  pack_image table [--table TABLE]\n"
             "      Print the built-in package table (or the table file TABLE's): the files DIR\n"
             "      must hold, in payload order, and where each lies in the inflated payload.\n"
             "\n"
             "  pack_image table --from DIR\n"
             "      Print the table file of the release folder DIR, for make image TABLE=...:\n"
             "      the built-in table's files that DIR holds (names matched ignoring case,\n"
             "      spelled as in DIR) in its order, then every other file by name, each with\n"
             "      its size. A table file has one row per line: the size in bytes, one space,\n"
             "      the name; lines starting with # are ignored. Refused, naming the file:\n"
             "      names that are empty, over 255 bytes, not printable ASCII, holding one of\n"
             "      \\ / : * ? \" < > |, ending in a dot or a space, or a device name (CON, PRN,\n"
             "      AUX, NUL, COM1-9, LPT1-9, with any extension); two names that differ only\n"
             "      by case; anything but plain files; no setup.exe or no _ISDEL.EXE (in any\n"
             "      case); a file of 4 GiB or more; files that total more than a package image\n"
             "      under 2 GiB can hold (the launcher's C runtime counts in signed 32 bits).\n"
             "\n"
             "  pack_image --help\n"
             "      Print this text.\n"
             "\n"
             "Your files: pack and unpack never write over an input. pack refuses, before\n"
             "writing anything, an --out that is the program image or a package file (by the\n"
             "file itself, so another spelling, a symbolic link or a hard link is caught too) or\n"
             "that lies in the package folder, and an --out that is not a plain file: a device,\n"
             "a named pipe, a socket or a folder is refused and left as it is. An --out that is\n"
             "a symbolic link stays a link: the file it leads to is replaced, in that file's\n"
             "folder; a link to something that is not a plain file, or into a folder that does\n"
             "not exist, is refused. A replaced file keeps its permission bits and, where the\n"
             "tool may set them, its owner and group; a new file gets the usual mode. unpack's\n"
             "DIR may be a link to a folder; a DIR that is a file or a device is refused. An\n"
             "existing empty DIR is filled in place and keeps its owner, mode and all else.\n"
             "\n"
             "An output appears only once it is complete and flushed to disk: a run that fails\n"
             "or fills the disk leaves the old file (or no file, or the empty DIR) and no\n"
             "temporary file. A run that is killed leaves the old file or the new one, and may\n"
             "leave a partial file or folder NAME.pack_image-partial-PID-XXXXXX beside it\n"
             "(inside DIR when DIR existed, where some files may then have their own names\n"
             "already); the next run on the same output removes those of runs no longer alive.\n"
             "Memory stays at a few MiB whatever the size of the files, and a file that is\n"
             "wrong from its first bytes or by its size is refused without reading the rest.\n"
             "Names from outside are shown with bytes that are not printable escaped (\\x1b).\n"
             "\n"
             "Exit status: 0 done, 1 refused or verification failed, 2 wrong usage. When\n"
             "standard output cannot be written, a \"write error\" line goes to standard error\n"
             "and the status is 1 (2 for this help text).\n"
             "\n"
             "Example:\n"
             "  pack_image pack --program build/win32/src/app/launcher.exe --package pkg/ \\\n"
             "      --out setup-image.exe\n"
             "  pack_image verify setup-image.exe --package pkg/\n"
             "  pack_image unpack setup-image.exe pkg-again/\n",
             kPayloadOffset, kPayloadFileCount, kPayloadOffset);
    PrintOut(text);
}

int UsageError(const std::string& message) {
    fprintf(stderr, "pack_image: %s\nTry 'pack_image --help'.\n", Printable(message).c_str());
    return kExitUsage;
}

bool IsHelp(const char* arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "help") == 0;
}

// Takes the value of option argv[*i] into *value. Returns false when it is missing or repeated.
bool TakeValue(int argc, char** argv, int* i, std::string* value, std::string* error) {
    if (*i + 1 >= argc) {
        *error = std::string(argv[*i]) + " needs a value";
        return false;
    }
    if (!value->empty()) {
        *error = std::string(argv[*i]) + " given twice";
        return false;
    }
    *value = argv[++*i];
    if (value->empty()) {
        *error = std::string(argv[*i - 1]) + " needs a non-empty value";
        return false;
    }
    return true;
}

// Reads the table file `path`, when one is given, into *table and points *given at it (else at
// nothing). Returns false after printing the refusal.
bool TakeTableFile(const std::string& path, OwnedTable* table, PackageTable* view,
                   const PackageTable** given) {
    std::string error;
    *given = nullptr;
    if (path.empty()) return true;
    if (!ReadTableFile(path, table, &error)) {
        fprintf(stderr, "pack_image: refused: %s\n", Printable(error).c_str());
        return false;
    }
    *view = table->View();
    *given = view;
    return true;
}

// Prints the report of a check, with the texts that came from outside escaped; the report's own
// lines stay lines.
void PrintReport(PackageCheck check) {
    check.failure = Printable(check.failure);
    check.imagePath = Printable(check.imagePath);
    PrintOut(FormatPackageReport(check));
}

int RunPack(int argc, char** argv) {
    std::string program, package, out, tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp();
            return kExitOk;
        }
        std::string* slot = strcmp(argv[i], "--program") == 0   ? &program
                            : strcmp(argv[i], "--package") == 0 ? &package
                            : strcmp(argv[i], "--out") == 0     ? &out
                            : strcmp(argv[i], "--table") == 0   ? &tableFile
                                                                : nullptr;
        if (slot == nullptr) return UsageError(std::string("pack: unknown argument ") + argv[i]);
        if (!TakeValue(argc, argv, &i, slot, &error)) return UsageError("pack: " + error);
    }
    if (program.empty() || package.empty() || out.empty()) {
        return UsageError("pack needs --program IMAGE, --package DIR and --out FILE");
    }
    OwnedTable table;
    PackageTable view;
    const PackageTable* given;
    if (!TakeTableFile(tableFile, &table, &view, &given)) return kExitFailed;
    int rows = 0;
    if (!PackPackage(program, package, out, &error, given, tableFile, &rows)) {
        fprintf(stderr, "pack_image: refused: %s\n", Printable(error).c_str());
        return kExitFailed;
    }
    printf("pack_image: wrote %s (program image padded to %u, %d package files)\n",
           Printable(out).c_str(), kPayloadOffset, rows);
    return kExitOk;
}

int RunVerify(int argc, char** argv) {
    std::string image, package, tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp();
            return kExitOk;
        }
        if (strcmp(argv[i], "--package") == 0) {
            if (!TakeValue(argc, argv, &i, &package, &error)) return UsageError("verify: " + error);
        } else if (strcmp(argv[i], "--table") == 0) {
            if (!TakeValue(argc, argv, &i, &tableFile, &error))
                return UsageError("verify: " + error);
        } else if (argv[i][0] == '-' || !image.empty()) {
            return UsageError(std::string("verify: unexpected argument ") + argv[i]);
        } else {
            image = argv[i];
        }
    }
    if (image.empty()) return UsageError("verify needs the package image to check");
    OwnedTable table;
    PackageTable view;
    CheckOptions options;
    if (!TakeTableFile(tableFile, &table, &view, &options.expectedTable)) return kExitFailed;
    options.expectedTableName = tableFile;
    options.packageFolder = package;
    PackageCheck check;
    FileSource file;
    if (file.Open(image, &check.failure)) check = CheckPackage(&file, image, options);
    PrintReport(check);
    return check.ok() ? kExitOk : kExitFailed;
}

int RunUnpack(int argc, char** argv) {
    std::vector<std::string> operands;
    std::string tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp();
            return kExitOk;
        }
        if (strcmp(argv[i], "--table") == 0) {
            if (!TakeValue(argc, argv, &i, &tableFile, &error))
                return UsageError("unpack: " + error);
            continue;
        }
        if (argv[i][0] == '-' || operands.size() == 2) {
            return UsageError(std::string("unpack: unexpected argument ") + argv[i]);
        }
        operands.push_back(argv[i]);
    }
    if (operands.size() != 2) return UsageError("unpack needs the package image and a new folder");
    OwnedTable table;
    PackageTable view;
    CheckOptions options;
    if (!TakeTableFile(tableFile, &table, &view, &options.expectedTable)) return kExitFailed;
    options.expectedTableName = tableFile;
    PackageCheck check;
    FileSource file;
    if (file.Open(operands[0], &check.failure)) {
        check = UnpackPackage(&file, operands[0], options, operands[1]);
    }
    PrintReport(check);
    if (!check.ok()) {
        fprintf(stderr, "pack_image: unpack: nothing written to %s\n",
                Printable(operands[1]).c_str());
        return kExitFailed;
    }
    printf("pack_image: wrote the %d package files to %s\n", check.table.View().count,
           Printable(operands[1]).c_str());
    return kExitOk;
}

// pack_image table [--from DIR | --table FILE]
int RunTable(int argc, char** argv) {
    std::string from, tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp();
            return kExitOk;
        }
        std::string* slot = strcmp(argv[i], "--from") == 0    ? &from
                            : strcmp(argv[i], "--table") == 0 ? &tableFile
                                                              : nullptr;
        if (slot == nullptr) return UsageError(std::string("table: unknown argument ") + argv[i]);
        if (!TakeValue(argc, argv, &i, slot, &error)) return UsageError("table: " + error);
    }
    if (!from.empty() && !tableFile.empty()) {
        return UsageError("table takes --from DIR or --table FILE, not both");
    }
    OwnedTable table;
    if (!from.empty()) {
        // Standard output redirected into the folder (table --from DIR > DIR/T) is no package file.
        struct stat out;
        FileIdentity output = {};
        bool outputIsFile = fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
        if (outputIsFile) output = FileIdentity{out.st_dev, out.st_ino};
        if (!MakeTableFromFolder(from, kBuiltInTable, &table, &error,
                                 outputIsFile ? &output : nullptr)) {
            fprintf(stderr, "pack_image: refused: %s\n", Printable(error).c_str());
            return kExitFailed;
        }
        PrintOut(FormatTableFile(table.View()));
    } else if (!tableFile.empty()) {
        if (!ReadTableFile(tableFile, &table, &error)) {
            fprintf(stderr, "pack_image: refused: %s\n", Printable(error).c_str());
            return kExitFailed;
        }
        PrintOut(FormatPackageTable(table.View()));
    } else {
        PrintOut(FormatPackageTable(kBuiltInTable));
    }
    return kExitOk;
}

}  // namespace

// Opens something on each of the standard descriptors that is closed, so that no file the tool
// opens becomes its standard output; writes to it fail, as they would to the closed one.
void HoldClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int held = open("/", O_RDONLY | O_DIRECTORY);
            if (held >= 0 && held != fd) (void)close(held);  // the lowest free one was another
        }
    }
}

// Flushes and closes standard output. Returns `status` when everything written to it arrived;
// otherwise prints a "write error" line on standard error and returns 1, or 2 when it carried
// the help text.
int FinishStandardOutput(int status) {
    errno = 0;
    bool failed = fflush(stdout) != 0 || ferror(stdout);
    int reason = g_outputError != 0 ? g_outputError : errno;
    if (fclose(stdout) != 0 && !failed) {
        failed = true;
        reason = errno;
    }
    if (!failed) return status;
    if (reason != 0) {
        fprintf(stderr, "pack_image: write error: %s\n", strerror(reason));
    } else {
        fprintf(stderr, "pack_image: write error\n");
    }
    return g_helpPrinted ? kExitUsage : kExitFailed;
}

int Run(int argc, char** argv) {
    if (argc < 2) return UsageError("say what to do: pack, verify, unpack or table");
    if (IsHelp(argv[1])) {
        PrintHelp();
        return kExitOk;
    }
    if (strcmp(argv[1], "pack") == 0) return RunPack(argc, argv);
    if (strcmp(argv[1], "verify") == 0) return RunVerify(argc, argv);
    if (strcmp(argv[1], "unpack") == 0) return RunUnpack(argc, argv);
    if (strcmp(argv[1], "table") == 0) return RunTable(argc, argv);
    return UsageError(std::string("unknown command ") + argv[1]);
}

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    return FinishStandardOutput(Run(argc, argv));
}
