// A release of another table, from its folder to a checked image, and its table file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_fixture.h"
#include "pe/pe_image.h"
#include "support/expected/expected_layout.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"

namespace {

// How many rows the launcher the Win32 build made has room for within the payload offset: the
// image outside its table section stays as it is, the section holds a header, the rows and the
// record. -1 when it is not built.
int RowsTheBuiltLauncherHasRoomFor() {
    const std::string launcher = std::string(WIN32_BUILD_DIR) + "/src/app/launcher.exe";
    if (!FileExists(launcher)) return -1;
    std::vector<uint8_t> bytes = ReadFileBytes(launcher);
    PeImage pe;
    std::string error;
    if (!ReadPeHeaders(bytes.data(), bytes.size(), bytes.size(), &pe, &error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    for (const PeSection& section : pe.sections) {
        if (section.name != ".pkgtab") continue;
        uint64_t taken =
            bytes.size() - section.rawSize + kExpectedTableHeaderBytes + kExpectedRecordBytes;
        return static_cast<int>((kExpectedPayloadOffset - taken) / kExpectedTableRowBytes);
    }
    ADD_FAILURE() << launcher << " has no table section";
    return -1;
}

// A folder of more files than a table file may hold rows (4096): `table --from` refuses it in
// one line, before it looks at a file, saying how many rows the default launcher has room for,
// which is what the launcher built has; a folder at the bound gives a table that `table --table`
// takes.
TEST_F(UserFiles, AFolderOfMoreFilesThanATableMayHoldIsRefusedWithTheLaunchersRoom) {
    std::string release = m_temp / "release";
    mkdir(release.c_str(), 0755);
    WriteFileBytes(release + "/setup.exe", Bytes("installer"));
    WriteFileBytes(release + "/_isdel.exe", Bytes("lock"));
    for (int file = 3; file <= 4096; ++file) {
        WriteFileBytes(release + "/f" + std::to_string(file), {});
    }
    ToolRun atTheBound = Run("table --from release");
    ASSERT_EQ(atTheBound.exitCode, 0) << atTheBound.err;
    WriteFileBytes(m_temp / "release.table", Bytes(atTheBound.out));
    ToolRun taken = Run("table --table release.table --rows");
    EXPECT_EQ(taken.exitCode, 0) << taken.err;

    WriteFileBytes(release + "/one too many", {});
    ToolRun refused = Run("table --from release");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    const std::string start =
        "pack_image: refused: release: 4097 files, more than the 4096 rows a table may have; "
        "within its 81920 bytes the default launcher has room for ";
    ASSERT_EQ(refused.err.compare(0, start.size(), start), 0) << refused.err;
    int room = RowsTheBuiltLauncherHasRoomFor();
    if (room < 0) GTEST_SKIP() << "no Win32 build: the launcher's room is not compared";
    EXPECT_EQ(refused.err, start + std::to_string(room) + " rows of 260 bytes\n");
}

// A release unlike the built-in table, from its folder to a checked image, as the README shows:
// its table file, a launcher that carries that table, pack, verify, unpack; and what refuses a
// launcher or a table file of another release.
TEST_F(UserFiles, ANewReleaseGoesFromItsFolderToAVerifiedImageOfItsTable) {
    std::string release = m_temp / "release";
    mkdir(release.c_str(), 0755);
    WriteFileBytes(release + "/setup.exe", Bytes("installer"));
    WriteFileBytes(release + "/read me.txt", Bytes("notes"));
    WriteFileBytes(release + "/empty.dat", {});
    WriteFileBytes(release + "/Data1.cab", std::vector<uint8_t>(300000, 'c'));
    WriteFileBytes(release + "/_isdel.exe", Bytes("lock"));
    ToolRun table = Run("table --from release");
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // The built-in table's names first, in its order, then the others by name.
    EXPECT_EQ(table.out,
              "# Package table: the size in bytes, one space, the file name; rows in payload "
              "order.\n# 5 files, 300018 bytes.\n9 setup.exe\n300000 Data1.cab\n4 _isdel.exe\n"
              "0 empty.dat\n5 read me.txt\n");
    WriteFileBytes(m_temp / "release.table", Bytes(table.out));
    ToolRun listing = Run("table --table release.table");
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_NE(Squeeze(listing.out).find("3 empty.dat 0 (none)\n 4 read me.txt 5 300013..300017"),
              std::string::npos)
        << listing.out;

    ToolRun wrongLauncher = Run("pack --program program.exe --package release --out out/r.exe");
    EXPECT_EQ(wrongLauncher.exitCode, 1);
    EXPECT_NE(wrongLauncher.err.find("program.exe: the program image carries another package "
                                     "table: row 0 is SETUP.EXE of 59904 bytes, the folder's "
                                     "table has setup.exe of 9 bytes; build it with TABLE="),
              std::string::npos)
        << wrongLauncher.err;

    FixtureImageOptions launcher;
    launcher.carriedTable = {{9, "setup.exe"},
                             {300000, "Data1.cab"},
                             {4, "_isdel.exe"},
                             {0, "empty.dat"},
                             {5, "read me.txt"}};
    WriteFileBytes(m_temp / "release.exe", BuildFixtureImage(launcher));
    ToolRun pack =
        Run("pack --program release.exe --package release --out out/r.exe --table release.table");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(pack.out,
              "pack_image: wrote out/r.exe (program image padded to 81920, 5 package files)\n");
    ToolRun verify = Run("verify out/r.exe --package release");
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_NE(Squeeze(verify.out)
                  .find("package table carried by the program image: 5 rows, "
                        "300018 bytes (not the built-in table)"),
              std::string::npos)
        << verify.out;
    ToolRun unpack = Run("unpack out/r.exe again --table release.table");
    ASSERT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;
    EXPECT_EQ(SnapshotTree(m_temp / "again"), SnapshotTree(release));

    // The built-in table's file, against the new release's image and launcher.
    WriteFileBytes(m_temp / "builtin.table", Bytes(Run("table --from pkg").out));
    for (const char* args : {"verify out/r.exe --table builtin.table",
                             "unpack out/r.exe other --table builtin.table"}) {
        ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 1) << args;
        EXPECT_NE(run.out.find("FAILED: the program image carries another package table: row 0 "
                               "is setup.exe of 9 bytes, builtin.table has SETUP.EXE of 59904 "
                               "bytes\n"),
                  std::string::npos)
            << args << "\n"
            << run.out;
    }
    ToolRun wrongTable =
        Run("pack --program release.exe --package pkg --out out/p.exe --table builtin.table");
    EXPECT_EQ(wrongTable.exitCode, 1);
    EXPECT_NE(wrongTable.err.find("release.exe: the program image carries another package table: "
                                  "row 0 is setup.exe of 9 bytes, builtin.table has SETUP.EXE of "
                                  "59904 bytes; build it with TABLE=builtin.table\n"),
              std::string::npos)
        << wrongTable.err;
    EXPECT_FALSE(FileExists(m_temp / "out/p.exe"));
    EXPECT_FALSE(FileExists(m_temp / "other"));
}

// `table --from DIR > DIR/T`: the shell makes T before the tool lists the folder, and a table
// that listed its own file would never match the folder again. The refusal says to remove T; a
// T left there, empty, and a hidden file are noted whenever the folder is listed.
TEST_F(UserFiles, ATableFileWrittenIntoItsOwnReleaseFolderIsRefusedAndNotedLater) {
    WriteFileBytes(m_temp / "pkg/release.table", {});
    ToolRun run =
        RunWithStandardOutput(m_temp.path(), Words("table --from pkg"), "pkg/release.table");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "pack_image: refused: pkg/release.table: the table is being written to this file, in "
              "the release folder, where it would list itself; remove pkg/release.table and write "
              "the table outside the folder\n");

    WriteFileBytes(m_temp / "pkg/.notes", Bytes("x"));
    WriteFileBytes(m_temp / "pkg/.empty", {});
    for (const char* args : {"table --from pkg", "table --from pkg --rows"}) {
        ToolRun listed = Run(args);
        EXPECT_EQ(listed.exitCode, 0) << args;
        EXPECT_NE(listed.out.find("0 release.table\n"), std::string::npos) << listed.out;
        EXPECT_EQ(listed.err,
                  "pack_image: note: pkg/.empty is a hidden file, and empty; it is listed as a "
                  "package file (remove it if it is not one)\n"
                  "pack_image: note: pkg/.notes is a hidden file; it is listed as a package file "
                  "(remove it if it is not one)\n"
                  "pack_image: note: pkg/release.table is an empty file; it is listed as a package "
                  "file (remove it if it is not one)\n")
            << args;
    }
}

}  // namespace
