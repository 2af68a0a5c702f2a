// Tables of cases: each row is a struct whose first member is `const char* name`, and every
// parameterised test shows that name, in its own name and wherever GoogleTest prints the row.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Instantiates `suite` over `rows` as prefix/suite.test/RowName, and prints a `Case` row as its
// name instead of its bytes. Use it in the namespace where `Case` is declared.
#define INSTANTIATE_NAMED_CASES(prefix, suite, Case, rows)                                         \
    [[maybe_unused]] void PrintTo(const Case& row, std::ostream* os) {                             \
        *os << row.name;                                                                           \
    }                                                                                              \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, rows, [](const ::testing::TestParamInfo<Case>& info) { \
        return std::string(info.param.name);                                                       \
    })

// Instantiates another suite over rows of a `Case` type that INSTANTIATE_NAMED_CASES has already
// taught GoogleTest to print.
#define INSTANTIATE_MORE_NAMED_CASES(prefix, suite, Case, rows)                                    \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, rows, [](const ::testing::TestParamInfo<Case>& info) { \
        return std::string(info.param.name);                                                       \
    })
