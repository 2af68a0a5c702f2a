#include "support/host/dead_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/atomic_output.h"
#include "io/pending_file.h"
#include "support/host/host_files.h"
#include "support/host/tool_output.h"

namespace {

// The child's work: the partial made and written, then (when `stop`) a stop until it is killed,
// and an end without any destructor.
[[noreturn]] void WriteAndVanish(const std::string& folder, const std::string& name,
                                 DeadRunPartial kind, const std::vector<uint8_t>& bytes,
                                 bool stop) {
    std::string error;
    if (kind == DeadRunPartial::kFile) {
        OpenEntry open;
        PendingFile* file = new PendingFile(ToolPartials());  // never deleted: the run dies with it
        bool written = OpenEntryAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY, &open) &&
                       file->Start(open.fd(), name, TemporaryKind::kNamed) &&
                       file->Write(bytes.data(), bytes.size());
        if (written && stop) (void)raise(SIGSTOP);
        _exit(written ? 0 : 1);
    }
    (void)SetTemporaryKindForTests(TemporaryKind::kNamed);
    AtomicFolder* gathered = new AtomicFolder(ToolPartials());
    bool written = gathered->Open(folder + "/" + name, &error) &&
                   gathered->StartFile("SETUP.EXE", &error) &&
                   gathered->Write(bytes.data(), bytes.size(), &error);
    if (written && stop) (void)raise(SIGSTOP);
    _exit(written ? 0 : 1);
}

// Starts the child and waits until it has ended (or, when `stop`, stopped) with its partial
// made. Returns its process id; aborts when the partial was not made.
pid_t StartWriter(const std::string& folder, const std::string& name, DeadRunPartial kind,
                  const std::vector<uint8_t>& bytes, bool stop) {
    pid_t child = fork();
    if (child == 0) WriteAndVanish(folder, name, kind, bytes, stop);
    int status = 0;
    if (child < 0 || waitpid(child, &status, stop ? WUNTRACED : 0) != child ||
        !(stop ? WIFSTOPPED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        abort();
    }
    return child;
}

// The name of the partial of `name` that the process `child` made in `folder`; aborts when
// there is none.
std::string PartialOf(const std::string& folder, const std::string& name, pid_t child) {
    const std::string prefix = name + ".pack_image-partial-" + std::to_string(child) + "-";
    for (const std::string& entry : ListNames(folder)) {
        if (entry.compare(0, prefix.size(), prefix) == 0) return entry;
    }
    abort();
}

}  // namespace

RunningPartial::RunningPartial(const std::string& folder, const std::string& name,
                               DeadRunPartial kind, const std::vector<uint8_t>& bytes) {
    m_child = StartWriter(folder, name, kind, bytes, /*stop=*/true);
    m_name = PartialOf(folder, name, m_child);
}

RunningPartial::~RunningPartial() {
    (void)kill(m_child, SIGKILL);
    (void)waitpid(m_child, nullptr, 0);
}

std::string LeaveDeadRunPartial(const std::string& folder, const std::string& name,
                                DeadRunPartial kind, const std::vector<uint8_t>& bytes) {
    pid_t child = StartWriter(folder, name, kind, bytes, /*stop=*/false);
    return PartialOf(folder, name, child);
}
