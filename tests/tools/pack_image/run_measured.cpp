// run_measured STATS PROGRAM [ARGS...]: runs PROGRAM and writes "PEAK_KIB SECONDS" to the file
// STATS: the peak resident memory and the wall time of PROGRAM alone. A test cannot measure this
// for a child it forks itself, since a forked child's peak starts at its parent's memory; this
// small program, built without sanitizers, starts the child instead. Exits as PROGRAM did.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: run_measured STATS PROGRAM [ARGS...]\n");
        return 2;
    }
    timespec started, ended;
    clock_gettime(CLOCK_MONOTONIC, &started);
    pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 126;
    clock_gettime(CLOCK_MONOTONIC, &ended);
    FILE* stats = fopen(argv[1], "w");
    if (stats != nullptr) {
        fprintf(stats, "%ld %.3f\n", usage.ru_maxrss,
                static_cast<double>(ended.tv_sec - started.tv_sec) +
                    (ended.tv_nsec - started.tv_nsec) / 1e9);
        (void)fclose(stats);
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
