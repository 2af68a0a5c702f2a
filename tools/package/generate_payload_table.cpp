// generate_payload_table: the build's reader of table files, a host program of the configure
// step. It reads a table file with ReadTableFile, the reader pack_image uses, so that the build
// refuses exactly the tables the tool refuses, with the same line; and it tells CMake the layout
// facts of payload/payload_table.h as the compiler sees them.
//
//   generate_payload_table source TABLE_FILE          the C++ source of the launcher's table
//   generate_payload_table installer-size TABLE_FILE  the size of the installer's row
//   generate_payload_table layout                     the layout as CMake set() lines
//
// Everything goes to standard output; a refusal is one line on standard error ("FILE:LINE: ..."
// as pack_image table --table FILE gives it) and exit code 1, a wrong command line exit code 2.
//
// It links the format part of tools/package (package_table, table_rules, table_file) and
// tools/io, never a generated table: the table it writes is what the tool's table comes from.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "io/printable.h"
#include "package/table_file.h"
#include "payload/payload_table.h"

namespace {

const int kExitRefused = 1;
const int kExitUsage = 2;

const char kUsage[] =
    "usage: generate_payload_table source TABLE_FILE | installer-size TABLE_FILE | layout\n";

// The index of the first row of `table` named `name` in any letter case, or -1. The table
// rules make sure there is one for the installer and for the lock file.
int RowNamed(const OwnedTable& table, const char* name) {
    for (size_t i = 0; i < table.rows.size(); ++i) {
        if (strcasecmp(table.rows[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// `text` as a C string literal. The name rules keep '\' and '"' out of names; they are escaped
// all the same, so that no name could end the literal.
std::string CString(const char* text) {
    std::string quoted = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '"') quoted += '\\';
        quoted += *c;
    }
    return quoted + "\"";
}

// The file name at the end of `path`.
std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The source of the launcher's built-in table for `table`, read from the file `path`: the
// PAYLOAD_TABLE_SECTION the packing tool reads back (a header, the rows, the slot of the program
// image record) and the names the launcher's code uses.
std::string TableSource(const OwnedTable& table, const std::string& path) {
    const std::string count = std::to_string(table.rows.size());
    std::string text =
        "// Generated from " + BaseName(path) +
        " by generate_payload_table; edit the table file.\n"
        "#include \"payload_table.h\"\n"
        "\n"
        "namespace {\n"
        "\n"
        "// The table as the program image carries it: a header, the rows, and the slot of the\n"
        "// program image record, which the packing tool fills.\n"
        "struct CarriedTable {\n"
        "    PayloadTableHeader header;\n"
        "    PayloadEntry rows[" +
        count +
        "];\n"
        "    PayloadImageRecord record;\n"
        "};\n"
        "\n"
        "__attribute__((section(PAYLOAD_TABLE_SECTION), used)) const CarriedTable kCarriedTable = "
        "{\n"
        "    {PAYLOAD_TABLE_TAG, " +
        count +
        ", sizeof(PayloadEntry)},\n"
        "    {\n";
    for (const PayloadEntry& row : table.rows) {
        text += "        {" + std::to_string(row.size) + ", " + CString(row.name) + "},\n";
    }
    text +=
        "    },\n"
        "    {},\n"
        "};\n"
        "\n"
        "}  // namespace\n"
        "\n"
        "const int kPayloadFileCount = " +
        count +
        ";\n"
        "const PayloadEntry* const kPayloadFiles = kCarriedTable.rows;\n"
        "const int kInstallerLockRow = " +
        std::to_string(RowNamed(table, PAYLOAD_LOCK_FILE_NAME)) + ";\n";
    return text;
}

// The layout facts the build's checks of an image use, as CMake reads them.
std::string LayoutLines() {
    std::string text = "# The package layout of payload/payload_table.h, as compiled.\n";
    const struct {
        const char* name;
        uint32_t value;
    } facts[] = {
        {"kPayloadOffset", kPayloadOffset},
        {"kTableRowsOffset", kTableRowsOffset},
        {"kTableRowBytes", kTableRowBytes},
        {"kRecordBytes", kRecordBytes},
    };
    for (const auto& fact : facts) {
        text += std::string("set(") + fact.name + " " + std::to_string(fact.value) + ")\n";
    }
    return text;
}

// Writes `text` to standard output and closes it. Returns false when it did not all arrive.
bool PrintAll(const std::string& text) {
    bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return fclose(stdout) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (!((argc == 3 && (command == "source" || command == "installer-size")) ||
          (argc == 2 && command == "layout"))) {
        fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string text;
    if (command == "layout") {
        text = LayoutLines();
    } else {
        const std::string path = argv[2];
        OwnedTable table;
        std::string error;
        if (!ReadTableFile(path, &table, &error)) {
            fprintf(stderr, "%s\n", Printable(error).c_str());
            return kExitRefused;
        }
        text =
            command == "source"
                ? TableSource(table, path)
                : std::to_string(table.rows[RowNamed(table, PAYLOAD_INSTALLER_NAME)].size) + "\n";
    }
    if (!PrintAll(text)) {
        fputs("generate_payload_table: cannot write to standard output\n", stderr);
        return kExitRefused;
    }
    return 0;
}
