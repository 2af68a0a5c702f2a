// How a run of the launcher ends, as its exit code tells whoever started the package image (a
// batch file, a deployment script): 0 when the installation ran, and a code of its own for each
// box that ends a run. Every code here is one a user may rely on; the README lists them.
#pragma once

enum class ExitCode : int {
    // The installer ran and its files are gone; also a second launcher that leaves the work
    // directory to the one at work, and a run whose main window was closed while it watched.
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
    kWorkDirUnmakeable = 13,     // the work directory cannot be made: its name is taken, or denied
};
