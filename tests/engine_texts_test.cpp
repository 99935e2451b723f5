/*
 * Tests how the engine picks the language of its own texts: a message table's language is judged
 * from its texts, and the built-in texts and the fallback follow that judgment unless a language
 * was chosen. It also checks that every engine text has a Japanese and an English form taking the
 * same printf-style conversions. The fixture starts from a fresh engine and in TearDown empties
 * the table and chooses Japanese again, so a changed table or choice does not leak into the next
 * test.
 */
#include "core/engine_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/default_messages.h"
#include "test_support.h"

namespace zv {
namespace {

using Table = std::vector<std::pair<uint32_t, std::string>>;

// The compiler's default table in one language, as the engine reads it (cp932).
Table default_table(bool english) {
    Table t;
    for (const DefaultMessage& m : default_messages())
        t.emplace_back(m.number, platform::utf8_to_cp932(english ? m.en : m.ja));
    return t;
}

class EngineTexts : public ::testing::Test {
protected:
    void SetUp() override { test::fresh_engine(); }
    void TearDown() override {
        set_message_table({});
        choose_text_language(TextLanguage::Japanese);
    }
    // The engine keeps its last text in cp932; converting it back lets tests compare against UTF-8
    // literals.
    static std::string last_text() { return platform::cp932_to_utf8(error_state().last_text); }
};

TEST_F(EngineTexts, ATablesLanguageIsWhatMostOfItsTextsAreWrittenIn) {
    const std::string japanese = platform::utf8_to_cp932("ファイルがありません。");
    const struct {
        const char* name;
        Table table;
        TextLanguage expected;
    } cases[] = {
        {"empty", {}, TextLanguage::Japanese},
        {"the Japanese defaults", default_table(false), TextLanguage::Japanese},
        {"the English defaults", default_table(true), TextLanguage::English},
        {"English with one Japanese text", {{1, "a"}, {2, "b"}, {3, japanese}}, TextLanguage::English},
        {"half and half", {{1, "a"}, {2, japanese}}, TextLanguage::Japanese},
    };
    // One Japanese text in three leaves the table English, while one in two is a tie that goes to
    // Japanese, as does an empty table.
    for (const auto& c : cases) EXPECT_EQ(language_of_messages(c.table), c.expected) << c.name;
}

// The built-in texts and the fallback follow the table unless --messages chose; the choice can
// be given back.
TEST_F(EngineTexts, TheBuiltInTextsFollowTheTableUnlessChosen) {
    // Giving back the choice makes text_language follow whichever table is set next.
    choose_text_language(std::nullopt);
    set_message_table(default_table(true));
    EXPECT_EQ(text_language(), TextLanguage::English);
    error_formatted(ERR_FILE_NOT_FOUND, 0, {"bg.png"});
    EXPECT_EQ(last_text(), "The file [bg.png]\ndoes not exist.");
    // This number has no entry in the table, so the fallback text appears, in the table's
    // language.
    error_plain(123456, 0);
    EXPECT_EQ(last_text(),
              "[Internal error]\n\nThis error number has no message text.\nPlease tell the game's developer.");

    set_message_table(default_table(false));
    EXPECT_EQ(text_language(), TextLanguage::Japanese);
    error_formatted(ERR_FILE_NOT_FOUND, 0, {"bg.png"});
    EXPECT_EQ(last_text(), "[bg.png]ファイルが\n存在しません。");

    choose_text_language(TextLanguage::English);
    // Once English is chosen, setting a Japanese table afterwards leaves the language English.
    set_message_table(default_table(false));
    EXPECT_EQ(text_language(), TextLanguage::English);
    // The result is in cp932 with CRLF line breaks, so it is converted before comparing.
    EXPECT_EQ(platform::cp932_to_utf8(format_text(EngineText::OUTSIDE_GAME_FOLDER, {"FILE", "..\\x"})),
              "[FILE] A path outside the game folder cannot be used.\r\n\r\n..\\x");
}

// Both texts of every engine text take the same conversions in the same order, so a caller's
// arguments fit whichever language is shown; every text converts to the engine's code page.
TEST(EngineTextCatalogue, BothLanguagesTakeTheSameArguments) {
    auto conversions = [](const char* s) {
        std::string out;
        for (const char* p = s; *p; ++p) {
            if (*p != '%') continue;
            ++p;
            while (*p && std::string_view("-+ #0123456789.lhI").find(*p) != std::string_view::npos) ++p;
            if (*p && *p != '%') out += *p;
            // A '%' at the very end leaves p on the terminator, and breaking here keeps the loop's
            // ++p from stepping past it.
            if (!*p) break;
        }
        return out;
    };
    for (int i = 0; i < int(EngineText::COUNT); ++i) {
        const auto id = EngineText(i);
        choose_text_language(TextLanguage::Japanese);
        const std::string ja = text_utf8(id);
        choose_text_language(TextLanguage::English);
        const std::string en = text_utf8(id);
        EXPECT_FALSE(ja.empty()) << i;
        EXPECT_FALSE(en.empty()) << i;
        EXPECT_EQ(conversions(ja.c_str()), conversions(en.c_str())) << ja << " / " << en;
        // English texts stay in 7-bit ASCII, so their bytes are the same in cp932.
        for (unsigned char c : en) EXPECT_LT(c, 0x80u) << en;
        // The round trip fails if any Japanese character has no cp932 form.
        EXPECT_EQ(platform::cp932_to_utf8(platform::utf8_to_cp932(ja)), ja);
    }
    // This test has no fixture, so it restores the Japanese choice itself.
    choose_text_language(TextLanguage::Japanese);
}

}  // namespace
}  // namespace zv
