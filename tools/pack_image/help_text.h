// The text of pack_image --help.
#pragma once

#include <string>

// Every mode, its options and what it promises, the exit statuses and an example.
std::string HelpText();
