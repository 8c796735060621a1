/*
 * Checks how a fatal error is reported and how it ends the run. The exiting form would end the
 * test process, so it runs in a child whose output and status are compared; the throwing form,
 * chosen by KvThrowOnFatalError, is checked in place. A test that raises a fatal error sets this
 * flag first, so it does not depend on what an earlier test left there.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "foundation/error.h"
#include "foundation/printf.h"
#include "tests/support/child.h"

namespace {

struct FatalCase {
    int code;
    const char* detail;
    const char* expected;
};

// Named printer: gtest would otherwise dump the struct's padding bytes.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.code; }

class FatalExit : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalExit, PrintsResultAndBracketLineThenExits) {
    const FatalCase& c = GetParam();
    auto r = kvtest::RunInChild([&] {
        KvThrowOnFatalError = 0;
        KvExitWithErrorCode(c.code, c.detail);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, KvExitStatusOf(c.code));
}

// A detail is added in brackets only if it has text; null and an empty string give the same line.
// Code 0 takes the success form and is padded to five digits. The name generator uses the code
// alone, so a code may appear only once in this table.
INSTANTIATE_TEST_SUITE_P(
    Table, FatalExit,
    testing::Values(FatalCase{35004, "", "@@@Error Code 35004\n[35004: Out of memory.]\n"},
                    FatalCase{35008, "Terminated by the user",
                              "@@@Error Code 35008\n[35008: Undefined exception.(Terminated by the user)]\n"},
                    FatalCase{25000, nullptr, "@@@Error Code 25000\n[25000: Interrupted.]\n"},
                    FatalCase{0, "", "@@@Success\n[00000: No error.]\n"},
                    FatalCase{35001, nullptr, "@@@Error Code 35001\n[35001: Input file not found.]\n"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return "Code" + std::to_string(info.param.code); });

TEST(FatalExit, StatusIsNeverZeroForAFailure) {
    EXPECT_EQ(KvExitStatusOf(0), 0);
    EXPECT_EQ(KvExitStatusOf(35004), 35004 & 0xff);
    // The low byte of 256 is 0, which a parent process would read as success, so it becomes 1. A
    // code such as 35004 keeps its low byte, 188.
    EXPECT_EQ(KvExitStatusOf(256), 1);
    EXPECT_EQ(KvExitStatusOf(35000), 35000 & 0xff);
}

TEST(FatalExit, ThrowingFormThrowsTheTextAndTheProcessGoesOn) {
    KvThrowOnFatalError = 1;
    testing::internal::CaptureStdout();
    try {
        KvExitWithErrorCode(35001, nullptr);
        FAIL() << "no throw";
    } catch (const KvStdException& e) {
        EXPECT_STREQ(e.what(), "35001: Input file not found.");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "@@@Error Code 35001\n[35001: Input file not found.]\n");
    // A second fatal error on the same thread must still work.
    EXPECT_THROW(KvExitWithErrorCode(35002, "x"), KvStdException);
}

// The limit covers the whole message, code and fixed words included, so fewer than 4095 characters
// of the detail survive.
TEST(FatalExit, OverlongDetailIsCut) {
    KvThrowOnFatalError = 1;
    std::string detail(10000, 'd');
    testing::internal::CaptureStdout();
    try {
        KvExitWithErrorCode(35002, detail.c_str());
    } catch (const KvStdException& e) {
        EXPECT_EQ(std::string(e.what()).size(), 4095u);
    }
    testing::internal::GetCapturedStdout();
}

TEST(ResultLine, SuccessAndErrorForms) {
    testing::internal::CaptureStdout();
    KvPrintResultCode(0);
    KvPrintResultCode(35003);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "@@@Success\n@@@Error Code 35003\n");
}

// 20000 and 29999 are both ends of a range that shares one message, and 30000 is the first code
// past it. Codes without an entry get the general text.
TEST(ErrorTable, MessagesByCode) {
    EXPECT_STREQ(KvGetErrorMessage(20000), "Interrupted.");
    EXPECT_STREQ(KvGetErrorMessage(29999), "Interrupted.");
    EXPECT_STREQ(KvGetErrorMessage(30000), "Undefined exception.");
    EXPECT_STREQ(KvGetErrorMessage(35007), "Internal error (broken memory interface).");
    EXPECT_STREQ(KvGetErrorMessage(35203), "Undefined exception.");
}

}  // namespace
