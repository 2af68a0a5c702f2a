// What the extraction tells the user, word for word.
#pragma once

// Where users are sent when a package image turns out damaged: the product's address closes the
// box for an image that cannot be opened (and the hand-off's boxes), the maker's the box for a
// payload that is short or corrupt. Change them here, and only here.
#define PRODUCT_SUPPORT_ADDRESS "support@tonalis.example"
#define MAKER_SUPPORT_ADDRESS "installers@brindlewave.example"

#define TEXT_SOURCE_UNREADABLE                                                               \
    "The installation file appears corrupted. If the file has been downloaded, try to "      \
    "download it again.\nAlso try to reboot Windows before launching the installation.\nIf " \
    "the problem persists please contact " PRODUCT_SUPPORT_ADDRESS
#define CAPTION_SOURCE_UNREADABLE "Error opening source file"

#define TEXT_SEEK_FAILED "Error: fseek() failed"
#define CAPTION_ERROR "Error"

#define FORMAT_SPOOL_UNOPENABLE "Error opening temporary file: %s\n"

#define TEXT_SPOOL_REWIND_FAILED "Seek error"

#define TEXT_PACKAGE_FILE_UNOPENABLE                                                           \
    "Make sure that there is enough space (~2 Mb) in your temporary directory. Try to reboot " \
    "windows, and make sure that you have a valid temporary directory. If the file has been "  \
    "downloaded, it may be possible that the downloading process corrupted the file, so you "  \
    "may need to download it again. \n"

#define TEXT_PAYLOAD_CORRUPTED                                                          \
    "The installation file appears corrupted. If the file has been downloaded, try to " \
    "download it again.\nIf the problem persist, please contact " MAKER_SUPPORT_ADDRESS
#define FORMAT_READ_FAILED "Error reading file (%d:%d):"
// Every byte arrived, but the stream's check value did not confirm them.
#define CAPTION_PAYLOAD_UNVERIFIED "Error checking file:"

#define TEXT_DISK_FULL "Not enough space on disk"
#define FORMAT_WRITE_FAILED "Error writing file (%d:%d):"
// The disk refuses the inflated payload: the caption names the spool file by its path.
#define FORMAT_SPOOL_WRITE_FAILED "Error writing file %s:"

// The work directory cannot be made: the text names its path and then the cause.
#define FORMAT_WORK_DIR_UNMAKEABLE                                         \
    "The folder %s cannot be created: %s\nIf the problem persists please " \
    "contact " PRODUCT_SUPPORT_ADDRESS
#define CAUSE_NAME_TAKEN                                                                        \
    "a file of that name is in the way. Move or delete that file, then start the installation " \
    "again."
#define CAUSE_ACCESS_DENIED \
    "access is denied. Start the installation again with \"Run as administrator\"."
#define FORMAT_CAUSE_OTHER "Windows reports error %u."

#define TEXT_LOW_DISK_SPACE "There may be insufficent disk space in your temporary directory"
#define CAPTION_WARNING "Warning"
