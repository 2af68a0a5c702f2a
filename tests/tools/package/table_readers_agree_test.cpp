// The build's reader of table files and the tool's judge every case of table_file_cases.h alike:
// generate_payload_table (what the configure step runs on PACKAGE_TABLE) and pack_image table
// --table (what make image runs first) both take a sound table, the generator writing its rows
// into the launcher's table source and giving its installer's size, and both refuse a faulty one
// with the same line and exit code 1.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "table_file_cases.h"

namespace {

struct ProgramRun {
    int exitCode;  // -1 when a signal ended it
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `folder`, its output going to files there.
ProgramRun RunIn(const std::string& folder, const std::string& program, const std::string& args) {
    std::string command =
        "cd '" + folder + "' && '" + program + "' " + args + " >out.txt 2>err.txt";
    int status = system(command.c_str());
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<uint8_t> out = ReadFileBytes(folder + "/out.txt");
    std::vector<uint8_t> err = ReadFileBytes(folder + "/err.txt");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

// The rows the generated source lists, as "size name" joined by "|": its lines of the form
// `        {SIZE, "NAME"},`.
std::string SourceRows(const std::string& source) {
    std::istringstream lines(source);
    std::string line, rows;
    const std::string indent = "        {";
    while (std::getline(lines, line)) {
        if (line.compare(0, indent.size(), indent) != 0) continue;
        size_t comma = line.find(", \"");
        std::string size = line.substr(indent.size(), comma - indent.size());
        std::string name = line.substr(comma + 3, line.size() - comma - 3 - 3);  // less "\"},"
        rows += (rows.empty() ? "" : "|") + size + " " + name;
    }
    return rows;
}

// The size of the row named setup.exe in any letter case among `rows` ("size name|...").
std::string InstallerSize(const std::string& rows) {
    std::istringstream list(rows);
    std::string row;
    while (std::getline(list, row, '|')) {
        size_t space = row.find(' ');
        if (strcasecmp(row.c_str() + space + 1, "setup.exe") == 0) return row.substr(0, space);
    }
    return "";
}

class TableReadersAgree : public testing::TestWithParam<TableFileCase> {};

TEST_P(TableReadersAgree, OnTheRowsOrTheRefusal) {
    TempFolder temp;
    const std::string text = GetParam().text;
    WriteFileBytes(temp / "T", std::vector<uint8_t>(text.begin(), text.end()));
    const std::string expected = GetParam().expected;
    const bool sound = expected.compare(0, 2, "T:") != 0;

    ProgramRun tool = RunIn(temp.path(), PACK_IMAGE, "table --table T");
    ProgramRun source = RunIn(temp.path(), TABLE_GENERATOR, "source T");
    ProgramRun size = RunIn(temp.path(), TABLE_GENERATOR, "installer-size T");
    if (sound) {
        EXPECT_EQ(tool.exitCode, 0) << tool.err;
        EXPECT_EQ(source.exitCode, 0) << source.err;
        EXPECT_EQ(SourceRows(source.out), expected);
        EXPECT_EQ(size.out, InstallerSize(expected) + "\n");
    } else {
        EXPECT_EQ(tool.exitCode, 1);
        EXPECT_EQ(tool.err, "pack_image: refused: " + expected + "\n");
        EXPECT_EQ(source.exitCode, 1);
        EXPECT_EQ(source.err, expected + "\n");
        EXPECT_EQ(source.out, "");
        EXPECT_EQ(size.exitCode, 1);
        EXPECT_EQ(size.err, expected + "\n");
    }
}

INSTANTIATE_NAMED_CASES(Files, TableReadersAgree, TableFileCase, testing::ValuesIn(kTableFiles));

}  // namespace
