#include "pack_image/version_text.h"

#include "pack_image_version.h"

std::string VersionText() {
    return std::string("pack_image ") + PACK_IMAGE_VERSION + " (commit " + PACK_IMAGE_COMMIT +
           ")\n";
}
