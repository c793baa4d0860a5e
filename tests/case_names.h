// The names of the cases of a parameterized test: a case is a struct whose
// `name` says what it is, and it is shown by that name, in the test's name
// (CaseName) and where GoogleTest prints the parameter (PrintTo).
#pragma once

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace testing_support {

template <typename Case>
concept NamedCase = requires(const Case &c) {
    std::string_view(c.name);
};

template <NamedCase Case>
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// For INSTANTIATE_TEST_SUITE_P: the case's name, each character that may
// not stand in a test's name made '_'.
struct CaseName {
    template <NamedCase Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const {
        std::string name(info.param.name);
        std::replace_if(
            name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
        return name;
    }
};

}  // namespace testing_support

// A test file keeps its cases in an anonymous namespace, inside
// testing_support or not, where GoogleTest looks for PrintTo by the case's
// type alone: it is made known in both. Each test file is a translation
// unit of its own, so what these add to its anonymous namespace is its own.
namespace testing_support {
namespace {  // NOLINT(cert-dcl59-cpp): the test file's own, as above
using testing_support::PrintTo;
}  // namespace
}  // namespace testing_support
namespace {  // NOLINT(cert-dcl59-cpp): the test file's own, as above
using testing_support::PrintTo;
}  // namespace
