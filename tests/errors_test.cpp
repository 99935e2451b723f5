#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/run_state.h"
#include "script/tables.h"
#include "test_support.h"

namespace zv {
namespace {

class Errors : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_script_tables();
    }
};

TEST_F(Errors, OnlyTheFirstErrorShowsADialog) {
    error_plain(100010, 1);
    error_plain(104060, 1);
    EXPECT_EQ(error_state().dialogs, 1);
    EXPECT_EQ(error_state().reports, 2);
    EXPECT_EQ(g_run.quit.load(), 1);
    EXPECT_EQ(platform::message_log().size(), 1u);
}

TEST_F(Errors, QuitValueZeroShowsTheDialogAndGoesOn) {
    error_plain(100010, 0);
    EXPECT_EQ(g_run.quit.load(), 0);
    EXPECT_EQ(error_state().dialogs, 1);
    error_plain(100010, 1);  // a later fatal error stops the engine without a dialog
    EXPECT_EQ(g_run.quit.load(), 1);
    EXPECT_EQ(error_state().dialogs, 1);
}

TEST_F(Errors, NoPositionBeforeTheScriptListExists) {
    error_positioned(100010, 1);
    EXPECT_EQ(platform::cp932_to_utf8(error_state().last_text), "メモリ不足です。");
    EXPECT_TRUE(error_state().remembered_file.empty());
}

TEST_F(Errors, FormattingIsTypeSafe) {
    struct Case {
        const char* format;
        std::string expected;
    };
    const Case cases[] = {
        {"%s=%d", "name=7"},
        {"%d %s", "0 7"},  // a number asked as text and a text as number convert
        {"%lld|%5s|%-3d|%%", "0|    7|0  |%"},
        {"%n%p", "%n%p"},  // conversions that would write or leak stay as written
        {"tail %", "tail %"},
        {"%s %s %s", "name 7 "},  // missing arguments format as empty
    };
    EXPECT_EQ(format_message(cases[0].format, {"name", 7}), cases[0].expected);
    EXPECT_EQ(format_message(cases[1].format, {"abc", "7"}), cases[1].expected);
    EXPECT_EQ(format_message(cases[2].format, {"x", 7}), cases[2].expected);
    EXPECT_EQ(format_message(cases[3].format, {1, 2}), cases[3].expected);
    EXPECT_EQ(format_message(cases[4].format, {}), cases[4].expected);
    EXPECT_EQ(format_message(cases[5].format, {"name", 7}), cases[5].expected);
    // cp932 pairs pass through even when the trail byte is '%'.
    std::string wide =
        "\x81\x25"
        "%d";
    EXPECT_EQ(format_message(wide, {5}),
              "\x81\x25"
              "5");
}

}  // namespace
}  // namespace zv
