// Prints the expected user texts as one JSON object {"name": "text", ...}, and with them the
// exit codes ("exit_codes": {"name": number, ...}), the names of the layout ("layout": {"name":
// "text", ...}) and the payload offset ("payload_offset": a number), so that the Wine cases
// compare with the same copy of each as the host tests.
#include <stdio.h>

#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"

namespace {

// Writes the text as a JSON string, one character at a time, so a "%s" or "%d" inside it comes out
// unchanged instead of being taken as a printf format. Quotes, backslashes and newlines are
// escaped; other control characters would pass through raw, which JSON forbids, so a text that
// holds one needs a branch of its own here.
void PrintString(const char* text) {
    putchar('"');
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            printf("\\%c", *p);
        } else if (*p == '\n') {
            // Prints a backslash and the letter n, since a JSON string may not contain a real line
            // break.
            printf("\\n");
        } else {
            putchar(*p);
        }
    }
    putchar('"');
}

}  // namespace

int main() {
    struct Entry {
        const char* name;
        const char* text;
    };
    const Entry entries[] = {
        {"preparation_text", kExpectedPreparationText},
        {"source_unreadable_text", kExpectedSourceUnreadableText},
        {"seek_failed_text", kExpectedSeekFailedText},
        {"spool_unopenable_format", kExpectedSpoolUnopenableFormat},
        {"spool_rewind_failed_text", kExpectedSpoolRewindFailedText},
        {"package_file_unopenable_text", kExpectedPackageFileUnopenableText},
        {"payload_corrupted_text", kExpectedPayloadCorruptedText},
        {"disk_full_text", kExpectedDiskFullText},
        {"low_disk_space_text", kExpectedLowDiskSpaceText},
        {"source_unreadable_caption", kExpectedSourceUnreadableCaption},
        {"error_caption", kExpectedErrorCaption},
        {"read_failed_caption", kExpectedReadFailedCaption},
        {"write_failed_caption", kExpectedWriteFailedCaption},
        {"payload_unverified_caption", kExpectedPayloadUnverifiedCaption},
        {"warning_caption", kExpectedWarningCaption},
        {"installer_not_started_text", kExpectedInstallerNotStartedText},
        {"elevation_required_text", kExpectedElevationRequiredText},
        {"spool_write_failed_caption_format", kExpectedSpoolWriteFailedCaptionFormat},
        {"work_dir_unmakeable_format", kExpectedWorkDirUnmakeableFormat},
        {"name_taken_cause", kExpectedNameTakenCause},
    };
    struct Code {
        const char* name;
        int code;
    };
    const Code codes[] = {
        {"success", kExpectedExitSuccess},
        {"source_unreadable", kExpectedExitSourceUnreadable},
        {"seek_failed", kExpectedExitSeekFailed},
        {"spool_unopenable", kExpectedExitSpoolUnopenable},
        {"spool_rewind_failed", kExpectedExitSpoolRewindFailed},
        {"package_file_unopenable", kExpectedExitPackageFileUnopenable},
        {"payload_short", kExpectedExitPayloadShort},
        {"disk_full", kExpectedExitDiskFull},
        {"payload_unverified", kExpectedExitPayloadUnverified},
        {"installer_not_started", kExpectedExitInstallerNotStarted},
        {"elevation_required", kExpectedExitElevationRequired},
        {"another_at_work", kExpectedExitAnotherAtWork},
        {"ended_before_installer_started", kExpectedExitEndedBeforeInstallerStarted},
        {"work_dir_unmakeable", kExpectedExitWorkDirUnmakeable},
    };
    const Entry layout[] = {
        {"work_dir", kExpectedWorkDirName},
        {"spool", kExpectedSpoolName},
        {"lock_file", kExpectedLockFileName},
        {"installer", kExpectedInstallerName},
        {"installer_switch", kExpectedInstallerSwitch},
        {"main_window_class", kExpectedMainWindowClass},
        {"main_window_title", kExpectedMainWindowTitle},
    };
    printf("{\n");
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
        printf("  \"%s\": ", entries[i].name);
        PrintString(entries[i].text);
        printf(",\n");
    }
    printf("  \"exit_codes\": {");
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        printf("%s\n    \"%s\": %d", i == 0 ? "" : ",", codes[i].name, codes[i].code);
    }
    printf("\n  },\n");
    printf("  \"layout\": {");
    for (size_t i = 0; i < sizeof layout / sizeof layout[0]; ++i) {
        printf("%s\n    \"%s\": ", i == 0 ? "" : ",", layout[i].name);
        PrintString(layout[i].text);
    }
    printf("\n  },\n");
    printf("  \"payload_offset\": %u\n}\n", static_cast<unsigned>(kExpectedPayloadOffset));
    return 0;
}
