// What pack_image --version prints.
#pragma once

#include <string>

// "pack_image VERSION (commit DESCRIPTION)\n": the project's version and the commit the tool was
// built from, as git describes it at build time.
std::string VersionText();
