// How a run of the launcher ends, as its exit code tells whoever started the package image (a
// batch file, a deployment script): a code of its own for each box that ends a run, for a run
// that did nothing because another is at work and for a run ended before the installer started;
// once the installer has run, the installer's own exit code instead. Every code here is one a
// user may rely on; the README lists them.
#pragma once

enum class ExitCode : int {
    // The extraction, or the installer's start, went well (the run goes on); also a run whose
    // main window was closed while it watched.
    kSuccess = 0,
    kSourceUnreadable = 1,       // the package image cannot be opened
    kSeekFailed = 2,             // the seek to the payload fails
    kSpoolUnopenable = 3,        // the spool file cannot be opened
    kSpoolRewindFailed = 4,      // the spool file cannot be rewound
    kPackageFileUnopenable = 5,  // a package file cannot be opened
    kPayloadShort = 6,           // a byte of the payload cannot be read: it is short or corrupt
    kDiskFull = 7,               // the disk refuses a byte of the spool or of a package file
    kPayloadUnverified = 8,      // every byte arrived, but the check value does not confirm them
    kInstallerNotStarted = 9,    // the installer cannot be started
    kElevationRequired = 10,     // the installer cannot be started without administrator rights
    // Another launcher, or an installation from the work directory, is at work: nothing was done.
    kAnotherAtWork = 11,
    // The main window was closed, or Windows logged off, before the installer started.
    kEndedBeforeInstallerStarted = 12,
    kWorkDirUnmakeable = 13,     // the work directory cannot be made: its name is taken, or denied
};
