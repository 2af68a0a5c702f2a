/*
 * Measures the peak memory of one extraction in a process of its own, since the kernel's
 * high-water mark covers a process's whole life and earlier cases would hide a smaller one.
 * MeasurePeakInChild starts this same program again with its output on a pipe; the arguments must
 * lead that child to RunPeakMemoryChild, whose "VmHWM" line and exit code carry the result back.
 */
#include "bench_peak_memory.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../src/payload/extract_payload.h"
#include "../support/fake_win32.h"
#include "bench_extraction.h"
#include "bench_steps.h"

extern char** environ;

namespace {

// The "VmHWM:" line of /proc/self/status in KiB, or -1 when it cannot be read.
long HighWaterMarkKiB() {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == NULL) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status) != NULL) {  // ends at the file's end
        if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
    }
    fclose(status);
    return kib;
}

}  // namespace

int RunPeakMemoryChild(const BenchCase& benchCase) {
    UseBenchCase(benchCase);
    int result =
        benchCase.isPackageTable
            ? ExtractPayload()
            : ExtractPayloadFiles(benchCase.table.data(), static_cast<int>(benchCase.table.size()));
    // Read before the clean-up so that removing the outputs cannot raise the figure.
    long peak = HighWaterMarkKiB();
    RemoveOutputs(WorkDirPath(benchCase), benchCase.table, SpoolPath(benchCase));
    printf("VmHWM %ld\n", peak);
    return result == 1 ? 0 : 1;
}

long MeasurePeakInChild(const std::vector<std::string>& childArguments) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<std::string> arguments = {"/proc/self/exe"};
    arguments.insert(arguments.end(), childArguments.begin(), childArguments.end());
    std::vector<char*> argv;
    // These pointers reach into `arguments`, which must not change until the spawn is done.
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(NULL);
    pid_t child = 0;
    int spawned = posix_spawn(&child, "/proc/self/exe", &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or read would never report the end of the
    // output.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return -1;
    }
    std::string output;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, as a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    long peak = -1;
    // Other output may precede the line: "VmHWM 5120" anywhere in the text gives 5120.
    size_t at = output.find("VmHWM ");
    if (at != std::string::npos) peak = strtol(output.c_str() + at + 6, NULL, 10);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}
