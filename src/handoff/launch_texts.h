// What the hand-off tells the user when the installer cannot be started, word for word. The
// caption is the one the extraction's failures use.
#pragma once

#include "../payload/extraction_texts.h"

#define TEXT_INSTALLER_NOT_STARTED                                                           \
    "The installation program could not be started. Try to reboot Windows before launching " \
    "the installation again.\nIf the problem persists please contact " PRODUCT_SUPPORT_ADDRESS
#define CAPTION_INSTALLER_NOT_STARTED CAPTION_ERROR
