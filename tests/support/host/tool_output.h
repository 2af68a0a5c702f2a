// The packing tool's outputs as the tests write them through its libraries: the partial names of
// pack_image's runs ("NAME.pack_image-partial-PID-XXXXXX"), which the tests look for in what a run
// leaves, and the kind of pending file set for a scope, so that one test tries both kinds on one
// file system.
#pragma once

#include "io/pending_file.h"

inline PartialNames ToolPartials() {
    return PartialNames("pack_image");
}

// Sets the kind of pending file while it lives, and then the kind before.
class ScopedTemporaryKind {
  public:
    explicit ScopedTemporaryKind(TemporaryKind kind) : m_before(SetTemporaryKindForTests(kind)) {}
    ~ScopedTemporaryKind() {
        (void)SetTemporaryKindForTests(m_before);
    }
    ScopedTemporaryKind(const ScopedTemporaryKind&) = delete;
    ScopedTemporaryKind& operator=(const ScopedTemporaryKind&) = delete;

  private:
    TemporaryKind m_before;
};
