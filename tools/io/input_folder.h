// A folder whose files are read: opened once, its entries looked at and opened through its
// descriptor. The links on the way to it are followed where the rules of shared folders allow it,
// the links of its entries where the rule its user gives allows it; a file is read only while it
// is still the file that was looked at.
#pragma once

#include <string>
#include <vector>

#include "io/file_info.h"
#include "io/file_source.h"
#include "io/path_walk.h"

// What an entry of an input folder is.
struct FolderEntry {
    bool isLink = false;   // the entry is a symbolic link
    bool reached = false;  // what it leads to exists (always, for an entry that is no link)
    FileInfo info = {};    // what it is, links followed, when reached
};

class InputFolder {
  public:
    // The links of the entries are followed under `entryRule` (shared_folders.h's rule, or one that
    // adds to it), which must outlive the folder.
    explicit InputFolder(WalkRule* entryRule) : m_entryRule(entryRule) {}

    // Opens the folder `path`, its links followed where the rules of shared folders allow it.
    // Returns false with *error set to one line ("PATH: WHAT: REASON", or a refusal of a link).
    bool Open(const std::string& path, const char* what, std::string* error);
    // The names in it other than "." and "..", in byte order, so that what is reported about a
    // folder does not depend on the order the file system lists it in. Returns false with errno
    // set.
    bool ListNames(std::vector<std::string>* names) const;
    // Looks at the entry `name`, following its links. Returns false with *error set to one line:
    // "FOLDER/NAME -> TARGET: REASON" for a link the rules refuse, "FOLDER/NAME: cannot be read:
    // REASON".
    bool LookAt(const std::string& name, FolderEntry* entry, std::string* error) const;
    // Opens the entry `name` for reading into *file, its links followed as LookAt follows them,
    // when it is still the file `checked` (found by LookAt) unchanged. Returns false with *error
    // set otherwise: "FOLDER/NAME: cannot open: REASON", "FOLDER/NAME: changed since it was
    // checked; ...".
    bool OpenFile(const std::string& name, const FileInfo& checked, FileSource* file,
                  std::string* error) const;

    // "FOLDER/NAME", as messages name an entry.
    std::string Shown(const std::string& name) const;

  private:
    WalkRule* m_entryRule;
    OpenEntry m_folder;
    std::string m_path;
};

// The refusal of a file that is not what it was when it was checked: "PATH: changed since it was
// checked (its size, modification or change time differ); the output is not written".
std::string ChangedFileRefusal(const std::string& path);
