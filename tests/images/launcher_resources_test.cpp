// The launcher's resources, read from the built image: the icon group 101 with its two images and
// the preparation dialog 103, field by field, all in Italian (Italy) and nothing else.
#include <gtest/gtest.h>

#include "dialog_template.h"
#include "pe/pe_tables.h"
#include "support/host/host_files.h"
#include "support/host/pe_reading.h"

namespace {

// The language identifier packs a sublanguage above the low ten bits, which hold the primary
// language: Italian is 0x10 and Italy is sublanguage 1, so (1 << 10) | 0x10 = 1040.
const uint32_t kItalianItaly = 1040;
// The predefined ordinal that stands for the static control class in a dialog template, in place
// of a class name.
const uint16_t kStaticClassOrdinal = 0x0082;

class LauncherImage : public testing::Test {
  protected:
    void SetUp() override {
        std::string path = std::string(WIN32_BUILD_DIR) + "/src/app/launcher.exe";
        // Skipping in SetUp also keeps the test body from running, so a host without the Win32
        // build reports a skip instead of failures on an empty image.
        if (!FileExists(path)) {
            GTEST_SKIP() << path << " is missing; run 'make win32' first";
        }
        m_bytes = ReadFileBytes(path);
        std::string error;
        ASSERT_TRUE(ReadPeImage(m_bytes.data(), m_bytes.size(), &m_image, &error)) << error;
    }

    // The bytes of a resource of the image.
    std::vector<uint8_t> DataOf(const PeResource& resource) const {
        ByteView data = PeResourceData(m_bytes.data(), resource);
        return std::vector<uint8_t>(data.data, data.data + data.size);
    }

    std::vector<uint8_t> m_bytes;
    PeImage m_image;
};

TEST_F(LauncherImage, HasOnlyTheIconsAndTheDialogInItalian) {
    int icons = 0, groups = 0, dialogs = 0;
    for (const PeResource& r : m_image.resources) {
        SCOPED_TRACE("resource type " + std::to_string(r.type.number) + " id " +
                     std::to_string(r.id.number));
        EXPECT_FALSE(r.type.named);  // numbered types and ids only
        EXPECT_FALSE(r.id.named);
        EXPECT_EQ(r.language, kItalianItaly);
        if (r.type.number == kPeResourceIcon) {
            ++icons;
        } else if (r.type.number == kPeResourceGroupIcon) {
            ++groups;
            EXPECT_EQ(r.id.number, 101u);
        } else if (r.type.number == kPeResourceDialog) {
            ++dialogs;
            EXPECT_EQ(r.id.number, 103u);
        } else {
            ADD_FAILURE() << "a resource other than RT_ICON, RT_GROUP_ICON and RT_DIALOG";
        }
    }
    // The loop rejects what does not belong, but would pass on an empty list; the counts catch a
    // missing or repeated resource.
    EXPECT_EQ(icons, 2);
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(dialogs, 1);
}

// Follows each entry of the group directory to the RT_ICON it names and checks that the directory
// and the bitmap header agree.
TEST_F(LauncherImage, IconGroup101HoldsA16AndA256ColourImageOf32By32) {
    const PeResource* group = FindPeResource(m_image, kPeResourceGroupIcon, 101, kItalianItaly);
    ASSERT_NE(group, nullptr) << "expected RT_GROUP_ICON 101 in language 1040";
    const std::vector<uint8_t> g = DataOf(*group);
    ASSERT_GE(g.size(), 6u);
    // Reads a little-endian 16-bit field without a bounds check, so the size assertions around it
    // must stay fatal and come before the reads they cover.
    auto word = [&g](size_t at) { return static_cast<uint16_t>(g[at] | (g[at + 1] << 8)); };
    EXPECT_EQ(word(0), 0) << "reserved";
    EXPECT_EQ(word(2), 1) << "expected type 1 (icon)";
    ASSERT_EQ(word(4), 2) << "expected two entries";
    // With exactly 34 bytes, the last read below, word(20 + 12), ends on the final byte, 33.
    ASSERT_EQ(g.size(), 6u + 2 * 14) << "expected a header and two 14-byte entries";
    // The sizes add up header, palette, pixels and one-bit mask: 40 + 16 * 4 + 512 + 128 = 744 and
    // 40 + 256 * 4 + 1024 + 128 = 2216. A colour count of 0 stands for 256, which does not fit in
    // a byte.
    struct Expected {
        uint16_t bitCount;
        uint8_t colourCount;
        uint32_t bytes;
    } expected[2] = {{4, 16, 744}, {8, 0, 2216}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        size_t e = 6 + 14 * i;
        EXPECT_EQ(g[e], 32) << "width";
        EXPECT_EQ(g[e + 1], 32) << "height";
        EXPECT_EQ(g[e + 2], expected[i].colourCount) << "colour count";
        EXPECT_EQ(word(e + 6), expected[i].bitCount) << "bits per pixel";
        uint32_t size = word(e + 8) | (static_cast<uint32_t>(word(e + 10)) << 16);
        EXPECT_EQ(size, expected[i].bytes) << "image bytes";
        // The entry's last word is the id of the RT_ICON that holds the pixels; the group itself
        // holds none.
        const PeResource* icon =
            FindPeResource(m_image, kPeResourceIcon, word(e + 12), kItalianItaly);
        ASSERT_NE(icon, nullptr) << "expected RT_ICON " << word(e + 12) << " in language 1040";
        const std::vector<uint8_t> data = DataOf(*icon);
        EXPECT_EQ(data.size(), expected[i].bytes);
        // The standard icon-image form: a 40-byte bitmap header of 32 by 64 (colour and mask).
        ASSERT_GE(data.size(), 40u);
        // Only the low byte of each little-endian header field is compared, which is enough to
        // tell these small values apart.
        EXPECT_EQ(data[0], 40) << "bitmap header size";
        EXPECT_EQ(data[4], 32) << "bitmap width";
        EXPECT_EQ(data[8], 64) << "bitmap height (colour bitmap and mask)";
        EXPECT_EQ(data[14], expected[i].bitCount) << "bitmap bits per pixel";
    }
}

TEST_F(LauncherImage, Dialog103IsThePreparationPanel) {
    const PeResource* resource = FindPeResource(m_image, kPeResourceDialog, 103, kItalianItaly);
    ASSERT_NE(resource, nullptr) << "expected RT_DIALOG 103 in language 1040";
    DialogTemplate d;
    std::string error;
    // The assertion has to be fatal, because d starts with its numeric fields unset and is
    // meaningful only after a successful read.
    ASSERT_TRUE(ReadDialogTemplate(DataOf(*resource), &d, &error)) << error;
    EXPECT_EQ(d.helpId, 0u);
    EXPECT_EQ(d.style, 0x90800840u);    // WS_POPUP|WS_VISIBLE|WS_BORDER|DS_CENTER|DS_SETFONT
    EXPECT_EQ(d.exStyle, 0x00020000u);  // WS_EX_STATICEDGE
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    // Positions and sizes are in dialog units, which scale with the dialog's font, not in pixels.
    EXPECT_EQ(d.cx, 174);
    EXPECT_EQ(d.cy, 29);
    EXPECT_EQ(d.menu.kind, SzOrOrdinal::kAbsent);
    EXPECT_EQ(d.windowClass.kind, SzOrOrdinal::kAbsent);  // the platform's dialog class
    EXPECT_EQ(d.title, "");
    // The template carries font fields only with DS_SETFONT, so the checks below depend on this
    // one.
    ASSERT_TRUE(d.hasFont);
    EXPECT_EQ(d.typeface, "Times New Roman");
    EXPECT_EQ(d.pointSize, 7);
    EXPECT_EQ(d.weight, 0);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.charset, 1);
    ASSERT_EQ(d.items.size(), 3u);

    // The two text controls are WS_CHILD|WS_VISIBLE|WS_GROUP; the third is WS_CHILD|WS_VISIBLE
    // with SS_ICON (3). Id -1 marks controls the program need not address, which leaves 1000 as
    // the one distinct id.
    struct ExpectedItem {
        int32_t id;
        int16_t x, y, cx, cy;
        uint32_t style;
    } expected[3] = {{1000, 41, 5, 128, 8, 0x50020000},
                     {-1, 38, 16, 131, 9, 0x50020000},
                     {-1, 6, 4, 20, 20, 0x50000003}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const DialogItem& item = d.items[i];
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.x, expected[i].x);
        EXPECT_EQ(item.y, expected[i].y);
        EXPECT_EQ(item.cx, expected[i].cx);
        EXPECT_EQ(item.cy, expected[i].cy);
        EXPECT_EQ(item.style, expected[i].style);
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ(item.helpId, 0u);
        EXPECT_EQ(item.windowClass.kind, SzOrOrdinal::kOrdinal);
        EXPECT_EQ(item.windowClass.ordinal, kStaticClassOrdinal);
        EXPECT_EQ(item.extraCount, 0);
    }
    EXPECT_EQ(d.items[0].title.kind, SzOrOrdinal::kText);
    EXPECT_EQ(d.items[0].title.text, "Preparing Brindlewave installation.....");
    EXPECT_EQ(d.items[1].title.kind, SzOrOrdinal::kText);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(d.items[1].title.text.rfind("Auto extractor", 0), 0u) << d.items[1].title.text;
    EXPECT_EQ(d.items[2].title.kind, SzOrOrdinal::kOrdinal);  // the icon by number
    // The same number as the icon group checked above, so the control and the group must change
    // together.
    EXPECT_EQ(d.items[2].title.ordinal, 101);
}

}  // namespace
