// The command line of pack_image: one table of its commands, one parser for all of them, and
// the one way each kind of outcome is printed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Exit statuses: done; refused, failed verification or output lost; wrong usage.
const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

// What the parser took from a command's arguments.
struct Arguments {
    std::map<std::string, std::string> values;  // by option, for options with a value
    std::set<std::string> flags;                // options without a value that were given
    std::vector<std::string> operands;

    // The value of `option`, or "" when it was not given.
    std::string Value(const char* option) const;
    bool Flag(const char* option) const {
        return flags.count(option) != 0;
    }
};

struct Option {
    const char* name;  // "--out"
    bool takesValue;
};

// One command: its name, its options, how many operands it takes, which options it cannot do
// without, the usage error when any of those are missing, and what runs it.
struct Command {
    const char* name;
    std::vector<Option> options;
    size_t operandCount;
    std::vector<const char*> required;
    const char* needs;  // "pack needs --program IMAGE, --package DIR and --out FILE"
    int (*run)(const Arguments& arguments);
};

// The commands, in the order the usage error of a missing command names them.
const std::vector<Command>& Commands();

// Runs the command line `argv[0..argc)`. Returns the exit status; standard output still has to
// be finished (FinishStandardOutput).
int RunCommandLine(int argc, char** argv);

// Prints the help text. Returns kExitOk.
int PrintHelp();

// Prints "pack_image: MESSAGE" and the hint to --help on standard error. Returns kExitUsage.
int UsageError(const std::string& message);

// Prints "pack_image: refused: ERROR" on standard error. Returns kExitFailed.
int Refused(const std::string& error);

// Prints `text` on standard output.
void PrintOut(const std::string& text);

// Finishes standard output. Returns `status` when everything printed arrived; otherwise prints
// a "write error" line on standard error and returns kExitFailed, or kExitUsage when standard
// output carried the help text.
int FinishStandardOutput(int status);
