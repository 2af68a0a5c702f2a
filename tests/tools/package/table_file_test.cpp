// Table files and the tables of release folders: the rules a name and a table must keep (each
// refusal named by its file and rule), the order `table --from` gives, the size limits at their
// edges, and a table file written out reading back as the same table.
#include "package/table_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "package/release_folder.h"
#include "package/table_rules.h"
#include "support/case_names.h"
#include "support/host/host_files.h"

namespace {

// The rows of a table, as "size name" strings, for comparing tables in one view.
std::vector<std::string> RowTexts(const PackageTable& table) {
    std::vector<std::string> rows;
    for (int i = 0; i < table.count; ++i) {
        rows.push_back(std::to_string(table.rows[i].size) + " " + table.rows[i].name);
    }
    return rows;
}

void WriteFileOfSize(const std::string& path, size_t size) {
    WriteFileBytes(path, std::vector<uint8_t>(size, 'p'));
}

// A release folder with the two files every table needs.
void WriteMinimalRelease(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    WriteFileOfSize(folder + "/setup.exe", 10);
    WriteFileOfSize(folder + "/_ISDEL.EXE", 20);
}

TEST(TableFromFolder, BuiltInNamesComeFirstInTableOrderThenTheRestInByteOrder) {
    TempFolder temp;
    std::string folder = temp / "release";
    mkdir(folder.c_str(), 0755);
    // Built-in names in other letter case and out of order, and names the table does not know.
    WriteFileOfSize(folder + "/zeta", 1);
    WriteFileOfSize(folder + "/_isdel.exe", 2);
    WriteFileOfSize(folder + "/Alpha", 3);
    WriteFileOfSize(folder + "/data.tag", 4);
    WriteFileOfSize(folder + "/read me.txt", 5);
    WriteFileOfSize(folder + "/Setup.Exe", 0);
    WriteFileOfSize(folder + "/B", 6);
    OwnedTable table;
    std::string error;
    ASSERT_TRUE(MakeTableFromFolder(folder, kBuiltInTable, &table, &error)) << error;
    EXPECT_EQ(RowTexts(table.View()),
              (std::vector<std::string>{"0 Setup.Exe", "4 data.tag", "2 _isdel.exe", "3 Alpha",
                                        "6 B", "5 read me.txt", "1 zeta"}));
}

TEST(TableFromFolder, ALinkToAPlainFileCountsAsThatFile) {
    TempFolder temp;
    std::string folder = temp / "release";
    WriteMinimalRelease(folder);
    WriteFileOfSize(temp / "outside.bin", 7);
    ASSERT_EQ(0, symlink((temp / "outside.bin").c_str(), (folder + "/linked.bin").c_str()));
    OwnedTable table;
    std::string error;
    ASSERT_TRUE(MakeTableFromFolder(folder, kBuiltInTable, &table, &error)) << error;
    EXPECT_EQ(RowTexts(table.View()),
              (std::vector<std::string>{"10 setup.exe", "20 _ISDEL.EXE", "7 linked.bin"}));
}

// One refusal of `table --from`: what to add to (or take from) a minimal release folder, and the
// one line the refusal must give, with "DIR" standing for the folder.
struct FolderRefusal {
    const char* name;
    std::function<void(const std::string& folder)> spoil;
    const char* expected;
};

void Add(const std::string& folder, const std::string& name) {
    WriteFileOfSize(folder + "/" + name, 1);
}

const FolderRefusal kFolderRefusals[] = {
    {"Colon", [](const std::string& d) { Add(d, "a:b"); },
     "DIR/a:b: the name holds ':', which no Windows file name may hold (none of \\ / : * ? \" < "
     "> |)"},
    {"Backslash", [](const std::string& d) { Add(d, "a\\b"); }, "DIR/a\\b: the name holds '\\'"},
    {"Asterisk", [](const std::string& d) { Add(d, "a*"); }, "DIR/a*: the name holds '*'"},
    {"QuestionMark", [](const std::string& d) { Add(d, "a?"); }, "DIR/a?: the name holds '?'"},
    {"Quote", [](const std::string& d) { Add(d, "a\"b"); }, "DIR/a\"b: the name holds '\"'"},
    {"Less", [](const std::string& d) { Add(d, "a<b"); }, "DIR/a<b: the name holds '<'"},
    {"Greater", [](const std::string& d) { Add(d, "a>b"); }, "DIR/a>b: the name holds '>'"},
    {"Bar", [](const std::string& d) { Add(d, "a|b"); }, "DIR/a|b: the name holds '|'"},
    {"EndsInADot", [](const std::string& d) { Add(d, "notes."); },
     "DIR/notes.: the name ends in a dot, which Windows drops from file names"},
    {"EndsInASpace", [](const std::string& d) { Add(d, "notes "); },
     "DIR/notes : the name ends in a space, which Windows drops from file names"},
    {"NotAscii", [](const std::string& d) { Add(d, "caf\xc3\xa9"); },
     "DIR/caf\xc3\xa9: the name holds the byte 0xc3, which is not printable ASCII (the "
     "launcher's names are ANSI, and only ASCII is the same in every code page)"},
    {"ControlCharacter", [](const std::string& d) { Add(d, "line\nbreak"); },
     "DIR/line\\x0abreak: the name holds the byte 0x0a, which is not printable ASCII"},
    {"DeviceName", [](const std::string& d) { Add(d, "con"); },
     "DIR/con: the name is the Windows device name CON (reserved with or without an extension)"},
    {"DeviceNameWithAnExtension", [](const std::string& d) { Add(d, "Lpt9.txt"); },
     "DIR/Lpt9.txt: the name is the Windows device name LPT9"},
    {"DeviceNameWithSpacesBeforeTheExtension", [](const std::string& d) { Add(d, "NUL  .log"); },
     "DIR/NUL  .log: the name is the Windows device name NUL"},
    {"NamesDifferingOnlyByCase",
     [](const std::string& d) {
         Add(d, "Readme");
         Add(d, "README");
     },
     "DIR/README and DIR/Readme: the names differ only by letter case, and name one file on "
     "Windows"},
    {"InstallerInTwoLetterCases", [](const std::string& d) { Add(d, "SETUP.EXE"); },
     "DIR/SETUP.EXE and DIR/setup.exe: the names differ only by letter case"},
    {"Subfolder", [](const std::string& d) { mkdir((d + "/sub").c_str(), 0755); },
     "DIR/sub: a folder: a package holds plain files only"},
    {"LinkToAFolder", [](const std::string& d) { (void)symlink("/", (d + "/root").c_str()); },
     "DIR/root: a link to a folder: a package holds plain files only"},
    {"DanglingLink", [](const std::string& d) { (void)symlink("gone", (d + "/dangling").c_str()); },
     "DIR/dangling: a link to nothing: a package holds plain files only"},
    {"NamedPipe", [](const std::string& d) { (void)mkfifo((d + "/pipe").c_str(), 0644); },
     "DIR/pipe: a named pipe: a package holds plain files only"},
    // A device node of our own in the temporary folder (the machine's /dev is never touched).
    {"Device",
     [](const std::string& d) { (void)mknod((d + "/dev").c_str(), S_IFCHR | 0600, makedev(1, 3)); },
     "DIR/dev: a device: a package holds plain files only"},
    {"Socket",
     [](const std::string& d) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         std::string path = d + "/socket";
         ASSERT_LT(path.size(), sizeof address.sun_path);
         memcpy(address.sun_path, path.c_str(), path.size());
         (void)bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         close(fd);
     },
     "DIR/socket: a socket: a package holds plain files only"},
    {"NoInstaller", [](const std::string& d) { unlink((d + "/setup.exe").c_str()); },
     "DIR: no setup.exe (in any letter case): the launcher starts the installer by that name"},
    {"NoLockFile", [](const std::string& d) { unlink((d + "/_ISDEL.EXE").c_str()); },
     "DIR: no _ISDEL.EXE (in any letter case): the launcher follows the installer by that "
     "file's lock"},
    // Sparse files: their sizes cost no disk.
    {"FileOf4GiB",
     [](const std::string& d) { (void)truncate((d + "/setup.exe").c_str(), 1ll << 32); },
     "DIR/setup.exe: 4294967296 bytes: a package file must be under 4 GiB (4294967296 bytes), a "
     "row's size has 32 bits"},
    {"TotalOver2GiB",
     [](const std::string& d) {
         Add(d, "big");
         (void)truncate((d + "/big").c_str(), PackageTotalLimit() - 29);  // with the other two
     },
     "DIR: the files total 2146746517 bytes, more than 2146746516: the package image must stay "
     "under 2 GiB (2147483648 bytes), since the launcher's C runtime counts stream positions in "
     "signed 32 bits"},
};

class TableFromFolderRefusal : public testing::TestWithParam<FolderRefusal> {};

TEST_P(TableFromFolderRefusal, NamesTheFileAndTheRule) {
    TempFolder temp;
    std::string folder = temp / "release";
    WriteMinimalRelease(folder);
    GetParam().spoil(folder);
    OwnedTable table;
    std::string error;
    EXPECT_FALSE(MakeTableFromFolder(folder, kBuiltInTable, &table, &error));
    std::string expected = GetParam().expected;
    for (size_t at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR")) {
        expected.replace(at, 3, folder);
    }
    EXPECT_EQ(error.substr(0, expected.size()), expected);
}

INSTANTIATE_NAMED_CASES(Rules, TableFromFolderRefusal, FolderRefusal,
                        testing::ValuesIn(kFolderRefusals));

TEST(TableLimits, TheTotalLimitIsTheLargestWhoseImageStaysUnder2GiB) {
    uint64_t limit = PackageTotalLimit();
    EXPECT_EQ(limit, 2146746516u);
    EXPECT_LT(kPayloadOffset + compressBound(limit), 1ull << 31);
    EXPECT_GE(kPayloadOffset + compressBound(limit + 1), 1ull << 31);
    // At the limit the table is accepted, one byte more is refused.
    for (uint64_t total : {limit, limit + 1}) {
        std::vector<PayloadEntry> rows = {
            {10, "setup.exe"}, {20, "_ISDEL.EXE"}, {static_cast<uint32_t>(total - 30), "big"}};
        std::string error;
        EXPECT_EQ(CheckTableRules(rows, {"a", "b", "c"}, "T", &error), total == limit) << error;
    }
}

// One table file and what reading it must give: the rows, or the one-line refusal.
struct TableFileCase {
    const char* name;
    const char* text;
    const char* expected;  // rows joined by "|", or the refusal
};

const TableFileCase kTableFiles[] = {
    {"RowsCommentsAndBlankLines", "# a table\n\n1 setup.exe\n   \n#x\n0 read me.txt\n2 _ISDEL.EXE",
     "1 setup.exe|0 read me.txt|2 _ISDEL.EXE"},
    {"LargestSize", "4294967295 setup.exe\n1 _ISDEL.EXE\n",
     "T: the files total 4294967296 bytes, more than 2146746516"},
    {"EmptyName", "1 setup.exe\n1 _ISDEL.EXE\n5 \n", "T:3: the name is empty"},
    {"SizeOf4GiB", "4294967296 setup.exe\n",
     "T:1: \"setup.exe\": 4294967296 bytes: a package file must be under 4 GiB"},
    {"SizeOfManyDigits", "123456789012345678901234567890 setup.exe\n",
     "T:1: \"setup.exe\": 123456789012345678901234567890 bytes: a package file must be under 4 "
     "GiB"},
    {"LeadingZero", "07 setup.exe\n",
     "T:1: expected the size in bytes (decimal, no leading zeros), one space and the file name"},
    {"NoName", "1 setup.exe\n7\n", "T:2: expected the size in bytes"},
    {"TabForTheSpace", "1\tsetup.exe\n", "T:1: expected the size in bytes"},
    {"IndentedRow", " 1 setup.exe\n", "T:1: expected the size in bytes"},
    {"WindowsLineEnds", "1 setup.exe\r\n1 _ISDEL.EXE\r\n",
     "T:1: the line ends in a carriage return; save the file with plain line feeds"},
    {"DeviceName", "1 setup.exe\n1 _ISDEL.EXE\n1 PRN.dat\n",
     "T:3: the name is the Windows device name PRN"},
    {"NamesDifferingOnlyByCase", "1 setup.exe\n1 _ISDEL.EXE\n1 Setup.EXE\n",
     "T:1: \"setup.exe\" and T:3: \"Setup.EXE\": the names differ only by letter case"},
    {"NoRows", "# nothing\n", "T: no setup.exe (in any letter case)"},
};

class TableFileReading : public testing::TestWithParam<TableFileCase> {};

TEST_P(TableFileReading, GivesTheRowsOrNamesTheLine) {
    OwnedTable table;
    std::string error, got;
    if (ParseTableFile(GetParam().text, "T", &table, &error)) {
        for (const std::string& row : RowTexts(table.View())) got += (got.empty() ? "" : "|") + row;
    } else {
        got = error.substr(0, strlen(GetParam().expected));
    }
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_NAMED_CASES(Files, TableFileReading, TableFileCase, testing::ValuesIn(kTableFiles));

TEST(TableFile, ANameOf255BytesFitsAndOneOf256DoesNot) {
    for (size_t length : {255u, 256u}) {
        std::string text = "1 setup.exe\n1 _ISDEL.EXE\n9 " + std::string(length, 'n') + "\n";
        OwnedTable table;
        std::string error;
        EXPECT_EQ(ParseTableFile(text, "T", &table, &error), length == 255) << error;
        if (length == 255) {
            ASSERT_EQ(table.rows.size(), 3u);
            EXPECT_EQ(table.rows[2].name, std::string(255, 'n'));
        } else {
            EXPECT_EQ(error,
                      "T:3: the name is 256 bytes long; a row holds at most 255 (its name "
                      "field is 256 bytes with the terminator)");
        }
    }
}

TEST(TableFile, WrittenOutItReadsBackAsTheSameTable) {
    OwnedTable table;
    table.rows = {{0, "setup.exe"}, {3145728, "Data1.cab"}, {7, "read me.txt"}, {1, "_isdel.exe"}};
    OwnedTable back;
    std::string error;
    ASSERT_TRUE(ParseTableFile(FormatTableFile(table.View()), "T", &back, &error)) << error;
    EXPECT_EQ(RowTexts(back.View()), RowTexts(table.View()));
}

TEST(TableFile, ATableFileOverItsLimitIsRefusedUnread) {
    TempFolder temp;
    WriteFileBytes(temp / "huge.txt", std::vector<uint8_t>(kTableFileSizeLimit + 1, '#'));
    OwnedTable table;
    std::string error;
    EXPECT_FALSE(ReadTableFile(temp / "huge.txt", &table, &error));
    EXPECT_EQ(error, temp / "huge.txt" +
                         ": size: expected a table file of at most 1048576 bytes, got 1048577");
}

}  // namespace
