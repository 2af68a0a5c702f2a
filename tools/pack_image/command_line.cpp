#include "pack_image/command_line.h"

#include <string.h>

#include "io/printable.h"
#include "io/standard_output.h"
#include "pack_image/help_text.h"
#include "pack_image/version_text.h"

namespace {

bool g_helpPrinted = false;  // whether standard output carries the help text

bool IsHelp(const char* arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "help") == 0;
}

const Option* FindOption(const Command& command, const char* arg) {
    for (const Option& option : command.options) {
        if (strcmp(option.name, arg) == 0) return &option;
    }
    return nullptr;
}

// Takes option argv[*i] of `command` into *arguments, with its value when it has one. Returns
// false with *error set when the value is missing or empty, or the option is given twice.
bool TakeOption(const Option& option, int argc, char** argv, int* i, Arguments* arguments,
                std::string* error) {
    if (!option.takesValue) {
        if (!arguments->flags.insert(option.name).second) {
            *error = std::string(option.name) + " given twice";
            return false;
        }
        return true;
    }
    if (*i + 1 >= argc) {
        *error = std::string(option.name) + " needs a value";
        return false;
    }
    if (!arguments->Value(option.name).empty()) {
        *error = std::string(option.name) + " given twice";
        return false;
    }
    std::string value = argv[++*i];
    if (value.empty()) {
        *error = std::string(option.name) + " needs a non-empty value";
        return false;
    }
    arguments->values[option.name] = value;
    return true;
}

// Parses argv[2..argc) for `command` and runs it. A help word anywhere before "--" prints the
// help text instead, as far as the arguments before it parse. "--" ends the options: every word
// after it is an operand, whatever it starts with.
int RunCommand(const Command& command, int argc, char** argv) {
    Arguments arguments;
    std::string error;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        if (!optionsEnded && strcmp(argv[i], "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && IsHelp(argv[i])) return PrintHelp();
        const Option* option = optionsEnded ? nullptr : FindOption(command, argv[i]);
        if (option != nullptr) {
            if (!TakeOption(*option, argc, argv, &i, &arguments, &error)) {
                return UsageError(std::string(command.name) + ": " + error);
            }
            continue;
        }
        // A command without operands knows only its options; one with operands takes any other
        // word that is no option, as long as it has room for it. An empty word names no file,
        // and taking it for a missing one would move the operands after it.
        if (command.operandCount == 0) {
            return UsageError(std::string(command.name) + ": unknown argument " + argv[i]);
        }
        if (argv[i][0] == '\0') {
            return UsageError(std::string(command.name) + ": an empty argument names no file");
        }
        if ((!optionsEnded && argv[i][0] == '-') ||
            arguments.operands.size() == command.operandCount) {
            return UsageError(std::string(command.name) + ": unexpected argument " + argv[i]);
        }
        arguments.operands.push_back(argv[i]);
    }
    bool complete = arguments.operands.size() == command.operandCount;
    for (const char* option : command.required)
        complete = complete && !arguments.Value(option).empty();
    if (!complete) return UsageError(command.needs);
    return command.run(arguments);
}

// "pack, verify, unpack or table": the commands' names.
std::string CommandNames() {
    std::string names;
    const std::vector<Command>& commands = Commands();
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
        names += commands[i].name;
    }
    return names;
}

}  // namespace

std::string Arguments::Value(const char* option) const {
    auto found = values.find(option);
    return found == values.end() ? "" : found->second;
}

int RunCommandLine(int argc, char** argv) {
    if (argc < 2) return UsageError("say what to do: " + CommandNames());
    if (IsHelp(argv[1])) return PrintHelp();
    if (strcmp(argv[1], "--version") == 0) {
        if (argc > 2) return UsageError(std::string("--version takes no argument, got ") + argv[2]);
        PrintOut(VersionText());
        return kExitOk;
    }
    for (const Command& command : Commands()) {
        if (strcmp(argv[1], command.name) == 0) return RunCommand(command, argc, argv);
    }
    return UsageError(std::string("unknown command ") + argv[1]);
}

int PrintHelp() {
    g_helpPrinted = true;
    PrintOut(HelpText());
    return kExitOk;
}

int UsageError(const std::string& message) {
    WriteStandardError("pack_image: " + Printable(message) + "\nTry 'pack_image --help'.\n");
    return kExitUsage;
}

int Refused(const std::string& error) {
    WriteStandardError("pack_image: refused: " + Printable(error) + "\n");
    return kExitFailed;
}

void PrintOut(const std::string& text) {
    WriteStandardOutput(text);
}

int FinishStandardOutput(int status) {
    int reason = 0;
    if (CloseStandardOutput(&reason)) return status;
    WriteStandardError(reason != 0
                           ? std::string("pack_image: write error: ") + strerror(reason) + "\n"
                           : "pack_image: write error\n");
    return g_helpPrinted ? kExitUsage : kExitFailed;
}
