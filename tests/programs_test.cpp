// Every program answers "ver" and refuses arguments it does not know.
#include "test_services.h"

#include <gtest/gtest.h>

namespace {

struct Program {
    const char* name;
    const char* path;
};

const Program kPrograms[] = {
    {"felmar", FELMAR_BIN},
    {"qrv-2dir", QRV2DIR_BIN},
    {"gnsvert", GNSVERT_BIN},
    {"trilattice", TRILATTICE_BIN},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class ProgramTest : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramTest, VerPrintsNameAndVersion) {
    // The single quotes keep a path with spaces one shell word.
    auto r = testsupport::Run(std::string("'") + GetParam().path + "' ver");
    EXPECT_EQ(r.status, 0) << r.out;
    // Searching backwards from position 0 can match only there, so this is a prefix test: 0 if the
    // output starts with the name, npos otherwise.
    EXPECT_EQ(r.out.rfind(GetParam().name, 0), 0u) << r.out;
}

TEST_P(ProgramTest, UnknownArgumentGivesUsageAndFailure) {
    auto r = testsupport::Run(std::string("'") + GetParam().path + "' --no-such-flag-xyz extra");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("usage"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(All, ProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) {
                             // GoogleTest parameter names may not hold dashes, so "qrv-2dir" is
                             // registered as "qrv_2dir".
                             std::string n = info.param.name;
                             for (auto& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
