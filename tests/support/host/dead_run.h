// Partials of dead runs as they really are: made by the tool's own routines in a child process
// that then ends without cleaning up, as a run killed while it writes leaves them. A test that
// plants a file under a partial name plants exactly what the sweep must keep.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class DeadRunPartial {
    kFile,    // the named pending file of NAME, holding the bytes, beside NAME
    kFolder,  // the partial folder of a new folder NAME, holding SETUP.EXE's pending file
};

// A run that has made its partial and is stopped, as a run still going: killed when it goes.
class RunningPartial {
  public:
    RunningPartial(const std::string& folder, const std::string& name, DeadRunPartial kind,
                   const std::vector<uint8_t>& bytes);
    ~RunningPartial();
    RunningPartial(const RunningPartial&) = delete;
    RunningPartial& operator=(const RunningPartial&) = delete;
    // The partial's name in the folder.
    const std::string& name() const {
        return m_name;
    }

  private:
    int m_child = -1;
    std::string m_name;
};

// Leaves in `folder` the partial of `name` that a run killed while writing leaves, the bytes
// `bytes` in its file. Returns the partial's name in `folder`; aborts when none was made.
std::string LeaveDeadRunPartial(const std::string& folder, const std::string& name,
                                DeadRunPartial kind, const std::vector<uint8_t>& bytes);
