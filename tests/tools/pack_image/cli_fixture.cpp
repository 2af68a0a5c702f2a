/*
 * Runs the tool under test as a child process in a given folder and hands back its exit code and
 * what it printed. StartTool sends the output to files in that folder, and FinishTool waits, reads
 * them and removes them, so both calls must name the same folder and two runs there must not
 * overlap. RunTool joins the two with measuring on, and UserFiles lays out a folder and sends its
 * command lines through RunTool.
 */
#include "cli_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/host/pe_builder.h"
#include "support/package/package_data.h"

const char* Tool() {
    // The path reaches execv after chdir, so a relative one would be looked up from the test's
    // folder. An empty variable counts as unset.
    const char* other = getenv("PACK_IMAGE_UNDER_TEST");
    return other != nullptr && *other != 0 ? other : PACK_IMAGE;
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

pid_t StartTool(const std::string& cwd, const std::vector<std::string>& args, bool measured) {
    pid_t child = fork();
    if (child == 0) {
        // _exit and not exit: the forked child must not flush the test's stdio buffers or run its
        // exit handlers.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        if (measured) argv = {const_cast<char*>(RUN_MEASURED), const_cast<char*>("stats.txt")};
        argv.push_back(const_cast<char*>(Tool()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

ToolRun FinishTool(pid_t child, const std::string& cwd) {
    int status = 0;
    waitpid(child, &status, 0);
    // A killed child has no exit status, so -1 marks it; KillWhileWriting counts the kills that
    // landed by this value.
    ToolRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(cwd + "/stdout.txt"),
                   ReadText(cwd + "/stderr.txt"), 0, 0};
    if (FILE* stats = fopen((cwd + "/stats.txt").c_str(), "r")) {
        if (fscanf(stats, "%ld %lf", &run.peakKib, &run.seconds) != 2) run.peakKib = 0;
        (void)fclose(stats);
    }
    // A stats.txt left here would give its figures to a later unmeasured run in the same folder.
    for (const char* name : {"/stdout.txt", "/stderr.txt", "/stats.txt"}) {
        (void)unlink((cwd + name).c_str());
    }
    return run;
}

ToolRun RunTool(const std::string& cwd, const std::vector<std::string>& args) {
    return FinishTool(StartTool(cwd, args, true), cwd);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        // Blanks in a row give end == at and so no word: "a  b" yields just a and b.
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool Prepare(const std::string& folder, const std::string& prepare) {
    return system(("cd '" + folder + "' && " + prepare + " 2>/dev/null").c_str()) == 0;
}

ToolRun RunWithStandardOutput(const std::string& cwd, const std::vector<std::string>& args,
                              const std::string& stdoutPath) {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        (void)close(err);
        (void)close(1);
        // Descriptor 1 was just closed, so open takes it as the lowest free one, provided 0 is
        // open. Without O_CREAT the file must exist already.
        if (!stdoutPath.empty() && open(stdoutPath.c_str(), O_WRONLY) != 1) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(Tool())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadText(cwd + "/stderr.txt"),
                   0, 0};
    (void)unlink((cwd + "/stderr.txt").c_str());
    return run;
}

void UserFiles::SetUp() {
    WriteFileBytes(m_temp / "program.exe", BuildFixtureImage(CarryingBuiltInTable()));
    std::string error;
    ASSERT_TRUE(WritePackageFolder(m_temp / "pkg", &error)) << error;
    mkdir((m_temp / "out").c_str(), 0755);
}

ToolRun UserFiles::Run(const std::string& args) {
    return RunTool(m_temp.path(), Words(args));
}

std::vector<uint8_t> UserFiles::PackGood() {
    ToolRun pack = Run("pack --program program.exe --package pkg --out out/image.exe");
    // EXPECT, because ASSERT returns without a value, which a function that returns bytes cannot
    // do.
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    return ReadFileBytes(m_temp / "out/image.exe");
}
