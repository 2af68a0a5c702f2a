// Unpack through the library call the pack_image tool makes: the same faults as verify with
// nothing written, the same files as were packed, and a folder that appears whole or not at all.
#include "image/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include "damage_cases.h"
#include "image/check.h"
#include "package_fixture.h"
#include "payload/payload_table.h"
#include "support/host/case_names.h"
#include "support/host/dead_run.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"
#include "support/host/tool_output.h"
#include "walk_fixture.h"

// Unpack checks the image as verify does while it writes: the same fault, and no folder. It
// compares with no folder, so the rows that damage only the folder's side are not its own.
class UnpackDamaged : public PackFixture, public testing::WithParamInterface<DamageCase> {};

std::vector<DamageCase> ImageDamage() {
    std::vector<DamageCase> rows;
    for (const DamageCase& row : DamageCases()) {
        if (!row.compareFolder) rows.push_back(row);
    }
    return rows;
}

TEST_P(UnpackDamaged, NamesTheSameFaultAsVerifyAndWritesNothing) {
    std::vector<uint8_t> image = PackGood();
    GetParam().damage(&image, m_package);
    WriteFileBytes(Image(), image);
    std::string verifyFailure = CheckImageFile(Image(), "").failure;
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        PackageCheck check = UnpackImageFile(Image(), m_out + "/unpacked");
        EXPECT_EQ(check.failure, verifyFailure);
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"})
            << "expected no folder and no temporary file or folder";
    }
}

INSTANTIATE_MORE_NAMED_CASES(Cases, UnpackDamaged, DamageCase, testing::ValuesIn(ImageDamage()));

namespace {

TEST_F(PackFixture, UnpackAfterPackGivesTheSameFilesWithEitherKindOfTemporaryFile) {
    PackGood();
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        std::string folder = m_temp / (kind == TemporaryKind::kNamed ? "named" : "unnamed");
        PackageCheck check = UnpackImageFile(Image(), folder);
        ASSERT_TRUE(check.ok()) << check.failure;
        EXPECT_EQ(SnapshotTree(folder), SnapshotTree(m_package));
    }
    EXPECT_EQ(ListNames(m_temp.path()),
              (std::vector<std::string>{"named", "out", "pkg", "program.exe", "unnamed"}))
        << "expected no temporary file or folder left";
}

TEST_F(PackFixture, UnpackRefusesAFolderThatIsNotNewAndTouchesNothing) {
    PackGood();
    struct Case {
        const char* name;
        std::string folder;
        const char* expected;
    } cases[] = {
        {"a folder with a file in it", m_package, "pkg: exists and is not empty"},
        {"a file", m_program, "program.exe: exists and is not a folder"},
        {"a folder whose parent is missing", m_temp / "gone/pkg", "gone/pkg: cannot create"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
        PackageCheck check = UnpackImageFile(Image(), c.folder);
        EXPECT_NE(check.failure.find(c.expected), std::string::npos)
            << c.name << ": " << check.failure;
        EXPECT_EQ(SnapshotTree(m_temp.path()), before) << c.name;
    }
    mkdir((m_temp / "empty").c_str(), 0755);
    EXPECT_TRUE(UnpackImageFile(Image(), m_temp / "empty").ok()) << "an empty folder is taken";
}

TEST_F(PackFixture, AnUnpackThatFailsHalfwayLeavesNothing) {
    PackGood();
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        // data1.cab, 547865 bytes, cannot be written whole.
        int refusedAsExpected = WithFileSizeLimit([&] {
            std::string failure = UnpackImageFile(Image(), m_out + "/unpacked").failure;
            return failure.find("out/unpacked: cannot write data1.cab: File too large") !=
                   std::string::npos;
        });
        EXPECT_EQ(refusedAsExpected, 0) << "expected the refusal naming data1.cab";
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"});
    }
}

TEST_F(PackFixture, ASignedImageUnpacksToTheSameFiles) {
    WriteFileBytes(Image(), Signed(PackGood()));
    PackageCheck check = UnpackImageFile(Image(), m_temp / "unpacked");
    ASSERT_TRUE(check.ok()) << check.failure;
    EXPECT_EQ(SnapshotTree(m_temp / "unpacked"), SnapshotTree(m_package));
}

// A certificate table whose data is no signature: unpack names the fault and writes nothing,
// although every file inflated sound.
TEST_F(PackFixture, AnImageWhoseSignatureDoesNotHoldIsNotUnpacked) {
    WriteFileBytes(Image(), WithCertificateTable(PackGood(), 1200));
    PackageCheck check = UnpackImageFile(Image(), m_temp / "unpacked");
    EXPECT_NE(check.failure.find("the signature does not hold"), std::string::npos)
        << check.failure;
    EXPECT_FALSE(FileExists(m_temp / "unpacked"));
}

// Every file-system call of a whole unpack, into a new folder and into an existing empty one,
// failed once, or followed by a swap of the entry it named for a link to a victim folder: each
// replay ends with no folder (or the empty folder, as it was) or the whole one where the folder
// now is, the victim untouched, none of the run's partial files left and, when it fails, one
// line. The partial folder of a dead run beside the new folder, and a dead run's partial file in
// the empty one, have the sweep walked too.
TEST(UnpackWalk, EveryCallFailedOrItsEntrySwappedLeavesNoFolderOrTheWholeOne) {
    const std::vector<uint8_t> image = SmallPackageImage();
    SeenMessages seen;
    int replays = 0;
    for (TemporaryKind kind : kTemporaryKinds) {
        for (bool inPlace : {false, true}) {
            ScopedTemporaryKind temporary(kind);
            replays += WalkEveryCall([&](int target, WalkFault fault) -> int {
                WalkFolder folder;
                const std::string imagePath = folder / "image.exe";
                WriteFileBytes(imagePath, image);
                const std::string dir = folder / (inPlace ? "out/empty" : "out/unpacked");
                if (inPlace) {
                    mkdir(dir.c_str(), 0700);
                    chmod(dir.c_str(), 02750);
                    (void)LeaveDeadRunPartial(dir, "SETUP.EXE", DeadRunPartial::kFile, {'s'});
                } else {
                    (void)LeaveDeadRunPartial(folder / "out", "unpacked", DeadRunPartial::kFolder,
                                              {'s'});
                }
                PackageCheck check;
                std::string swapped, aside, at, step;
                int calls;
                {
                    FaultyFileSystem files(target, fault, folder.root(), folder.victim());
                    FileSource source;
                    if (source.Open(imagePath, &check.failure)) {
                        check =
                            UnpackPackage(&source, imagePath, CheckOptions(), dir, ToolPartials());
                    }
                    calls = files.calls();
                    swapped = files.swapped();
                    aside = files.aside();
                    at = files.Moved(dir);
                    step = files.targetText();
                }
                SCOPED_TRACE(std::string(kind == TemporaryKind::kNamed ? "named" : "unnamed") +
                             (inPlace ? ", in place, " : ", a new folder, ") +
                             (fault == WalkFault::kFail ? "failed " : "swapped after ") + step +
                             (swapped.empty() ? "" : ", swapped " + swapped));
                bool unpacked = check.ok();
                if (fault == WalkFault::kNone) {
                    EXPECT_TRUE(unpacked) << check.failure;
                }
                if (!unpacked) seen.Add(check.failure);
                EXPECT_TRUE(unpacked || (!check.failure.empty() &&
                                         check.failure.find('\n') == std::string::npos))
                    << check.failure;
                EXPECT_TRUE(folder.VictimUntouched());
                EXPECT_EQ(OwnPartialNames(folder, step), std::vector<std::string>{});
                struct stat there;
                if (lstat(at.c_str(), &there) != 0) {
                    EXPECT_TRUE(!inPlace && !unpacked) << at << " is gone: " << check.failure;
                } else if (S_ISLNK(there.st_mode)) {
                    EXPECT_EQ(swapped, at) << "a link the run did not find";
                } else if (!S_ISDIR(there.st_mode)) {
                    ADD_FAILURE() << at << " is no folder";
                } else {
                    std::map<std::string, std::string> now =
                        RunsOwnContent(at, swapped, aside, unpacked);
                    bool whole = now == SnapshotTree(folder / "pkg");
                    EXPECT_TRUE(whole || (now.empty() && !unpacked && (inPlace || at != dir)))
                        << now.size() << " entries: neither " << (inPlace ? "empty" : "absent")
                        << " nor whole";
                    if (inPlace) {
                        EXPECT_EQ(there.st_mode & 07777, 02750u);
                    }
                }
                return calls;
            });
        }
    }
    EXPECT_TRUE(seen.Holds("written, but its parent folder cannot be flushed to disk"));
    EXPECT_TRUE(seen.Holds("written, but the folder cannot be flushed to disk"));
    EXPECT_TRUE(seen.Holds("cannot put the folder in place"));
    printf("%d replays of an unpack\n", replays);
}

}  // namespace
