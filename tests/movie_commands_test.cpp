// The movie commands' own rules: the movie volume in hundredths of a decibel, and the Flash
// commands, which have no player here and answer as they do without a movie.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "core/errors.h"
#include "display/movie_commands.h"
#include "formats/commands.h"
#include "platform/dialogs.h"
#include "script/variables.h"
#include "storage/file_access.h"

namespace zv {
namespace {

using test::Arg;
using test::number_arg;
using test::text_arg;

constexpr uint16_t RESULT = 1000;

TEST(MovieVolume, HundredthsOfADecibelRoundedAndClamped) {
    const std::pair<int64_t, int32_t> cases[] = {
        {256, 0}, {128, -1204}, {1, -9633}, {0, -10000}, {-5, -10000}, {64, -2408}, {300, 0},
    };
    for (auto [volume, db] : cases) EXPECT_EQ(movie_volume_db(volume), db) << volume;
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_command_engine();
        test::declare(RESULT, VT_INT);
        platform::set_headless(true);
        platform::clear_message_log();
        set_memory_files({{"intro.swf", std::vector<uint8_t>(16, 0x46)}});
    }
    void TearDown() override { set_memory_files({}); }
    int run(int slot, const std::vector<Arg>& args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    int64_t info(int selector) {
        g_vars[RESULT].ints[0] = -1;
        EXPECT_EQ(run(SLOT_FLASHINFO, {number_arg(uint8_t(selector), 1),
                                       Arg{argid::FLASHINFO::result, 1, test::Tokens().var(RESULT, '`')}}),
                  0);
        return g_vars[RESULT].ints[0];
    }
};

// The settings are kept for FLASHINFO; starting reports the missing player; nothing plays.
TEST_F(Flash, PlayKeepsItsSettingsAndReportsTheMissingPlayer) {
    namespace F = argid::FLASHPLAY;
    namespace FI = argid::FLASHINFO;
    ASSERT_EQ(run(SLOT_FLASHPLAY, {text_arg(F::path, "intro.swf"), number_arg(F::start, 1), number_arg(F::x, 12),
                                   number_arg(F::y, 34), number_arg(F::width, 160), number_arg(F::height, 90),
                                   number_arg(F::tag, 7)}),
              0);
    ASSERT_EQ(platform::message_log().size(), 1u);
    EXPECT_NE(platform::message_log()[0].find("ATL.DLLが見つかりませんでした。"), std::string::npos);
    const std::pair<int, int64_t> answers[] = {{FI::playing, 0}, {FI::x, 12},  {FI::y, 34},     {FI::width, 160},
                                               {FI::height, 90}, {FI::frame, 0}, {FI::tag, 7}, {FI::frames, 0}};
    for (auto [selector, value] : answers) EXPECT_EQ(info(selector), value) << selector;
    // The root variable is reported as not found, and reads 0.
    platform::clear_message_log();
    EXPECT_EQ(info(FI::rootvar), 0);
    ASSERT_EQ(platform::message_log().size(), 1u);
    EXPECT_NE(platform::message_log()[0].find("変数 zevrin が見つかりませんでした。"), std::string::npos);
    EXPECT_EQ(run(SLOT_FLASHSTOP, {}), 0);
}

TEST_F(Flash, AMissingFileIsError104060) {
    EXPECT_EQ(run(SLOT_FLASHPLAY, {text_arg(argid::FLASHPLAY::path, "none.swf"), number_arg(argid::FLASHPLAY::start, 1)}),
              -1);
    EXPECT_EQ(error_state().last_number, 104060u);
}

}  // namespace
}  // namespace zv
