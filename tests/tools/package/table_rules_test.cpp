// The rules every table keeps: the names Windows reserves or would give to another file, and the
// edge of the total a package image can hold.
#include "package/table_rules.h"

#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/host/case_names.h"

namespace {

// A name and the start of the rule it breaks, or "" for a name that is fine.
struct NameCase {
    const char* name;
    std::string file;
    const char* broken;
};

const NameCase kNames[] = {
    {"Com0", "com0", "the name is the Windows device name COM0 (reserved"},
    {"Lpt0WithAnExtension", "LPT0.log", "the name is the Windows device name LPT0"},
    {"Com9", "COM9", "the name is the Windows device name COM9"},
    // The superscript digits Windows reserves after COM and LPT, in the ANSI code page (Latin-1)
    // and in UTF-8; shown in UTF-8.
    {"ComSuperscriptOneAnsi", "COM\xb9", "the name is the Windows device name COM\xc2\xb9"},
    {"LptSuperscriptTwoUtf8", "lpt\xc2\xb2.txt", "the name is the Windows device name LPT\xc2\xb2"},
    {"ComSuperscriptThreeAnsi", "Com\xb3 .dat", "the name is the Windows device name COM\xc2\xb3"},
    // Not devices: another superscript, a second digit, the digit alone.
    {"ComSuperscriptFour", "COM\xe2\x81\xb4", "the name holds the byte 0xe2"},
    {"Com10", "COM10", ""},
    {"ComAlone", "COM", ""},
    {"ComInTheMiddle", "my.COM1", ""},
};

class NameRule : public testing::TestWithParam<NameCase> {};

TEST_P(NameRule, RefusesReservedNamesAndKeepsOthers) {
    std::string broken = NameRuleBroken(GetParam().file);
    EXPECT_EQ(broken.substr(0, strlen(GetParam().broken)), GetParam().broken) << broken;
    EXPECT_EQ(broken.empty(), *GetParam().broken == 0) << broken;
}

INSTANTIATE_NAMED_CASES(Names, NameRule, NameCase, testing::ValuesIn(kNames));

// A table of setup.exe, _ISDEL.EXE and `names`, and the start of its refusal, or "".
struct AliasCase {
    const char* name;
    std::vector<const char*> names;
    const char* refusal;
};

const AliasCase kAliases[] = {
    {"ShortNameBesideALongOne",
     {"LONGNA~1.CAB", "longname1.cab"},
     "r2: the name has the form of a short name Windows makes (8.3, '~' and a digit), and "
     "Windows may give that short name to r3, whose name is not in 8.3 form"},
    {"AnyLongerNameWillDo", {"data~2", "a very long name.txt"}, "r2: the name has the form"},
    {"ANameWithASpaceGetsAShortName", {"AB~1.TXT", "a b.txt"}, "r2: the name has the form"},
    {"ANameWithTwoDotsGetsAShortName", {"X~9", "a.b.c"}, "r2: the name has the form"},
    {"ShortNamesOnly", {"LONGNA~1.CAB", "data1.cab", "Lang.dat"}, ""},
    {"TildeWithoutADigit", {"LONG~A.CAB", "longname1.cab"}, ""},
    {"TildeInTheExtension", {"LONG.C~1", "longname1.cab"}, ""},
    {"TildeNameNotIn83Form", {"LONGNAME~1.CAB", "longname1.cab"}, ""},
};

class ShortNameAlias : public testing::TestWithParam<AliasCase> {};

TEST_P(ShortNameAlias, IsRefusedWhenWindowsMayGiveItToAnotherRow) {
    std::vector<PayloadEntry> rows = {TableRow(1, "setup.exe"), TableRow(1, "_ISDEL.EXE")};
    std::vector<std::string> places = {"r0", "r1"};
    for (const char* name : GetParam().names) {
        places.push_back("r" + std::to_string(rows.size()));
        rows.push_back(TableRow(1, name));
    }
    std::string error;
    bool sound = CheckTableRules(rows, places, "T", &error);
    EXPECT_EQ(sound, *GetParam().refusal == 0) << error;
    EXPECT_EQ(error.substr(0, strlen(GetParam().refusal)), GetParam().refusal);
}

INSTANTIATE_NAMED_CASES(Tables, ShortNameAlias, AliasCase, testing::ValuesIn(kAliases));

TEST(TableLimits, TheTotalLimitIsTheLargestWhoseImageStaysUnder2GiB) {
    uint64_t limit = PackageTotalLimit();
    EXPECT_EQ(limit, 2146746516u);
    EXPECT_LT(kPayloadOffset + compressBound(limit), 1ull << 31);
    EXPECT_GE(kPayloadOffset + compressBound(limit + 1), 1ull << 31);
    // At the limit the table is accepted, one byte more is refused.
    for (uint64_t total : {limit, limit + 1}) {
        std::vector<PayloadEntry> rows = {
            {10, "setup.exe"}, {20, "_ISDEL.EXE"}, {static_cast<uint32_t>(total - 30), "big"}};
        std::string error;
        EXPECT_EQ(CheckTableRules(rows, {"a", "b", "c"}, "T", &error), total == limit) << error;
    }
}

}  // namespace
