// Outputs on a disk that fills up: the old output or none, and the file that did not fit named.

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "cli_fixture.h"
#include "support/host/host_files.h"

namespace {

// A small disk of its own: a 512 KiB tmpfs, smaller than a package image, in a mount namespace
// of this process, so that it goes when the test does.
class FullDisk : public UserFiles {
  protected:
    void SetUp() override {
        UserFiles::SetUp();
        m_disk = m_temp / "disk";
        mkdir(m_disk.c_str(), 0755);
        // The order matters: the new namespace comes first, and making its mounts private keeps
        // the tmpfs from propagating back to the host's.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", m_disk.c_str(), "tmpfs", 0, "size=512k") != 0) {
            // Skipping in SetUp leaves out the test body, but TearDown still runs, which is why
            // m_mounted is set only after this.
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno)
                         << "): the full-disk cases need root and mount rights";
        }
        m_mounted = true;
    }
    void TearDown() override {
        // MNT_DETACH takes the disk out of the folder tree at once, even when something still uses
        // it.
        if (m_mounted) (void)umount2(m_disk.c_str(), MNT_DETACH);
    }

    std::string m_disk;
    bool m_mounted = false;
};

TEST_F(FullDisk, PackLeavesTheOldImageOrNothingAndSaysWhy) {
    // The empty disk comes first because both passes share one disk: the other way round, the old
    // image would still lie there in the pass that expects no file.
    for (bool outExisted : {false, true}) {
        SCOPED_TRACE(outExisted ? "an old image on the disk" : "an empty disk");
        if (outExisted) WriteFileBytes(m_disk + "/image.exe", {'o', 'l', 'd'});
        ToolRun run = Run("pack --program program.exe --package pkg --out disk/image.exe");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  "pack_image: refused: disk/image.exe: cannot write the output: No space left on "
                  "device\n");
        EXPECT_EQ(ListNames(m_disk),
                  outExisted ? std::vector<std::string>{"image.exe"} : std::vector<std::string>{});
        if (outExisted) {
            EXPECT_EQ(ReadFileBytes(m_disk + "/image.exe"), (std::vector<uint8_t>{'o', 'l', 'd'}));
        }
    }
}

TEST_F(FullDisk, UnpackLeavesNothingAndNamesTheFileThatDidNotFit) {
    // The image goes to out, off the small disk, so only the unpacked files meet the limit:
    // data1.cab alone takes 547865 bytes, and the disk holds 524288.
    PackGood();
    ToolRun run = Run("unpack out/image.exe disk/unpacked");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.out.find("FAILED: disk/unpacked: cannot write data1.cab: No space left on device"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(ListNames(m_disk), std::vector<std::string>{});
}

// Here the output folder is the mount point itself, which a rename cannot replace, so the files
// have to be written inside it and taken out again on failure.
TEST_F(FullDisk, UnpackFillsAnEmptyMountPoint) {
    PackGood();
    ToolRun run = Run("unpack out/image.exe disk");
    EXPECT_EQ(run.exitCode, 1) << "the 512 KiB disk cannot hold the files";
    EXPECT_NE(run.out.find("FAILED: disk: cannot write "), std::string::npos) << run.out;
    EXPECT_EQ(ListNames(m_disk), std::vector<std::string>{}) << "the mount point emptied again";
    ASSERT_EQ(umount2(m_disk.c_str(), MNT_DETACH), 0);
    // The same path on a disk of 8 MiB: the run that failed before must now succeed with nothing
    // else changed.
    ASSERT_EQ(mount("tmpfs", m_disk.c_str(), "tmpfs", 0, "size=8m"), 0);
    run = Run("unpack out/image.exe disk");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(SnapshotTree(m_disk), SnapshotTree(m_temp / "pkg"));
}

}  // namespace
