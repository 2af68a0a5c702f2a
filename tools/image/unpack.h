// The reverse of packing: the package files of a package image written into a new folder.
#pragma once

#include <string>

#include "image/check.h"
#include "io/file_source.h"
#include "io/pending_file.h"

// Writes the package files of the package image `image` (named `imagePath` in messages, signed
// or not) into the new folder `folder`, checking the image as CheckPackage does with `options`
// (whose sink unpack sets) while it writes. `folder` must not exist or be an empty folder; the
// partial files and folder are named by `partials`.
// Returns the check: when it is sound, the folder holds the table's files, flushed to disk;
// otherwise (a fault of the image, a refused folder, a write that failed, named in
// check.failure) `folder` is as it was and no temporary file or folder is left beside it. What a
// kill may leave is AtomicFolder's to say.
PackageCheck UnpackPackage(ByteSource* image, const std::string& imagePath, CheckOptions options,
                           const std::string& folder, const PartialNames& partials);
