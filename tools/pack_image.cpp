// pack_image: builds a package image from a program image and a folder of package files, checks
// existing package images and unpacks them. Exit codes: 0 done, 1 refused or failed
// verification, 2 usage.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack_package.h"
#include "package_table_file.h"
#include "payload/payload_table.h"
#include "unpack_package.h"
#include "verify_package.h"

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

void PrintHelp(FILE* out) {
    fprintf(out,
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
            "that lies in the package folder. An output appears only once it is complete and\n"
            "flushed to disk: a run that fails, is killed or fills the disk leaves the old\n"
            "file (or no file) and no temporary file. Memory stays at a few MiB whatever the\n"
            "size of the files, and a file that is wrong from its first bytes or by its size\n"
            "is refused without reading the rest.\n"
            "\n"
            "Exit status: 0 done, 1 refused or verification failed, 2 wrong usage.\n"
            "\n"
            "Example:\n"
            "  pack_image pack --program build/win32/src/app/launcher.exe --package pkg/ \\\n"
            "      --out setup-image.exe\n"
            "  pack_image verify setup-image.exe --package pkg/\n"
            "  pack_image unpack setup-image.exe pkg-again/\n",
            kPayloadOffset, kPayloadFileCount, kPayloadOffset);
}

int UsageError(const std::string& message) {
    fprintf(stderr, "pack_image: %s\nTry 'pack_image --help'.\n", message.c_str());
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
        fprintf(stderr, "pack_image: refused: %s\n", error.c_str());
        return false;
    }
    *view = table->View();
    *given = view;
    return true;
}

int RunPack(int argc, char** argv) {
    std::string program, package, out, tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp(stdout);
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
    if (!PackPackage(program, package, out, &error, TemporaryKind::kUnnamedWherePossible, given,
                     tableFile, &rows)) {
        fprintf(stderr, "pack_image: refused: %s\n", error.c_str());
        return kExitFailed;
    }
    printf("pack_image: wrote %s (program image padded to %u, %d package files)\n", out.c_str(),
           kPayloadOffset, rows);
    return kExitOk;
}

int RunVerify(int argc, char** argv) {
    std::string image, package, tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp(stdout);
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
    fputs(FormatPackageReport(check).c_str(), stdout);
    return check.ok() ? kExitOk : kExitFailed;
}

int RunUnpack(int argc, char** argv) {
    std::vector<std::string> operands;
    std::string tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp(stdout);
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
    fputs(FormatPackageReport(check).c_str(), stdout);
    if (!check.ok()) {
        fprintf(stderr, "pack_image: unpack: nothing written to %s\n", operands[1].c_str());
        return kExitFailed;
    }
    printf("pack_image: wrote the %d package files to %s\n", check.table.View().count,
           operands[1].c_str());
    return kExitOk;
}

// Prints `table` as a listing: index, name, size and inflated bytes of every row, and the total.
void PrintTable(const PackageTable& table) {
    int width = 14, sizeWidth = 9;  // wide enough for the built-in table
    for (int i = 0; i < table.count; ++i) {
        width = std::max(width, static_cast<int>(strlen(table.rows[i].name)));
        sizeWidth =
            std::max(sizeWidth, static_cast<int>(std::to_string(table.rows[i].size).size()));
    }
    uint64_t start = 0;
    printf("   #  %-*s %*s  %s\n", width, "file", sizeWidth, "size", "inflated bytes");
    for (int i = 0; i < table.count; ++i) {
        const PayloadEntry& entry = table.rows[i];
        if (entry.size == 0) {
            printf("  %2d  %-*s %*u  (none)\n", i, width, entry.name, sizeWidth, entry.size);
        } else {
            printf("  %2d  %-*s %*u  %8llu..%llu\n", i, width, entry.name, sizeWidth, entry.size,
                   static_cast<unsigned long long>(start),
                   static_cast<unsigned long long>(start + entry.size - 1));
        }
        start += entry.size;
    }
    printf("      %-*s %*llu\n", width, "total", sizeWidth, static_cast<unsigned long long>(start));
}

// pack_image table [--from DIR | --table FILE]
int RunTable(int argc, char** argv) {
    std::string from, tableFile, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp(stdout);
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
        if (!MakeTableFromFolder(from, kBuiltInTable, &table, &error)) {
            fprintf(stderr, "pack_image: refused: %s\n", error.c_str());
            return kExitFailed;
        }
        fputs(FormatTableFile(table.View()).c_str(), stdout);
    } else if (!tableFile.empty()) {
        if (!ReadTableFile(tableFile, &table, &error)) {
            fprintf(stderr, "pack_image: refused: %s\n", error.c_str());
            return kExitFailed;
        }
        PrintTable(table.View());
    } else {
        PrintTable(kBuiltInTable);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "pack_image: table: cannot write the output: %s\n", strerror(errno));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("say what to do: pack, verify, unpack or table");
    if (IsHelp(argv[1])) {
        PrintHelp(stdout);
        return kExitOk;
    }
    if (strcmp(argv[1], "pack") == 0) return RunPack(argc, argv);
    if (strcmp(argv[1], "verify") == 0) return RunVerify(argc, argv);
    if (strcmp(argv[1], "unpack") == 0) return RunUnpack(argc, argv);
    if (strcmp(argv[1], "table") == 0) return RunTable(argc, argv);
    return UsageError(std::string("unknown command ") + argv[1]);
}
