// The tables of release folders: the order `table --from` gives, links, and each refusal named by
// its file and rule.
#include "package/release_folder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "package/table_rules.h"
#include "row_texts.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"

namespace {

// Builds release folders on disk and checks the package table that MakeTableFromFolder derives
// from them. Two tests compare the resulting rows, for their order and for a link to a file. The
// rest start from a minimal folder that would be accepted, spoil it in one way and compare the
// refusal with the expected text. Files are filled with a repeated letter, since the checks here
// look at names, sizes and kinds of entry and not at content.
void WriteFileOfSize(const std::string& path, size_t size) {
    WriteFileBytes(path, std::vector<uint8_t>(size, 'p'));
}

// A release folder with the two files every table needs.
void WriteMinimalRelease(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    // The sizes 10 and 20 are counted on elsewhere: the link test expects them in its rows, and
    // TotalOver2GiB subtracts them from the limit.
    WriteFileOfSize(folder + "/setup.exe", 10);
    WriteFileOfSize(folder + "/_ISDEL.EXE", 20);
}

TEST(TableFromFolder, BuiltInNamesComeFirstInTableOrderThenTheRestInByteOrder) {
    TempFolder temp;
    std::string folder = temp / "release";
    mkdir(folder.c_str(), 0755);
    // Built-in names in other letter case and out of order, and names the table does not know.
    WriteFileOfSize(folder + "/zeta", 1);
    // Each file has a different size, so a row that pairs a name with another file's size shows up
    // in the comparison.
    WriteFileOfSize(folder + "/_isdel.exe", 2);
    WriteFileOfSize(folder + "/Alpha", 3);
    WriteFileOfSize(folder + "/data.tag", 4);
    WriteFileOfSize(folder + "/read me.txt", 5);
    WriteFileOfSize(folder + "/Setup.Exe", 0);
    WriteFileOfSize(folder + "/B", 6);
    OwnedTable table;
    std::string error;
    ASSERT_TRUE(MakeTableFromFolder(folder, kBuiltInTable, &table, &error)) << error;
    // Setup.Exe, data.tag and _isdel.exe match built-in names without regard to letter case and
    // come first in the built-in order, but keep the folder's spelling. The others follow by byte
    // value, capitals before small letters: Alpha, B, read me.txt, zeta. The empty Setup.Exe still
    // gets a row.
    EXPECT_EQ(RowTexts(table.View()),
              (std::vector<std::string>{"0 Setup.Exe", "4 data.tag", "2 _isdel.exe", "3 Alpha",
                                        "6 B", "5 read me.txt", "1 zeta"}));
}

TEST(TableFromFolder, ALinkToAPlainFileCountsAsThatFile) {
    TempFolder temp;
    std::string folder = temp / "release";
    WriteMinimalRelease(folder);
    WriteFileOfSize(temp / "outside.bin", 7);
    // The target lies outside the release folder, so it gets no row of its own. The expected row
    // takes its name from the link and its size, 7, from the target.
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
    // Returns nothing, which lets a case use ASSERT_ macros. The results of calls cast to void are
    // not checked here; if such a call does nothing, the folder stays acceptable and the
    // EXPECT_FALSE in the test fails.
    std::function<void(const std::string& folder)> spoil;
    const char* expected;
};

// One byte is enough, because the cases that use this are about the name; TotalOver2GiB resizes
// its file afterwards.
void Add(const std::string& folder, const std::string& name) {
    WriteFileOfSize(folder + "/" + name, 1);
}

// Most cases break one rule about names, kinds of entry or sizes. The expected text may stop
// early: Colon quotes the whole list of forbidden characters, the similar cases after it only
// their beginning. FileOf4GiB uses 1 << 32 = 4294967296, the first size that 32 bits cannot hold.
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
         // Both files can exist only where the file system tells letter cases apart. README is
         // named first in the refusal although it is created second, so the pair does not follow
         // the order of creation.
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
         // The path must be shorter than the field, not equal to it: the address was zeroed above,
         // and the byte left over ends the path.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         memcpy(address.sun_path, path.c_str(), path.size());
         (void)bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         // bind has already created the socket's entry in the folder, and closing the descriptor
         // does not remove it, so the folder scan still meets it.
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
         // The file has to exist first, since truncate does not create one. With the other two the
         // total is 10 + 20 + (limit - 29) = limit + 1, so 2146746517 against 2146746516: one byte
         // too many.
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
    // The sound folder comes first and the spoiling second, because NoInstaller, NoLockFile and
    // FileOf4GiB change files that must already be there.
    WriteMinimalRelease(folder);
    GetParam().spoil(folder);
    OwnedTable table;
    std::string error;
    EXPECT_FALSE(MakeTableFromFolder(folder, kBuiltInTable, &table, &error));
    std::string expected = GetParam().expected;
    // Repeats until no DIR is left, because the refusals about letter case name two files and so
    // hold the mark twice.
    for (size_t at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR")) {
        expected.replace(at, 3, folder);
    }
    // Compares the start only, after the real folder has been filled in, as the cases may leave
    // out the end of a long refusal.
    EXPECT_EQ(error.substr(0, expected.size()), expected);
}

INSTANTIATE_NAMED_CASES(Rules, TableFromFolderRefusal, FolderRefusal,
                        testing::ValuesIn(kFolderRefusals));

}  // namespace
