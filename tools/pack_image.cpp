// pack_image: builds a package image from a program image and a folder of package files, checks
// existing package images and unpacks them. Exit codes: 0 done, 1 refused or failed
// verification, 2 usage.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "pack_package.h"
#include "package_report.h"
#include "payload/payload_table.h"
#include "unpack_package.h"
#include "verify_package.h"

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

void PrintHelp(FILE* out) {
    // The four arguments fill the conversions in the order of the text: the offset the image is
    // padded to, the number of files in the stream, the offset again as the size limit of IMAGE (a
    // longer one would run into the payload), and the number of files unpack writes. A conversion
    // added to the text needs its argument at the matching place.
    fprintf(out,
            "pack_image: build and check package images of the installer launcher.\n"
            "\n"
            "A package image is the launcher's program image, padded with zero bytes to offset\n"
            "%u, followed by one zlib stream of the %d package files concatenated in the\n"
            "order of the launcher's built-in table. The launcher finds the payload at that\n"
            "fixed offset and splits it by the table's sizes, so the files must match the table.\n"
            "\n"
            "Usage:\n"
            "  pack_image pack --program IMAGE --package DIR --out FILE\n"
            "      Pack the program image IMAGE (a PE32 i386 executable of at most %u bytes)\n"
            "      and the package files in DIR (exactly the files of the table, each of its\n"
            "      size) into FILE. The same inputs always give the same bytes.\n"
            "\n"
            "  pack_image verify IMAGE [--package DIR]\n"
            "      Check the package image IMAGE: the program image, the payload's place, its\n"
            "      zlib header, that the stream ends at the last byte (or where an Authenticode\n"
            "      signature begins), the inflated length, each file's stretch and the Adler-32\n"
            "      check value. With --package, also compare every file with DIR's. Prints a\n"
            "      table of the files and names the first failing file and byte.\n"
            "\n"
            "  pack_image unpack IMAGE DIR\n"
            "      Write the package files of the package image IMAGE (signed or not) into the\n"
            "      new folder DIR, for when an image comes back and its folder is gone. IMAGE is\n"
            "      checked as verify checks it while the files are written; DIR must not exist\n"
            "      or be empty, and it appears with all %d files or not at all. A failure is\n"
            "      reported as verify reports it. pack, then unpack, gives the same files.\n"
            "\n"
            "  pack_image table\n"
            "      Print the package table: the files DIR must hold, in payload order.\n"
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
            kPayloadOffset, kPayloadFileCount, kPayloadOffset, kPayloadFileCount);
}

// Hands back the exit status, so a caller reports and leaves in a single return. The message goes
// to standard error and keeps standard output for reports and help.
int UsageError(const std::string& message) {
    fprintf(stderr, "pack_image: %s\nTry 'pack_image --help'.\n", message.c_str());
    return kExitUsage;
}

// The bare word "help" counts too, and the subcommands ask this before they look at an operand:
// "verify help" prints the text, and an image of that name has to be given as "./help". A value
// that follows an option is not asked about, so "--package help" names a folder.
bool IsHelp(const char* arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "help") == 0;
}

// Takes the value of option argv[*i] into *value. Returns false when it is missing or repeated.
bool TakeValue(int argc, char** argv, int* i, std::string* value, std::string* error) {
    if (*i + 1 >= argc) {
        *error = std::string(argv[*i]) + " needs a value";
        return false;
    }
    // A value that is already filled marks a repeat: in "--out a --out b" the second option finds
    // "a" here.
    if (!value->empty()) {
        *error = std::string(argv[*i]) + " given twice";
        return false;
    }
    *value = argv[++*i];
    // Empty stands for "not given", both in the repeat test above and in RunPack's test for
    // missing options, so an empty value, as from an unset shell variable in quotes, cannot be
    // accepted. The index has moved on to the value by now, which is why the message takes the
    // option's name from one place before it.
    if (value->empty()) {
        *error = std::string(argv[*i - 1]) + " needs a non-empty value";
        return false;
    }
    return true;
}

int RunPack(int argc, char** argv) {
    std::string program, package, out, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp(stdout);
            return kExitOk;
        }
        // The slot is the variable the option fills, so one TakeValue call serves all three and
        // they may come in any order. With "--out x" at index 2, TakeValue leaves i at 3 and the
        // loop goes on at 4.
        std::string* slot = strcmp(argv[i], "--program") == 0   ? &program
                            : strcmp(argv[i], "--package") == 0 ? &package
                            : strcmp(argv[i], "--out") == 0     ? &out
                                                                : nullptr;
        // pack has no operands, so a stray path ends here just as a misspelt option does.
        if (slot == nullptr) return UsageError(std::string("pack: unknown argument ") + argv[i]);
        if (!TakeValue(argc, argv, &i, slot, &error)) return UsageError("pack: " + error);
    }
    if (program.empty() || package.empty() || out.empty()) {
        return UsageError("pack needs --program IMAGE, --package DIR and --out FILE");
    }
    if (!PackPackage(program, package, out, &error)) {
        fprintf(stderr, "pack_image: refused: %s\n", error.c_str());
        return kExitFailed;
    }
    printf("pack_image: wrote %s (program image padded to %u, %d package files)\n", out.c_str(),
           kPayloadOffset, kPayloadFileCount);
    return kExitOk;
}

int RunVerify(int argc, char** argv) {
    std::string image, package, error;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp(stdout);
            return kExitOk;
        }
        // Has to come before the test for a leading dash, which would refuse it. That test keeps a
        // misspelt option from being taken for the image; an image whose name starts with a dash
        // can be given as "./-name".
        if (strcmp(argv[i], "--package") == 0) {
            if (!TakeValue(argc, argv, &i, &package, &error)) return UsageError("verify: " + error);
        } else if (argv[i][0] == '-' || !image.empty()) {
            return UsageError(std::string("verify: unexpected argument ") + argv[i]);
        } else {
            image = argv[i];
        }
    }
    // Also catches an empty argument, which leaves image as it was.
    if (image.empty()) return UsageError("verify needs the package image to check");
    // package is still empty here when the option was not given.
    PackageCheck check = CheckPackageFile(image, package);
    // The report is printed whether the check passed or not, and the exit status comes from the
    // same result, so the two agree.
    fputs(FormatPackageReport(check, kBuiltInTable).c_str(), stdout);
    return check.ok() ? kExitOk : kExitFailed;
}

int RunUnpack(int argc, char** argv) {
    std::vector<std::string> operands;
    for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintHelp(stdout);
            return kExitOk;
        }
        // The third operand is refused before it is stored, so the vector holds at most two:
        // "unpack a b c" stops at c, while "unpack a" gets through the loop and fails the count
        // below.
        if (argv[i][0] == '-' || operands.size() == 2) {
            return UsageError(std::string("unpack: unexpected argument ") + argv[i]);
        }
        operands.push_back(argv[i]);
    }
    if (operands.size() != 2) return UsageError("unpack needs the package image and a new folder");
    PackageCheck check = UnpackPackage(operands[0], operands[1]);
    fputs(FormatPackageReport(check, kBuiltInTable).c_str(), stdout);
    // The report with the reason has gone to standard output by now; this line goes to standard
    // error, so it is seen even when the report is sent to a file.
    if (!check.ok()) {
        fprintf(stderr, "pack_image: unpack: nothing written to %s\n", operands[1].c_str());
        return kExitFailed;
    }
    printf("pack_image: wrote the %d package files to %s\n", kPayloadFileCount,
           operands[1].c_str());
    return kExitOk;
}

int RunTable() {
    fputs(FormatPackageTable(kBuiltInTable).c_str(), stdout);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come first, since everything below reads argv[1].
    if (argc < 2) return UsageError("say what to do: pack, verify, unpack or table");
    if (IsHelp(argv[1])) {
        PrintHelp(stdout);
        return kExitOk;
    }
    // A subcommand gets the whole argument list and starts at index 2, past the program's name and
    // its own; what it returns becomes the exit status.
    if (strcmp(argv[1], "pack") == 0) return RunPack(argc, argv);
    if (strcmp(argv[1], "verify") == 0) return RunVerify(argc, argv);
    if (strcmp(argv[1], "unpack") == 0) return RunUnpack(argc, argv);
    if (strcmp(argv[1], "table") == 0 && argc == 2) return RunTable();
    return UsageError(std::string("unknown command ") + argv[1]);
}
