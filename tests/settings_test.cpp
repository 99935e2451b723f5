/*
 * Checks how a 32-word settings array becomes `EngineSettings`: out-of-range words leave their
 * defaults, a short settings file is padded with zeros while a missing one fails, and each
 * save-folder mode picks its own base folder.
 */
#include <gtest/gtest.h>

#include "core/settings.h"

namespace zv {
namespace {

// Builds a full 32-word array of zeros with the requested words set. Word 4 starts at 4, so
// `single_worker` stays 0 unless a case sets that word to 0.
std::vector<int32_t> words(std::initializer_list<std::pair<int, int32_t>> set) {
    std::vector<int32_t> w(32, 0);
    w[4] = 4;
    for (auto [i, v] : set) w[size_t(i)] = v;
    return w;
}

TEST(Settings, IndexesAndDefaults) {
    EngineSettings s;
    apply_engine_settings(words({{8, 5}}), &s);
    EXPECT_EQ(s.texture_coords, 3);  // 5 is not a drawing method: the default stays
    EXPECT_EQ(s.bilinear, 1);
    EXPECT_EQ(s.single_worker, 0);

    EngineSettings t;
    apply_engine_settings(words({{8, 3}, {7, 2}, {13, 1}, {0, 0}, {10, 1}}), &t);
    EXPECT_EQ(t.texture_coords, 0);
    EXPECT_EQ(t.bilinear, 0);
    EXPECT_EQ(t.fullscreen_scaling, 3);
    EXPECT_EQ(t.texture_format, 26);
    EXPECT_EQ(t.movie_option, 0);
    EXPECT_EQ(t.engine_option, 1);
    EXPECT_EQ(t.tile_w, 512);

    EngineSettings u;
    apply_engine_settings(words({{4, 0}}), &u);
    EXPECT_EQ(u.single_worker, 1);
    EngineSettings v;
    apply_engine_settings(words({{4, 1}}), &v);
    EXPECT_EQ(v.single_worker, 0);  // only 0 limits the workers
}

TEST(Settings, ShortFileLeavesMissingWordsZero) {
    std::string path = ::testing::TempDir() + "zvcfg_short.dat";
    FILE* f = std::fopen(path.c_str(), "wb");
    // Word 2 gets only two of its bytes (7, 0) and is expected to read as 0, so a partial trailing
    // word counts as missing.
    const unsigned char bytes[] = {1, 0, 0, 0, 0, 0, 0, 0, 7, 0};  // 2.5 words
    std::fwrite(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    std::vector<int32_t> w;
    ASSERT_TRUE(read_settings_words(path, &w));
    ASSERT_EQ(w.size(), 32u);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[2], 0);
    EXPECT_FALSE(read_settings_words(path + ".missing", &w));
}

TEST(Settings, SaveFolders) {
    // Mode 0 ignores both bases; mode 1 uses the first, modes 2 and 3 the second.
    EXPECT_EQ(save_folder_for(0, "A", "D"), "save\\");
    EXPECT_EQ(save_folder_for(1, "A", "D"), "A\\ZEVRIN_SaveData\\game\\save\\");
    EXPECT_EQ(save_folder_for(2, "A", "D"), "D\\ZEVRIN_SaveData\\game\\save\\");
    EXPECT_EQ(save_folder_for(3, "A", "D"), "D\\My Games\\ZEVRIN_SaveData\\game\\save\\");
}

}  // namespace
}  // namespace zv
