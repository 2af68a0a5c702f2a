/*
 * Turns key=value text into the settings that each stage of the test installer reads afresh:
 * defaults first, then one field overwritten per recognised key.
 */
#include "installer_behaviour.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int ReadInstallerBehaviour(const char* path, InstallerBehaviour* behaviour) {
    behaviour->exitAtOnceStarts = 0;
    behaviour->relaunchDelayMs = 0;
    // With these defaults the second stage locks at about 300 ms, lets go at 2300, closes the
    // "Setup" dialog at 9300 and ends near 13300.
    behaviour->lockDelayMs = 300;
    behaviour->lockMs = 2000;
    behaviour->setupDialogMs = 7000;
    behaviour->iswWindowMs = 4000;
    behaviour->vanishAtRelease = kVanishNothing;
    behaviour->broadcastAtMs = 0;
    behaviour->endCode = 0;
    behaviour->crashAtEnd = 0;
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    char line[128];
    while (fgets(line, sizeof line, file) != NULL) {
        char* equals = strchr(line, '=');
        if (equals == NULL) continue;
        *equals = '\0';
        // atoi stops at the line ending, so "lock_ms=1500\r\n" gives 1500; a value without digits
        // gives 0, not the default.
        int value = atoi(equals + 1);
        // Keys must match exactly: "lock_ms =5" is ignored because of the space, and a repeated
        // key keeps its last value.
        if (strcmp(line, "exit_at_once_starts") == 0) behaviour->exitAtOnceStarts = value;
        if (strcmp(line, "relaunch_delay_ms") == 0) behaviour->relaunchDelayMs = value;
        if (strcmp(line, "lock_delay_ms") == 0) behaviour->lockDelayMs = value;
        if (strcmp(line, "lock_ms") == 0) behaviour->lockMs = value;
        if (strcmp(line, "setup_dialog_ms") == 0) behaviour->setupDialogMs = value;
        if (strcmp(line, "isw_window_ms") == 0) behaviour->iswWindowMs = value;
        if (strcmp(line, "vanish_at_release") == 0) behaviour->vanishAtRelease = value;
        if (strcmp(line, "broadcast_at_ms") == 0) behaviour->broadcastAtMs = value;
        if (strcmp(line, "end_code") == 0) behaviour->endCode = value;
        if (strcmp(line, "crash_at_end") == 0) behaviour->crashAtEnd = value;
    }
    fclose(file);
    return 1;
}
