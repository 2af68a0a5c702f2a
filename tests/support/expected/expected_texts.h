// What the user must see, written out once for every test: the host tests compare with these,
// and the Wine cases read them through print_expected_texts. They are never taken from the
// program's own definitions, so a slip in a text there fails the tests.
#pragma once

// The preparation dialog's first text control.
const char kExpectedPreparationText[] = "Preparing Velmora Tonalis installation.....";

// The extraction's boxes: texts, then captions; "%d:%d" stands for the file and byte index.
const char kExpectedSourceUnreadableText[] =
    "The installation file appears corrupted. If the file has been downloaded, try to download "
    "it again.\nAlso try to reboot Windows before launching the installation.\nIf the problem "
    "persists please contact support@tonalis.example";
const char kExpectedSeekFailedText[] = "Error: fseek() failed";
const char kExpectedSpoolUnopenableFormat[] = "Error opening temporary file: %s\n";
const char kExpectedSpoolRewindFailedText[] = "Seek error";
const char kExpectedPackageFileUnopenableText[] =
    "Make sure that there is enough space (~2 Mb) in your temporary directory. Try to reboot "
    "windows, and make sure that you have a valid temporary directory. If the file has been "
    "downloaded, it may be possible that the downloading process corrupted the file, so you may "
    "need to download it again. \n";
const char kExpectedPayloadCorruptedText[] =
    "The installation file appears corrupted. If the file has been downloaded, try to download "
    "it again.\nIf the problem persist, please contact installers@brindlewave.example";
const char kExpectedDiskFullText[] = "Not enough space on disk";
const char kExpectedLowDiskSpaceText[] =
    "There may be insufficent disk space in your temporary directory";

const char kExpectedSourceUnreadableCaption[] = "Error opening source file";
const char kExpectedErrorCaption[] = "Error";
const char kExpectedReadFailedCaption[] = "Error reading file (%d:%d):";
const char kExpectedWriteFailedCaption[] = "Error writing file (%d:%d):";
const char kExpectedPayloadUnverifiedCaption[] = "Error checking file:";
const char kExpectedWarningCaption[] = "Warning";
// The disk refuses the spool file's bytes: the caption names it by its path.
const char kExpectedSpoolWriteFailedCaptionFormat[] = "Error writing file %s:";

// The work directory cannot be made: the text names its path (the first %s) and the cause.
const char kExpectedWorkDirUnmakeableFormat[] =
    "The folder %s cannot be created: %s\nIf the problem persists please contact "
    "support@tonalis.example";
const char kExpectedNameTakenCause[] =
    "a file of that name is in the way. Move or delete that file, then start the installation "
    "again.";
const char kExpectedAccessDeniedCause[] =
    "access is denied. Start the installation again with \"Run as administrator\".";
const char kExpectedOtherCauseFormat[] = "Windows reports error %u.";

// The hand-off's boxes, both captioned kExpectedErrorCaption.
const char kExpectedInstallerNotStartedText[] =
    "The installation program could not be started. Try to reboot Windows before launching the "
    "installation again.\nIf the problem persists please contact support@tonalis.example";
const char kExpectedElevationRequiredText[] =
    "The installation program needs administrator rights. Start the installation again with "
    "\"Run as administrator\".\nIf the problem persists please contact support@tonalis.example";
