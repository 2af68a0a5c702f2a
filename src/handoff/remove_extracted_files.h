// Takes the package off the disk once the installer is done with it.
#pragma once

// Deletes the package files of the work directory in table order, going on past any that
// cannot be deleted, then removes the work directory, which stays if anything is left in it.
// Reports nothing.
void RemoveExtractedFiles();
