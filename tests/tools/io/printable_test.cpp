// Outside text shown on a terminal: control bytes and broken UTF-8 escaped, the rest as it is.
#include "io/printable.h"

#include <gtest/gtest.h>

#include "support/host/case_names.h"

namespace {

struct PrintableCase {
    const char* name;
    // A std::string and not a C string, so that the NulByte case can hold a zero byte: it is built
    // with the length 3, which keeps the b after it.
    std::string text;
    std::string shown;
};

// C2 9B is well-formed UTF-8, but for the control character U+009B, so it is escaped as well; its
// literal is split because \x9bb would be read as one hex escape.
const PrintableCase kCases[] = {
    {"PlainAsciiStays", "pkg/setup.exe: size", "pkg/setup.exe: size"},
    {"EscapeSequence", "caf\xe9\x01\x1b[31mred", "caf\\xe9\\x01\\x1b[31mred"},
    {"NewlineTabAndDelete", "a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
    {"NulByte", std::string("a\0b", 3), "a\\x00b"},
    {"ValidUtf8Stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
    {"C1ControlInUtf8",
     "a\xc2\x9b"
     "b",
     "a\\xc2\\x9bb"},
    {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"CutSequenceAtTheEnd", "ab\xe2\x82", "ab\\xe2\\x82"},
    {"BeyondUnicode", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
};

class PrintableText : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableText, EscapesWhatATerminalWouldObey) {
    EXPECT_EQ(Printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_NAMED_CASES(Cases, PrintableText, PrintableCase, testing::ValuesIn(kCases));

}  // namespace
