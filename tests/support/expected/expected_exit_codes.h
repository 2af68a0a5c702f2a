// The launcher's exit codes, as a batch file or a deployment script sees them: written out once
// for every test, like the texts beside them (expected_texts.h), and never taken from the
// program's own table. The Wine cases read them through print_expected_texts.
#pragma once

// The installation ran and its installer ended with 0; or the main window was closed during
// the watch.
const int kExpectedExitSuccess = 0;
// One for each failure box of the extraction, by its number.
const int kExpectedExitSourceUnreadable = 1;
const int kExpectedExitSeekFailed = 2;
const int kExpectedExitSpoolUnopenable = 3;
const int kExpectedExitSpoolRewindFailed = 4;
const int kExpectedExitPackageFileUnopenable = 5;
const int kExpectedExitPayloadShort = 6;
const int kExpectedExitDiskFull = 7;
// The box of a complete payload whose check value fails.
const int kExpectedExitPayloadUnverified = 8;
// The installer cannot be started: for any reason, or because it needs administrator rights.
const int kExpectedExitInstallerNotStarted = 9;
const int kExpectedExitElevationRequired = 10;
// Another launcher, or an installation from the work directory, is at work: nothing done.
const int kExpectedExitAnotherAtWork = 11;
// The main window was closed, or Windows logged off, before the installer started.
const int kExpectedExitEndedBeforeInstallerStarted = 12;
// The work directory cannot be made: its name is taken, or Windows refuses it.
const int kExpectedExitWorkDirUnmakeable = 13;
