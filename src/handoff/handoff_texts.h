// What the hand-off tells the user when the installer cannot be started, word for word. The
// support address is the product's, kept with the extraction's texts.
#pragma once

#include "payload/extraction_texts.h"

#define CAPTION_INSTALLER_NOT_STARTED "Error"
#define TEXT_INSTALLER_NOT_STARTED                                                           \
    "The installation program could not be started. Try to reboot Windows before launching " \
    "the installation again.\nIf the problem persists please contact " PRODUCT_SUPPORT_ADDRESS
// The system refuses to start a program that must run as administrator from one that does not.
#define TEXT_ELEVATION_REQUIRED                                                          \
    "The installation program needs administrator rights. Start the installation again " \
    "with \"Run as administrator\".\nIf the problem persists please "                    \
    "contact " PRODUCT_SUPPORT_ADDRESS
