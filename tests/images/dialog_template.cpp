/*
 * Decodes the bytes of a DIALOGEX resource into a DialogTemplate, front to back in one pass.
 * ReadDialogTemplate checks the version and signature, then takes the header, the optional font
 * block and the items through one Cursor, whose position each read moves on, so the reads must
 * keep the order of the format. Reads past the end yield zeros and set a sticky flag, which lets
 * the function test for truncation at a few points instead of after each field. On failure the
 * dialog keeps whatever was decoded so far.
 */
#include "dialog_template.h"

namespace {

const uint32_t kDsSetFont = 0x40;

// Reads little-endian fields from a byte vector, remembering the first overrun.
struct Cursor {
    const std::vector<uint8_t>& bytes;
    size_t at;
    bool overrun;

    uint16_t Word() {
        // A lone last byte is not used: the position jumps to the end, so later reads fail too.
        if (at + 2 > bytes.size()) {
            overrun = true;
            at = bytes.size();
            return 0;
        }
        uint16_t value = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        at += 2;
        return value;
    }
    uint32_t Dword() {
        // Read in its own statement because the low word comes first and the operands of | have no
        // fixed order.
        uint32_t low = Word();
        return low | (static_cast<uint32_t>(Word()) << 16);
    }
    uint8_t Byte() {
        if (at + 1 > bytes.size()) {
            overrun = true;
            return 0;
        }
        return bytes[at++];
    }
    // Reads a zero-terminated UTF-16 string; ends at the terminator or at the end of the bytes.
    std::string Text() {
        std::string text;
        for (uint16_t unit = Word(); unit != 0 && !overrun; unit = Word()) {
            text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        return text;
    }
    SzOrOrdinal Field() {
        SzOrOrdinal field = {SzOrOrdinal::kAbsent, 0, ""};
        // Kept so that a first word that is neither 0 nor 0xffff can be read again as the first
        // character of the text.
        size_t start = at;
        uint16_t first = Word();
        if (first == 0) return field;
        if (first == 0xffff) {
            field.kind = SzOrOrdinal::kOrdinal;
            field.ordinal = Word();
            return field;
        }
        at = start;
        field.kind = SzOrOrdinal::kText;
        field.text = Text();
        return field;
    }
    void AlignToDword() {
        // Counts from the start of the vector, so the template must begin at index 0: 30 becomes
        // 32, and 32 stays.
        at = (at + 3) & ~static_cast<size_t>(3);
    }
};

}  // namespace

bool ReadDialogTemplate(const std::vector<uint8_t>& bytes, DialogTemplate* dialog,
                        std::string* error) {
    *dialog = DialogTemplate();
    Cursor in = {bytes, 0, false};
    dialog->dlgVer = in.Word();
    dialog->signature = in.Word();
    if (in.overrun || dialog->dlgVer != 1 || dialog->signature != 0xffff) {
        *error = "not a DIALOGEX template: expected version 1 and signature 0xFFFF";
        return false;
    }
    dialog->helpId = in.Dword();
    dialog->exStyle = in.Dword();
    dialog->style = in.Dword();
    dialog->itemCount = in.Word();
    dialog->x = static_cast<int16_t>(in.Word());
    dialog->y = static_cast<int16_t>(in.Word());
    dialog->cx = static_cast<int16_t>(in.Word());
    dialog->cy = static_cast<int16_t>(in.Word());
    dialog->menu = in.Field();
    dialog->windowClass = in.Field();
    dialog->title = in.Text();
    dialog->hasFont = (dialog->style & kDsSetFont) != 0;
    if (dialog->hasFont) {
        dialog->pointSize = in.Word();
        dialog->weight = in.Word();
        dialog->italic = in.Byte();
        dialog->charset = in.Byte();
        dialog->typeface = in.Text();
    }
    // The overrun test keeps a large item count in truncated bytes from adding thousands of zeroed
    // items.
    for (uint16_t i = 0; i < dialog->itemCount && !in.overrun; ++i) {
        in.AlignToDword();
        DialogItem item;
        item.helpId = in.Dword();
        item.exStyle = in.Dword();
        item.style = in.Dword();
        item.x = static_cast<int16_t>(in.Word());
        item.y = static_cast<int16_t>(in.Word());
        item.cx = static_cast<int16_t>(in.Word());
        item.cy = static_cast<int16_t>(in.Word());
        item.id = static_cast<int32_t>(in.Dword());
        item.windowClass = in.Field();
        item.title = in.Field();
        item.extraCount = in.Word();
        in.at += item.extraCount;
        // The skip bypasses the checked reads, and after the last item no read would notice it.
        if (in.at > bytes.size()) in.overrun = true;
        dialog->items.push_back(item);
    }
    if (in.overrun) {
        *error = "the dialog template runs past its " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    return true;
}
