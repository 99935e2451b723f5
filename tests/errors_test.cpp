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

// Start-up messages are formatted in UTF-8 with UTF-8 paths: a character whose last byte reads as
// a cp932 lead byte must not swallow the '%' after it, and a path cp932 cannot hold stays whole.
TEST_F(Errors, Utf8FormatsKeepEveryConversionAndPath) {
    EXPECT_EQ(format_message_utf8("\xE3\x82\x93%s", {"/home/é/ゲーム"}), "\xE3\x82\x93/home/é/ゲーム");
    EXPECT_EQ(format_message_utf8("設定 %s / %d", {"/tmp/😀", 7}), "設定 /tmp/😀 / 7");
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
    // The Windows run-time's length prefixes, with the same type safety.
    const struct {
        const char* format;
        std::initializer_list<MsgArg> args;
        std::string expected;
    } windows[] = {
        {"%I64d", {-5}, "-5"},
        {"%I64u", {7}, "7"},
        {"%I64x|%I64X", {255, 255}, "ff|FF"},
        {"%I32d %Id", {3, 4}, "3 4"},
        {"%5I64d|%-4I32d|", {42, 1}, "   42|1   |"},
        {"range %I64d to %I64d",
         {int64_t(-9223372036854775807LL - 1), int64_t(9223372036854775807LL)},
         "range -9223372036854775808 to 9223372036854775807"},
        {"%I64d %I64s", {"text", 9}, "0 9"},  // a text asked as a number, a number as text
        {"%I", {}, "%I"},                     // a prefix with no conversion stays as written
    };
    for (const auto& w : windows) EXPECT_EQ(format_message(w.format, w.args), w.expected) << w.format;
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
