#include "display/movie_commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/input.h"
#include "core/run_state.h"
#include "display/capture.h"
#include "display/movie_decoder.h"
#include "display/presenter.h"
#include "display/window_records.h"
#include "formats/commands.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "graphics/roots.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/library.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"
#include "sound/sound_engine.h"
#include "storage/file_access.h"
#include "theoralib_api.h"

namespace zv {

namespace {

struct WindowMovie {
    std::string path;  // as the script gave it (cp932)
    int64_t x = 0, y = 0, width = 0, height = 0;
    int64_t volume = 256;
    bool playing = false;
    std::unique_ptr<MovieDecoder> decoder;
    uint32_t start = 0;
    int voice = -1;  // the mixer voice of the sound
    uint8_t next_half = 1;
    bool sound_ended = false;
    int place_x = 0, place_y = 0, place_w = 0, place_h = 0;  // in the client area
};
WindowMovie g_movie;

struct FlashMovie {
    int64_t x = 0, y = 0, width = 0, height = 0, tag = 0;
};
FlashMovie g_flash;

enum class GameFile { READ, MISSING, UNREADABLE };

// The whole file found from the game folder, and the name it was found under.
GameFile read_game_file(std::string_view path, std::vector<uint8_t>* bytes, std::string* found_name = nullptr) {
    FileRequest req;
    std::string found;
    if (find_media_file(&req, &found, path, MEDIA_ANY) != 0) return GameFile::MISSING;
    if (found_name) *found_name = found;
    if (load_file(&req, found.c_str(), false, true) != 0) return GameFile::UNREADABLE;
    *bytes = std::move(req.data);
    return GameFile::READ;
}

// A movie file that cannot be played, or plays only up to damage, is named with the script line
// that asked for it. Not fatal: the game goes on.
void report_movie_file(uint32_t number, const std::string& file) { error_positioned_formatted(number, 0, {file}); }

// The movie's place in the client area: its picture rectangle scaled as the picture is.
void place_movie() {
    const WindowRecord& w = g_windows[0];
    const int pw = std::max(w.picture_w, 1), ph = std::max(w.picture_h, 1);
    const Placement p = picture_placement(0, pw, ph);
    g_movie.place_x = p.x + int(g_movie.x * p.width / pw);
    g_movie.place_y = p.y + int(g_movie.y * p.height / ph);
    g_movie.place_w = int(g_movie.width * p.width / pw);
    g_movie.place_h = int(g_movie.height * p.height / ph);
}

void release_movie() {
    if (g_movie.voice >= 0)
        if (sound::Mixer* mixer = sound::sound_mixer()) mixer->remove_voice(g_movie.voice);
    g_movie.voice = -1;
    g_movie.decoder.reset();
    g_movie.playing = false;
}

// The sound ring is filled half by half, as the cursor leaves each half.
void fill_sound_half(sound::Mixer* mixer, int half) {
    const uint32_t bytes = mixer->buffer_bytes(g_movie.voice) / 2;
    auto* out = reinterpret_cast<int16_t*>(mixer->buffer(g_movie.voice) + (half == 2 ? bytes : 0));
    if (g_movie.decoder->read_audio(out, bytes / 4) < bytes / 4) g_movie.sound_ended = true;
}

void feed_sound() {
    sound::Mixer* mixer = sound::sound_mixer();
    if (g_movie.voice < 0 || !mixer) return;
    const uint32_t cursor = mixer->play_cursor(g_movie.voice);
    const uint32_t half = mixer->buffer_bytes(g_movie.voice) / 2;
    if (g_movie.next_half == 1 && cursor >= half) {
        fill_sound_half(mixer, 1);
        g_movie.next_half = 2;
    } else if (g_movie.next_half == 2 && cursor < half) {
        fill_sound_half(mixer, 2);
        g_movie.next_half = 1;
    }
}

void start_sound() {
    sound::Mixer* mixer = sound::sound_mixer();
    if (!mixer || !g_movie.decoder->has_audio()) return;
    g_movie.voice = mixer->add_voice({2, 44100, 16});
    if (g_movie.voice < 0) return;
    mixer->set_volume(g_movie.voice, movie_volume_db(g_movie.volume));
    fill_sound_half(mixer, 1);
    fill_sound_half(mixer, 2);
    g_movie.next_half = 1;
    mixer->play(g_movie.voice, true);
}

// MOVIE play=1. -1 (error 101510) without a path; a file found nowhere plays nothing; a file
// that is no movie the decoder can play (damaged, or of an unknown kind) is -1 after error 104010
// naming it (not fatal); any other failure shows the movie error with its code.
int play_movie() {
    if (g_movie.path.empty()) {
        error_positioned_formatted(ERR_MOVIE_WITHOUT_PATH, 1, {"MOVIE"});
        return -1;
    }
    std::vector<uint8_t> bytes;
    std::string found;
    const GameFile file = read_game_file(g_movie.path, &bytes, &found);
    if (file == GameFile::MISSING) return 0;
    if (file == GameFile::UNREADABLE) {
        report_movie_file(ERR_FILE_UNREADABLE, found);
        return -1;
    }
    release_movie();
    place_movie();
    auto decoder = std::make_unique<MovieDecoder>();
    if (int r = decoder->open(std::move(bytes), g_movie.place_w, g_movie.place_h, 44100); r != 0) {
        if (r == -100) {
            report_movie_file(ERR_FILE_UNREADABLE, found);
            return -1;
        }
        text_box(EngineText::MOVIE_ERROR, {int64_t(r)});
        return 0;
    }
    g_movie.decoder = std::move(decoder);
    g_movie.sound_ended = false;
    start_sound();
    g_movie.start = platform::time_get_time();
    g_movie.playing = true;
    advance_window_movie();
    return 0;
}

// A click or a key pressed in this tick's sample (it went down since the last one).
bool player_aborts() {
    const KeyTable& k = g_input.keys;
    for (int key : {0, 1, 2})
        if ((k.current[size_t(key)] & 0x80) && k.state[size_t(key)] == 0) return true;
    return false;
}

int write_result(int id, int64_t value) { return write_int_result(arg(id).ref, value) == 0 ? 0 : -1; }

// ---- layer movies ---------------------------------------------------------------------------------

// The movie library's entry points the engine calls.
struct TheoraLib {
    void* library = nullptr;
    TheoraLibMCreateFn m_create = nullptr;
    TheoraLibMFreeFn m_free = nullptr;
    TheoraLibMLoadFn m_load = nullptr;
    TheoraLibMSetVReversFn m_setvrevers = nullptr;
    TheoraLibMTotalFrameFn m_totalframe = nullptr;
    TheoraLibMDecodeFrameFn m_decodeframe = nullptr;
    TheoraLibMDamagedFn m_damaged = nullptr;  // optional: without it no damage is reported
    TheoraLibWCreateFn w_create = nullptr;
    TheoraLibWFreeFn w_free = nullptr;
    TheoraLibWLoadFn w_load = nullptr;
    TheoraLibWNowSampleFn w_nowsample = nullptr;
};

struct LayerMovie {
    TheoraLib lib;
    TheoraLibMovie* movie = nullptr;
    TheoraLibAudio* audio = nullptr;
    std::vector<uint8_t> file;      // the whole movie file
    std::vector<uint32_t> decoded;  // width x height pixels
    int width = 0, height = 0;      // of the decode buffer
    // While a frame is decoded into a layer at least as wide as the movie: the layer's pixels, its
    // row length and its height. Rows go straight there; those below the layer into `decoded`.
    uint32_t* target = nullptr;
    int target_stride = 0, target_rows = 0;
    std::string layer;  // the target layer's path
    int frames = 0;
    int frame = 0;
    uint32_t start = 0;
    bool playing = false;
    int64_t kept_width = 0, kept_height = 0;
};
LayerMovie g_layer_movie;

// The decode buffer takes a new size (the library tells it once it has read the headers); a
// game's debug builds say so in a message box.
int resize_decode_buffer(void*, int width, int height) {
    LayerMovie& lm = g_layer_movie;
    lm.decoded.clear();
    lm.width = width;
    lm.height = height;
    if (height <= 0 || width <= 0) return 0;
    if (g_config.debug_mode) text_box(EngineText::MOVIE_MEMORY, {int64_t(width), int64_t(height)});
    if (width > THEORALIB_MAX_SIDE || height > THEORALIB_MAX_SIDE) {
        text_box(EngineText::MOVIE_NO_MEMORY, {int64_t(width), int64_t(height)});
        return -1;
    }
    lm.decoded.assign(size_t(width) * size_t(height), 0xFF000000u);
    return 0;
}

uint32_t read_movie(void*, void* destination, uint64_t position, uint32_t count) {
    const std::vector<uint8_t>& f = g_layer_movie.file;
    if (position >= f.size()) return 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(count, f.size() - position));
    std::memcpy(destination, f.data() + position, n);
    return n;
}
uint64_t movie_size(void*) { return g_layer_movie.file.size(); }
void* movie_row(void*, int row) {
    LayerMovie& lm = g_layer_movie;
    if (row < 0 || row >= lm.height || lm.decoded.empty()) return nullptr;
    if (lm.target && row < lm.target_rows) return lm.target + size_t(row) * size_t(lm.target_stride);
    return lm.decoded.data() + size_t(row) * size_t(lm.width);
}

void stop_layer_movie() {
    LayerMovie& lm = g_layer_movie;
    if (lm.movie && lm.lib.m_free) lm.lib.m_free(lm.movie);
    if (lm.audio && lm.lib.w_free) lm.lib.w_free(lm.audio);
    lm.movie = nullptr;
    lm.audio = nullptr;
    if (lm.lib.library) platform::free_library(lm.lib.library);
    lm.lib = TheoraLib{};
    lm.decoded.clear();
    lm.file.clear();
    lm.layer.clear();
    lm.playing = false;
}

bool load_theora_library() {
    TheoraLib& t = g_layer_movie.lib;
    int error = 0;
    std::string text;
    t.library = platform::load_library(host().exe_folder + ZV_THEORA_FILE, &error, &text);
    if (!t.library) return false;
    const auto sym = [&](const char* name) { return platform::library_symbol(t.library, name); };
    t.m_create = reinterpret_cast<TheoraLibMCreateFn>(sym(THEORALIB_M_CREATE_SYMBOL));
    t.m_free = reinterpret_cast<TheoraLibMFreeFn>(sym(THEORALIB_M_FREE_SYMBOL));
    t.m_load = reinterpret_cast<TheoraLibMLoadFn>(sym(THEORALIB_M_LOAD_SYMBOL));
    t.m_setvrevers = reinterpret_cast<TheoraLibMSetVReversFn>(sym(THEORALIB_M_SETVREVERS_SYMBOL));
    t.m_totalframe = reinterpret_cast<TheoraLibMTotalFrameFn>(sym(THEORALIB_M_TOTALFRAME_SYMBOL));
    t.m_decodeframe = reinterpret_cast<TheoraLibMDecodeFrameFn>(sym(THEORALIB_M_DECODEFRAME_SYMBOL));
    t.m_damaged = reinterpret_cast<TheoraLibMDamagedFn>(sym(THEORALIB_M_DAMAGED_SYMBOL));
    t.w_create = reinterpret_cast<TheoraLibWCreateFn>(sym(THEORALIB_W_CREATE_SYMBOL));
    t.w_free = reinterpret_cast<TheoraLibWFreeFn>(sym(THEORALIB_W_FREE_SYMBOL));
    t.w_load = reinterpret_cast<TheoraLibWLoadFn>(sym(THEORALIB_W_LOAD_SYMBOL));
    t.w_nowsample = reinterpret_cast<TheoraLibWNowSampleFn>(sym(THEORALIB_W_NOWSAMPLE_SYMBOL));
    return true;
}

// Decodes frame n into the target layer: the rows and columns both have. A layer at least as wide
// as the movie takes the rows as they are decoded; a narrower one gets them copied from the decode
// buffer. False when the frame is not there (the movie is over).
bool show_layer_frame(int n) {
    LayerMovie& lm = g_layer_movie;
    if (!lm.lib.m_decodeframe) return false;
    Node* node = find_layer(&g_layer_root, lm.layer, FIND_LEAF);
    LayerRecord* r = layer_of(node);
    // The layer's own pixels: a tone-adjusted copy is dropped once the frame is in.
    uint32_t* dst = r && !r->base.empty() ? r->base.data() : nullptr;
    const bool direct = dst && !lm.decoded.empty() && r->width >= lm.width;
    if (direct) {
        lm.target = dst;
        lm.target_stride = r->width;
        lm.target_rows = r->height;
    }
    const bool decoded = lm.lib.m_decodeframe(lm.movie, n) == 1;
    lm.target = nullptr;
    if (!decoded) return false;
    if (!dst || lm.decoded.empty()) return true;
    r->drop_adjusted();
    mark_layer_changed(node);
    if (direct) return true;
    const int w = std::min(lm.width, r->width), h = std::min(lm.height, r->height);
    for (int row = 0; row < h; ++row)
        std::memcpy(dst + size_t(row) * size_t(r->width), lm.decoded.data() + size_t(row) * size_t(lm.width),
                    size_t(std::max(w, 0)) * 4);
    return true;
}

}  // namespace

void advance_layer_movie() {
    LayerMovie& lm = g_layer_movie;
    if (!lm.playing) return;
    const int64_t frame = int64_t(platform::time_get_time() - lm.start) * 30 / 1000;
    if (frame < lm.frames) {
        if (frame != lm.frame && show_layer_frame(int(frame))) lm.frame = int(frame);
        return;
    }
    stop_layer_movie();
}

bool layer_movie_playing() { return g_layer_movie.playing; }

int cmd_OGVPLAY() {
    namespace O = argid::OGVPLAY;
    if (fetch_arguments(SLOT_OGVPLAY) != 0) return -1;
    Node* node = nullptr;
    std::string path;
    int kind = 0;
    if (find_named(named_arg(O::layer, O::num), &node, &path, &kind) != 0) return -1;
    if (!node || !layer_of(node)) {
        error_positioned_formatted(ERR_LAYER_NOT_FOUND, 1,
                                   {command_name(SLOT_OGVPLAY), path.empty() ? std::string(arg_text(O::layer)) : path});
        return -1;
    }
    // The layer is found again by its full path every frame: the script may delete it meanwhile.
    const LayerName name = named_arg(O::layer, O::num);
    const std::string text = name.numbered ? numbered_name(name.text, name.number) : std::string(name.text);
    if (resolve_layer_name(text, false, &path, &kind) != 0) return -1;
    LayerMovie& lm = g_layer_movie;
    lm.kept_width = arg_int(O::width, g_windows[0].picture_w);
    lm.kept_height = arg_int(O::height, g_windows[0].picture_h);
    std::vector<uint8_t> bytes;
    std::string found;
    const GameFile file = read_game_file(arg_text(O::file), &bytes, &found);
    if (file == GameFile::MISSING) return 0;
    if (file == GameFile::UNREADABLE) {
        report_movie_file(ERR_FILE_UNREADABLE, found);
        return -1;
    }
    stop_layer_movie();
    if (!load_theora_library()) {
        text_box(EngineText::MOVIE_LIBRARY_FAILED);
        return 0;
    }
    resize_decode_buffer(nullptr, 1, 1);
    lm.file = std::move(bytes);
    TheoraLib& t = lm.lib;
    if (!t.m_create || !t.m_load || !t.m_totalframe || !t.m_decodeframe || !(lm.movie = t.m_create())) {
        stop_layer_movie();
        return 0;
    }
    if (t.m_setvrevers) t.m_setvrevers(lm.movie, 1);
    const int loaded = t.m_load(lm.movie, nullptr, read_movie, movie_size, nullptr, movie_row, resize_decode_buffer, 0);
    if (loaded != THEORALIB_OK) {
        stop_layer_movie();
        // A picture too large to hold has had its message from the size change; a file the
        // library cannot play (not Ogg Theora, damaged or cut in its headers, no frame) is named.
        if (loaded == THEORALIB_REFUSED) return 0;
        report_movie_file(loaded == THEORALIB_NO_MEMORY ? ERR_FILE_NO_MEMORY : ERR_FILE_UNREADABLE, found);
        return -1;
    }
    // Damaged past its headers: it plays the frames it has, and is named.
    if (t.m_damaged && t.m_damaged(lm.movie) == 1) report_movie_file(ERR_MOVIE_DAMAGED, found);
    // The sound stream is opened so its position can be read; the engine does not play it.
    if (t.w_create && t.w_load && (lm.audio = t.w_create()) != nullptr)
        t.w_load(lm.audio, nullptr, read_movie, movie_size);
    lm.frames = t.m_totalframe(lm.movie);
    lm.layer = path;
    lm.frame = 0;
    lm.start = platform::time_get_time();
    lm.playing = true;
    show_layer_frame(0);
    return 0;
}

int cmd_OGVSTOP() {
    if (fetch_arguments(SLOT_OGVSTOP) != 0) return -1;
    stop_layer_movie();
    return 0;
}

int cmd_OGVINFO() {
    namespace OI = argid::OGVINFO;
    if (fetch_arguments(SLOT_OGVINFO) != 0) return -1;
    if (!has_arg(OI::result)) return 0;
    const LayerMovie& lm = g_layer_movie;
    if (has_arg(OI::playing)) return write_result(OI::result, g_movie.playing ? 1 : 0);
    if (has_arg(OI::sample))
        return write_result(OI::result, lm.audio && lm.lib.w_nowsample ? lm.lib.w_nowsample(lm.audio) : 0);
    if (has_arg(OI::height)) return write_result(OI::result, lm.kept_height);
    if (has_arg(OI::volume)) return write_result(OI::result, g_movie.volume);
    if (has_arg(OI::mpegkind)) return write_result(OI::result, mpeg_kind(arg_text(OI::mpegkind)));
    return 0;
}

int32_t movie_volume_db(int64_t volume) {
    if (volume <= 0) return -10000;
    const double db = std::round(40.0 * std::log10(double(volume) / 256.0) * 100.0);
    return int32_t(std::clamp(db, -10000.0, 0.0));
}

int64_t mpeg_kind(std::string_view path) {
    std::vector<uint8_t> b;
    if (read_game_file(path, &b) != GameFile::READ) return 0;
    if (b.size() >= 5 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA) {
        if (b[4] >= 0x20 && b[4] <= 0x2F) return 1;
        if (b[4] >= 0x40) return 2;
    }
    return 255;
}

bool window_movie_playing() { return g_movie.playing; }

void advance_window_movie() {
    if (!g_movie.playing) return;
    if (player_aborts()) {
        release_movie();
        return;
    }
    const WindowRecord& w = g_windows[0];
    const int old_w = g_movie.place_w, old_h = g_movie.place_h;
    place_movie();
    if (g_movie.place_w != old_w || g_movie.place_h != old_h) g_movie.decoder->resize(g_movie.place_w, g_movie.place_h);
    const bool changed = g_movie.decoder->advance(int64_t(platform::time_get_time() - g_movie.start));
    feed_sound();
    if (changed || w.repaint || capture_wanted())
        present_movie_frame(g_movie.decoder->picture().data(), g_movie.decoder->width(), g_movie.decoder->height(),
                            g_movie.place_x, g_movie.place_y);
    // Over once every picture was shown and the sound's last half has been played.
    if (g_movie.decoder->finished() && (g_movie.voice < 0 || g_movie.sound_ended)) release_movie();
}

void stop_movies() {
    release_movie();
    stop_layer_movie();
}

int cmd_MOVIE() {
    namespace M = argid::MOVIE;
    if (fetch_arguments(SLOT_MOVIE) != 0) return -1;
    if (has_arg(M::path)) {
        g_movie.path = std::string(arg_text(M::path));
        g_movie.x = g_movie.y = 0;
        g_movie.width = g_windows[0].picture_w;
        g_movie.height = g_windows[0].picture_h;
    }
    g_movie.x = arg_int(M::x, g_movie.x);
    g_movie.y = arg_int(M::y, g_movie.y);
    g_movie.width = arg_int(M::width, g_movie.width);
    g_movie.height = arg_int(M::height, g_movie.height);
    if (has_arg(M::volume)) {
        g_movie.volume = arg_int(M::volume, 256);
        sound::Mixer* mixer = sound::sound_mixer();
        if (g_movie.voice >= 0 && mixer) mixer->set_volume(g_movie.voice, movie_volume_db(g_movie.volume));
    }
    if (!has_arg(M::play)) return 0;
    if (arg_int(M::play, 0) == 1) return play_movie();
    release_movie();
    return 0;
}

int cmd_MOVIESTOP() {
    if (fetch_arguments(SLOT_MOVIESTOP) != 0) return -1;
    release_movie();
    g_movie.path.clear();
    g_movie.volume = 256;
    return 0;
}

int cmd_MOVIEINFO() {
    namespace MI = argid::MOVIEINFO;
    if (fetch_arguments(SLOT_MOVIEINFO) != 0) return -1;
    if (!has_arg(MI::result)) return 0;
    if (has_arg(MI::playing)) return write_result(MI::result, g_movie.playing ? 1 : 0);
    if (has_arg(MI::x)) return write_result(MI::result, g_movie.x);
    if (has_arg(MI::y)) return write_result(MI::result, g_movie.y);
    if (has_arg(MI::width)) return write_result(MI::result, g_movie.width);
    if (has_arg(MI::height)) return write_result(MI::result, g_movie.height);
    if (has_arg(MI::volume)) return write_result(MI::result, g_movie.volume);
    if (has_arg(MI::mpegkind)) return write_result(MI::result, mpeg_kind(arg_text(MI::mpegkind)));
    return 0;
}

int cmd_FLASHPLAY() {
    namespace F = argid::FLASHPLAY;
    if (fetch_arguments(SLOT_FLASHPLAY) != 0) return -1;
    const std::string path(arg_text(F::path));
    FileRequest req;
    std::string found;
    if (find_media_file(&req, &found, path, MEDIA_ANY) != 0) {
        error_positioned_formatted(ERR_FILE_NOT_FOUND, 1, {path});
        return -1;
    }
    g_flash.x = arg_int(F::x, 0);
    g_flash.y = arg_int(F::y, 0);
    g_flash.width = arg_int(F::width, g_windows[0].picture_w);
    g_flash.height = arg_int(F::height, g_windows[0].picture_h);
    g_flash.tag = arg_int(F::tag, g_flash.tag);
    // The player's host library does not exist on this system: the movie is not played.
    if (arg_int(F::start, 0) == 1) text_box(EngineText::FLASH_HOST_MISSING);
    return 0;
}

int cmd_FLASHSTOP() { return fetch_arguments(SLOT_FLASHSTOP) != 0 ? -1 : 0; }

int cmd_FLASHINFO() {
    namespace FI = argid::FLASHINFO;
    if (fetch_arguments(SLOT_FLASHINFO) != 0) return -1;
    if (!has_arg(FI::result)) return 0;
    if (has_arg(FI::playing)) return write_result(FI::result, 0);
    if (has_arg(FI::rootvar)) {
        text_box(EngineText::FLASH_VARIABLE_MISSING, {"zevrin"});
        return write_result(FI::result, 0);
    }
    if (has_arg(FI::x)) return write_result(FI::result, g_flash.x);
    if (has_arg(FI::y)) return write_result(FI::result, g_flash.y);
    if (has_arg(FI::width)) return write_result(FI::result, g_flash.width);
    if (has_arg(FI::height)) return write_result(FI::result, g_flash.height);
    if (has_arg(FI::frame)) return write_result(FI::result, 0);
    if (has_arg(FI::tag)) return write_result(FI::result, g_flash.tag);
    if (has_arg(FI::frames)) return write_result(FI::result, 0);
    return 0;
}

}  // namespace zv
