// A release of another table, from its folder to a checked image, and its table file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_fixture.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"

namespace {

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
