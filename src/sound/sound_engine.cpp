// The sound engine (see sound_engine.h for the model).
#include "sound/sound_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "platform/audio.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "storage/file_access.h"

namespace zv::sound {

namespace {

struct Entry {
    Node* node = nullptr;
    uint8_t code = 0;
    std::string name;
    int32_t value = 0;
};

struct Engine {
    int mode = SOUND_OFF;
    bool shutting_down = false;
    bool all_paused = false;
    // The output: the device (its clock, its cycles) and the mixer it plays, made when the device
    // has opened, in the rate and format it took.
    std::unique_ptr<platform::AudioDevice> device;
    std::unique_ptr<Mixer> mixer;
    uint32_t rate = 44100;
    platform::SampleFormat format = platform::SampleFormat::f32;

    // The queue (under the sound lock); tickets count pushed and handled requests.
    Entry queue[QUEUE_SIZE];
    int read = 0, write = 0;
    uint64_t pushed = 0;
    std::atomic<uint64_t> handled{0};

    // --audio-out: the null device writes its output here.
    platform::WavWriter wav;

    uint32_t last_cycle = 0;

    // Damaged files noted by the cycle and not yet reported, with the node that loaded each
    // (under the sound lock), and every file noted in this run: each is named once.
    std::vector<std::pair<const Node*, std::string>> damage_pending;
    std::set<std::string> damage_named;
    std::atomic<bool> damage_waiting{false};
};
Engine g;

}  // namespace

// After the engine's state, so the tree (whose records give their voices back to the mixer) goes
// first when the program ends.
Node g_sound_root;
std::string g_current_sound_path = "S0";
SoundHooks g_sound_hooks;

namespace {

// ---- records and levels --------------------------------------------------------------------------

void release(SoundRecord* r) {
    if (r->voice >= 0 && g.mixer) g.mixer->remove_voice(r->voice);
    r->voice = -1;
    r->source.reset();
}

void free_record(void* p) {
    auto* r = static_cast<SoundRecord*>(p);
    release(r);
    delete r;
}

SoundRecord* attach_record(Node* n) {
    auto* r = new SoundRecord();
    r->node = n;
    n->payload = r;
    n->free_payload = free_record;
    return r;
}

// The chain value a node passes to the nodes below it: its volume while switched on, through its
// own ancestors; the unnamed root passes 256.
int32_t chain_value(const Node* n) {
    const SoundRecord* r = record_of(n);
    if (!n || !n->parent || !r) return 256;
    const int32_t own = r->on == 1 ? std::clamp(r->volume, 0, 256) : 0;
    return (own * chain_value(n->parent)) >> 8;
}

int32_t effective_of(const Node* n, int32_t volume) {
    return (std::clamp(volume, 0, 256) * chain_value(n->parent)) >> 8;
}

void set_voice_volume(const Node* n, const SoundRecord* r, int32_t volume) {
    if (r->voice >= 0) g.mixer->set_volume(r->voice, volume_to_hundredths_db(effective_of(n, volume)));
}

void for_each_node(Node* n, const std::function<void(Node*, SoundRecord*)>& f) {
    for (auto& child : n->children) {
        if (SoundRecord* r = record_of(child.get())) f(child.get(), r);
        if (child->kind == NODE_CONTAINER) for_each_node(child.get(), f);
    }
}

// Applies a node's volume: a sound's own ring, or, for a group, every sound below it.
void apply_volume(Node* n, SoundRecord* r) {
    if (n->kind != NODE_CONTAINER) {
        set_voice_volume(n, r, r->volume);
        return;
    }
    for_each_node(n, [](Node* c, SoundRecord* cr) {
        if (c->kind != NODE_CONTAINER) set_voice_volume(c, cr, cr->volume);
    });
}

void apply_pan(SoundRecord* r) {
    if (r->voice >= 0) g.mixer->set_pan(r->voice, pan_to_hundredths_db(r->pan));
}

void apply_frequency(SoundRecord* r) {
    if (r->voice >= 0) g.mixer->set_frequency(r->voice, frequency_to_hz(r->frequency, r->wave.rate));
}

int64_t ms_of(const SoundRecord* r, uint64_t bytes) {
    return r->bytes_per_second ? int64_t(bytes * 1000 / r->bytes_per_second) : 0;
}
uint64_t bytes_of(const SoundRecord* r, int64_t ms) { return ms > 0 ? uint64_t(ms) * r->bytes_per_second / 1000 : 0; }

// ---- loading and playing -------------------------------------------------------------------------

// The keep-alive sound's file: half a second of 8-bit mono silence at 8000 Hz.
std::vector<uint8_t> keep_alive_wav() {
    std::vector<uint8_t> w(44 + 4000, 128);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) w[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) { w[at] = uint8_t(v), w[at + 1] = uint8_t(v >> 8); };
    std::memcpy(&w[0], "RIFF", 4);
    put32(4, 4036);
    std::memcpy(&w[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);     // PCM
    put16(22, 1);     // mono
    put32(24, 8000);  // rate
    put32(28, 8000);  // bytes a second
    put16(32, 1);     // block
    put16(34, 8);     // bits
    std::memcpy(&w[36], "data", 4);
    put32(40, 4000);
    return w;
}

// Notes a damaged file for a report, once in a run (hold the sound lock).
void note_damage(const Node* n, const std::string& file) {
    if (!g.damage_named.insert(file).second) return;
    g.damage_pending.emplace_back(n, file);
    g.damage_waiting = true;
}

// A file that cannot be read or played leaves nothing loaded: no format, no file name.
int fail_load(const Node* n, SoundRecord* r) {
    note_damage(n, r->file_name);
    r->file_name.clear();
    r->format = FORMAT_NONE;
    return -1;
}

// Reads and prepares the file, and gives the sound its one-second ring. 0, or -1 (nothing loaded).
int load(Node* n, SoundRecord* r) {
    std::vector<uint8_t> bytes;
    r->damage_noted = false;
    if (n->key == KEEP_ALIVE_KEY) {
        bytes = keep_alive_wav();
    } else {
        FileRequest req;
        if (load_file(&req, r->file_name.c_str(), false, true) != 0) return fail_load(n, r);
        bytes = std::move(req.data);
    }
    auto source = std::make_unique<SoundSource>();
    if (source->prepare(std::move(bytes)) < 0) return fail_load(n, r);
    // Damaged, but something plays: it plays up to the damage, and is named.
    if (source->damaged()) {
        r->damage_noted = true;
        note_damage(n, r->file_name);
    }
    const WaveFormat& f = source->format();
    const int voice = g.mixer->add_voice({f.channels, f.rate, f.bits});
    if (voice < 0) return -1;
    r->wave = f;
    r->bytes_per_second = f.bytes_per_second;
    r->buffer_size = source->buffer_bytes();
    r->length = source->length_ms();
    r->loop_end = int32_t(std::min<uint64_t>(r->length, INT32_MAX));
    r->decoder_kind = uint8_t(source->kind());
    r->source = std::move(source);
    r->voice = voice;
    r->last_play_cursor = 0;
    apply_frequency(r);
    return 0;
}

void stop(SoundRecord* r) {
    release(r);
    r->state = STATE_STOPPED;
    r->plays_done = 0;
    r->played_bytes = 0;
    r->lead_silence = 0;
    r->active_loop_start = r->active_loop_end = 0;
    r->next_half = 1;
    r->last_play_cursor = 0;
}

// Writes the next half-second into the ring at `offset`, taking over a loop turn it made. Damage
// met while decoding leaves the rest of the sound silent, and is named.
void fill(SoundRecord* r, uint32_t offset) {
    if (r->source->fill_half(g.mixer->buffer(r->voice) + offset) < 0) {
        if (!r->damage_noted) {
            r->damage_noted = true;
            note_damage(r->node, r->file_name);
        }
        return;
    }
    int64_t start = 0, end = 0;
    if (r->source->take_loop_turn(&start, &end)) {
        r->active_loop_start = int32_t(start);
        r->active_loop_end = int32_t(end);
    }
}

// Positions the decoder at `start_ms` (a start at or beyond the loop end plays from 0) and fills
// the first half of a ring whose cursor stands at 0. Played positions count from the sound's start;
// leading silence is not counted.
void position(SoundRecord* r, int64_t start_ms) {
    if (start_ms >= r->loop_end) start_ms = 0;
    SoundSource& s = *r->source;
    s.restart();
    s.set_loop(r->loop_start, r->loop_end);
    s.seek_ms(start_ms);
    g.mixer->stop(r->voice);
    g.mixer->set_position(r->voice, 0);
    r->played_bytes = bytes_of(r, start_ms);
    r->lead_silence = start_ms < 0 ? bytes_of(r, -start_ms) / r->wave.block * r->wave.block : 0;
    r->last_play_cursor = 0;
    r->next_half = 1;
    fill(r, 0);
}

int32_t slope_of(int64_t difference, int32_t time) {
    return int32_t(std::clamp<int64_t>(time > 0 ? difference * 1024 / time : difference * 1024, INT32_MIN, INT32_MAX));
}

void prepare_and_start(SoundRecord* r, uint32_t now) {
    position(r, r->start_position);
    g.mixer->set_volume(r->voice, Mixer::SILENCE);
    apply_pan(r);
    g.mixer->play(r->voice, true);
    r->volume = 0;
    r->fade_start_volume = 0;
    r->fade_start_time = now;
    r->fade_slope = slope_of(r->target, r->fade_time);
    r->fade_end_time = now + uint32_t(std::max(r->fade_time, 0));
    r->state = STATE_FADING;
}

// Adds the distance the play cursor moved since it was last read (the ring wraps) to the played
// bytes; the leading silence of a negative start is passed over first.
void track_cursor(SoundRecord* r) {
    const uint32_t cursor = g.mixer->play_cursor(r->voice);
    const uint32_t moved = (cursor + r->buffer_size - r->last_play_cursor) % std::max<uint32_t>(r->buffer_size, 1);
    r->last_play_cursor = cursor;
    const uint64_t silent = std::min<uint64_t>(moved, r->lead_silence);
    r->lead_silence -= silent;
    r->played_bytes += moved - silent;
}

// ---- pausing -------------------------------------------------------------------------------------

bool playing_state(const SoundRecord* r) { return r->state >= STATE_FADING && r->state <= STATE_FADING_OUT; }

void pause_sound(SoundRecord* r, uint32_t now) {
    if (!playing_state(r) || r->paused) return;
    if (g.shutting_down) {
        stop(r);
        return;
    }
    if (r->voice >= 0) track_cursor(r);
    if (r->voice >= 0) g.mixer->remove_voice(r->voice);
    r->voice = -1;
    r->pause_stamp = now;
    r->paused = 1;
}

// Resumes only when the sound and every named group above it are switched on and not paused.
void resume_sound(Node* n, SoundRecord* r) {
    if (!playing_state(r) || !r->paused || !r->source) return;
    for (const Node* a = n; a && a->parent; a = a->parent) {
        const SoundRecord* ar = record_of(a);
        if (ar && (ar->on != 1 || (a != n && ar->paused))) return;
    }
    const WaveFormat& f = r->wave;
    const int voice = g.mixer->add_voice({f.channels, f.rate, f.bits});
    if (voice < 0) return;
    r->voice = voice;
    r->paused = 0;
    r->pause_stamp = 0;
    const uint64_t played = r->played_bytes;
    position(r, ms_of(r, played));
    r->played_bytes = played;  // the resume continues the count where it stood
    set_voice_volume(n, r, r->state == STATE_FADING ? r->volume : r->target);
    apply_pan(r);
    apply_frequency(r);
    g.mixer->play(r->voice, true);
}

void pause_tree(Node* n, bool pause, uint32_t now) {
    if (SoundRecord* r = record_of(n)) {
        if (n->kind == NODE_CONTAINER)
            r->paused = pause ? 1 : 0;
        else if (pause)
            pause_sound(r, now);
        else
            resume_sound(n, r);
    }
    if (n->kind == NODE_CONTAINER)
        for (auto& child : n->children) pause_tree(child.get(), pause, now);
}

// While the engine is paused, or its window is inactive and the game does not run in the
// background, every voice holds its place and the output is silent; they go on from the same
// sample afterwards. A sound a script paused stays paused.
void global_pause() {
    const bool inactive = g_sound_hooks.window_active && !g_sound_hooks.window_active();
    const bool wanted = g_run.paused || (!g_run.run_while_inactive && inactive);
    if (wanted == g.all_paused) return;
    g.all_paused = wanted;
    g.mixer->pause_all(wanted);
}

// ---- requests ------------------------------------------------------------------------------------

void handle_load(Node* n, SoundRecord* r, const std::string& name) {
    if (r->state != STATE_STOPPED) {
        stop(r);
        return;
    }
    r->file_name = name;
    release(r);
    r->start_position = r->loop_start = r->loop_end = 0;
    r->played_bytes = 0;
    r->active_loop_start = r->active_loop_end = 0;
    r->next_half = 1;
    r->pan = r->frequency = 256;
    if (load(n, r) == 0) r->state = STATE_LOADED;
}

void handle_play(Node* n, SoundRecord* r, int32_t t, uint32_t now) {
    r->fade_time = t;
    switch (r->state) {
        case STATE_STOPPED:
            if (r->file_name.empty() || load(n, r) != 0) return;
            prepare_and_start(r, now);
            break;
        case STATE_LOADED: prepare_and_start(r, now); break;
        case STATE_FADING:
            r->fade_start_volume = r->volume;
            r->fade_start_time = now;
            r->fade_slope = slope_of(int64_t(r->target) - r->previous_target, t);
            break;
        case STATE_PLAYING:
            r->fade_start_volume = r->volume;
            r->fade_start_time = now;
            r->fade_slope = slope_of(int64_t(r->target) - r->volume, t);
            r->state = STATE_FADING;
            break;
        case STATE_FADING_OUT:
            std::swap(r->fade_start_volume, r->target);
            stop(r);
            break;
    }
}

void handle_fade_out(SoundRecord* r, int32_t t, uint32_t now) {
    if (r->state < STATE_FADING) return;
    const int32_t from = r->state == STATE_FADING ? r->previous_target : r->volume;
    r->fade_start_volume = r->volume;
    r->fade_start_time = now;
    r->fade_time = t;
    r->fade_slope = slope_of(-int64_t(from), t);
    r->state = STATE_FADING_OUT;
}

void handle(const Entry& e, uint32_t now) {
    Node* n = e.node;
    SoundRecord* r = record_of(n);
    if (!r) return;
    const int32_t v = e.value;
    const bool loaded = r->state != STATE_STOPPED;
    const int32_t length = int32_t(std::min<uint64_t>(r->length, INT32_MAX));
    switch (e.code) {
        case REQ_LOAD: handle_load(n, r, e.name); break;
        case REQ_PLAY: handle_play(n, r, v, now); break;
        case REQ_PAUSE: pause_tree(n, v == 1, now); break;
        case REQ_FADE_OUT: handle_fade_out(r, v, now); break;
        case REQ_VOLUME:
            r->volume = r->previous_target = r->target = std::clamp(v, 0, 256);
            apply_volume(n, r);
            break;
        case REQ_TARGET:
            r->previous_target = r->target;
            r->target = std::clamp(v, 0, 256);
            break;
        case REQ_LOOPS:
            if (loaded && r->source) r->source->set_loops_left(v);
            break;
        case REQ_LOOP_END:
            if (!loaded) break;
            r->loop_end = v >= length ? length : v;
            if (r->source) r->source->set_loop(r->loop_start, r->loop_end);
            break;
        case REQ_START:
            if (loaded) r->start_position = v >= length ? 0 : v;
            break;
        case REQ_LOOP_START:
            if (!loaded) break;
            r->loop_start = v >= length ? 0 : v;
            if (r->source) r->source->set_loop(r->loop_start, r->loop_end);
            break;
        case REQ_PAN:
            if (!loaded) break;
            r->pan = v;
            apply_pan(r);
            break;
        case REQ_FREQUENCY:
            if (!loaded) break;
            r->frequency = v;
            apply_frequency(r);
            break;
        case REQ_NOTHING: break;
        case REQ_UNLOAD:
            r->file_name.clear();
            stop(r);
            break;
        default: break;
    }
}

void drain_queue(uint32_t now) {
    while (g.read != g.write) {
        Entry& e = g.queue[g.read];
        if (e.node) handle(e, now);
        e.node = nullptr;
        g.read = (g.read + 1) % QUEUE_SIZE;
        g.handled.fetch_add(1, std::memory_order_release);
    }
}

// ---- the cycle -----------------------------------------------------------------------------------

void run_fade(Node* n, SoundRecord* r, uint32_t now) {
    if (r->state != STATE_FADING && r->state != STATE_FADING_OUT) return;
    if (r->paused || g.all_paused) {
        r->fade_start_time += now - g.last_cycle;  // paused time does not count
        return;
    }
    const int32_t goal = r->state == STATE_FADING ? r->target : 0;
    int64_t v = goal;
    bool ended = true;
    if (r->fade_time > 0) {
        v = int64_t(uint32_t(now - r->fade_start_time)) * r->fade_slope / 1024 + r->fade_start_volume;
        ended = r->fade_slope >= 0 ? v >= goal : v <= goal;
        if (ended) v = goal;
    }
    r->volume = int32_t(std::clamp<int64_t>(v, 0, 256));
    set_voice_volume(n, r, r->volume);
    if (!ended) return;
    if (r->state == STATE_FADING) {
        r->state = STATE_PLAYING;
        return;
    }
    r->volume = r->target = r->previous_target = 256;
    r->fade_start_volume = 0;
    stop(r);
}

void run_tracker(SoundRecord* r) {
    if (!playing_state(r) || r->paused || r->voice < 0 || g.all_paused) return;
    track_cursor(r);
    const bool active = r->active_loop_end != 0;
    const int64_t end_ms = active ? r->active_loop_end : r->loop_end;
    const uint64_t end = bytes_of(r, end_ms);
    if (r->played_bytes < end || ms_of(r, r->played_bytes) < end_ms) return;
    int64_t start_ms = active ? r->active_loop_start : r->loop_start;
    if (start_ms >= end_ms) start_ms = 0;
    r->active_loop_start = r->active_loop_end = 0;
    if (r->plays_done + 1 == r->play_count) {
        stop(r);
        return;
    }
    r->plays_done++;
    // What was played past the loop end already belongs to the next play.
    r->played_bytes = bytes_of(r, start_ms) + (r->played_bytes - end);
}

void run_refill(SoundRecord* r) {
    if (!playing_state(r) || r->paused || r->voice < 0 || !r->source || g.all_paused) return;
    const uint32_t cursor = g.mixer->play_cursor(r->voice);
    const uint32_t half = r->buffer_size / 2;
    if (r->next_half == 1 && cursor < half) {
        fill(r, half);
        r->next_half = 2;
    } else if (r->next_half == 2 && cursor >= half) {
        fill(r, 0);
        r->next_half = 1;
    }
}

void cycle_locked(uint32_t now) {
    global_pause();
    drain_queue(now);
    for_each_node(&g_sound_root, [now](Node* n, SoundRecord* r) {
        if (n->kind == NODE_CONTAINER) return;
        run_fade(n, r, now);
        run_tracker(r);
        run_refill(r);
    });
    g.last_cycle = now;
}

// ---- the device ----------------------------------------------------------------------------------

// What the device asks of the engine: the mixer, made in the rate and format the device took; the
// mix; the cycle; whether requests wait; whether the engine is closing.
platform::AudioClient device_client() {
    platform::AudioClient c;
    c.opened = [](const platform::AudioSpec& spec) {
        g.rate = spec.rate;
        g.format = spec.format;
        g.mixer = std::make_unique<Mixer>(spec.rate);
    };
    c.mix = [](void* out, size_t frames) {
        if (g.format == platform::SampleFormat::f32)
            g.mixer->mix(static_cast<float*>(out), frames);
        else
            g.mixer->mix_s16(static_cast<int16_t*>(out), frames);
    };
    c.cycle = detail::run_cycle;
    c.busy = [] {
        ScopedLock lock(Lock::Sound);
        return g.read != g.write;
    };
    c.closing = [] { return g_run.quit != 0; };
    return c;
}

void start_keep_alive() {
    Node* n = create_child(&g_sound_root, "ROOT", KEEP_ALIVE_KEY);
    if (!n) return;
    SoundRecord* r = attach_record(n);
    r->file_name = " ";
    r->format = FORMAT_WAV;
    push_request(n, REQ_VOLUME, 2);
    push_request(n, REQ_LOAD, 0, " ");
    push_request(n, REQ_PLAY, 0);
}

void report_device_failure(int mode) {
    platform::message_box(text_cp932(mode == SOUND_REQUIRED ? EngineText::SOUND_REQUIRED : EngineText::SOUND_DISABLED),
                          text_cp932(EngineText::SOUND_CAPTION), platform::MB_OK);
}

}  // namespace

SoundRecord* record_of(const Node* n) { return n ? static_cast<SoundRecord*>(n->payload) : nullptr; }

int32_t effective_volume(const Node* n) {
    const SoundRecord* r = record_of(n);
    return r ? effective_of(n, r->volume) : 0;
}

void output_levels(const SoundRecord& r, int* left, int* right) {
    const uint8_t* ring = r.voice >= 0 && g.mixer ? g.mixer->buffer(r.voice) : nullptr;
    const uint32_t cursor = ring ? g.mixer->play_cursor(r.voice) : 0;
    const uint32_t size = ring ? g.mixer->buffer_bytes(r.voice) : 0;
    SoundSource::frame_level(r.wave, ring ? ring + cursor : nullptr, size > cursor ? size - cursor : 0, left, right);
}

Node* find_sound_node(std::string_view path, uint8_t kind) {
    std::string_view last;
    Node* dir = walk_path_parents(&g_sound_root, path, &last, nullptr);
    if (!dir || last.empty()) return nullptr;
    return find_child(dir, last, kind == NODE_CONTAINER ? FIND_CONTAINER : FIND_LEAF);
}

Node* create_sound_node(std::string_view path, uint8_t kind) {
    std::string_view last, missing;
    std::string missing_name;
    uint32_t error = 0;
    Node* n = nullptr;
    {
        ScopedLock lock(Lock::Sound);
        Node* dir = walk_path_parents(&g_sound_root, path, &last, &missing);
        if (!dir) {
            error = ERR_LAYER_PATH_MISSING;
            missing_name = missing;
        } else if (last.empty()) {
            error = ERR_EMPTY_LAYER_NAME;
        } else if (!(n = create_child(dir, last, SCRIPT_NODE_KEY, kind))) {
            error = ERR_NODE_FULL;
        } else {
            attach_record(n);
        }
    }
    if (error == ERR_LAYER_PATH_MISSING)
        error_positioned_formatted(error, 1, {missing_name});
    else if (error)
        error_positioned(error, 1);
    return n;
}

namespace {
bool at_or_below(const Node* n, const Node* top) {
    for (const Node* a = n; a; a = a->parent)
        if (a == top) return true;
    return false;
}
}  // namespace

void destroy_sound_node(Node* node) {
    ScopedLock lock(Lock::Sound);
    for (int i = g.read; i != g.write; i = (i + 1) % QUEUE_SIZE)
        if (at_or_below(g.queue[i].node, node)) g.queue[i].node = nullptr;
    // Damage still to be reported is reported by the frame tick, without the node.
    for (auto& [n, file] : g.damage_pending)
        if (at_or_below(n, node)) n = nullptr;
    destroy_node(node);
}

int report_damaged_sounds(const Node* node) {
    if (!g.damage_waiting.load()) return 0;
    std::vector<std::string> files;
    {
        ScopedLock lock(Lock::Sound);
        auto& pending = g.damage_pending;
        for (auto it = pending.begin(); it != pending.end();) {
            if (node && it->first != node) {
                ++it;
                continue;
            }
            files.push_back(std::move(it->second));
            it = pending.erase(it);
        }
        g.damage_waiting = !pending.empty();
    }
    for (const std::string& file : files) {
        // Not fatal: the game goes on without the sound, or with what plays of it.
        if (node)
            error_positioned_formatted(ERR_NOT_A_SOUND_FILE, 0, {file});
        else
            error_formatted(ERR_NOT_A_SOUND_FILE, 0, {file});
    }
    return int(files.size());
}

int sound_mode() { return g.mode; }
Mixer* sound_mixer() { return g.mode == SOUND_OFF ? nullptr : g.mixer.get(); }

int start_sound(const SoundStart& s) {
    stop_sound();
    g.mode = s.mode;
    if (g.mode == SOUND_OFF) return 0;
    if (!find_child(&g_sound_root, "S0", FIND_LEAF)) {
        Node* s0 = create_child(&g_sound_root, "S0", 0, NODE_CONTAINER);
        if (s0) attach_record(s0);
    }
    g.shutting_down = false;
    g.all_paused = false;
    g.read = g.write = 0;
    g.pushed = 0;
    g.handled = 0;
    g.last_cycle = 0;
    g.damage_pending.clear();
    g.damage_named.clear();
    g.damage_waiting = false;

    // Headless runs and --audio-out mix by the engine's clock; everything else plays.
    g.device = s.null_device ? platform::make_null_audio(&g.wav) : platform::make_sdl_audio();
    platform::AudioSpec spec;
    spec.rate = s.rate;
    spec.frames_per_callback = 512;  // about 12 ms: a play is heard within a frame
    std::string error;
    switch (g.device->start(&spec, device_client(), &error)) {
        case platform::AudioStart::started: break;
        case platform::AudioStart::refused: {
            g.device.reset();
            std::fprintf(stderr, "zevrin: %s\n", error.c_str());
            report_device_failure(g.mode);
            const bool required = g.mode == SOUND_REQUIRED;
            g.mode = SOUND_OFF;
            return required ? -1 : 0;
        }
        case platform::AudioStart::no_thread:
            g.device.reset();
            startup_message("", text_utf8(EngineText::SOUND_THREAD_FAILED));
            g.mode = SOUND_OFF;
            return -1;
        // A device that has not answered in 30 s has hung: the engine cannot go on.
        case platform::AudioStart::hung:
            g.device.reset();
            text_box(EngineText::SOUND_DEVICE_HUNG);
            g.mode = SOUND_OFF;
            return -1;
        // An engine that is closing does not wait for the answer (stopping sound ends the device).
        case platform::AudioStart::abandoned: return 0;
    }
    if (!s.audio_out.empty() && !g.wav.open(s.audio_out, g.rate, 2))
        startup_message("", "zevrin: --audio-out: " + g.wav.error());
    g.last_cycle = g.device->now();
    start_keep_alive();
    return 0;
}

void stop_sound() {
    if (g.device) g.device->stop();
    {
        ScopedLock lock(Lock::Sound);
        g.shutting_down = true;
        clear_children(&g_sound_root);
        for (Entry& e : g.queue) e = Entry();
        g.read = g.write = 0;
        g.damage_pending.clear();
        g.damage_waiting = false;
    }
    if (g.wav.is_open() && !g.wav.close()) std::fprintf(stderr, "zevrin: --audio-out: %s\n", g.wav.error().c_str());
    g.device.reset();
    g.mixer.reset();
    g.mode = SOUND_OFF;
}

void sound_tick() {
    if (g.device) g.device->tick();
    report_damaged_sounds(nullptr);
}

int64_t push_request(Node* node, uint8_t code, int32_t value, std::string_view name) {
    if (g.mode == SOUND_OFF) return -1;
    int64_t ticket = -1;
    {
        ScopedLock lock(Lock::Sound);
        const int next = (g.write + 1) % QUEUE_SIZE;
        if (next != g.read) {
            Entry& e = g.queue[g.write];
            e.node = node;
            e.code = code;
            e.value = value;
            e.name.assign(name.substr(0, 255));
            g.write = next;
            ticket = int64_t(g.pushed++);
        }
    }
    if (ticket >= 0) g.device->wake();
    // A full queue keeps what it holds; the newest request is the one that is lost.
    if (ticket < 0) error_positioned(ERR_SOUND_QUEUE_FULL, 0);
    return ticket;
}

namespace {

// One step of a wait: the device's (the null device runs a cycle, the SDL device's waits sleep
// a millisecond while its thread cycles). Nothing is waited for once the engine is closing.
bool wait_step(int step) { return !g_run.quit && g.device->wait_step(step); }

}  // namespace

void wait_request(int64_t ticket) {
    if (ticket < 0 || g.mode == SOUND_OFF) return;
    for (int i = 0; g.handled.load(std::memory_order_acquire) <= uint64_t(ticket); ++i)
        if (!wait_step(i)) return;
}

void wait_stopped(Node* node) {
    if (g.mode == SOUND_OFF) return;
    for (int i = 0;; ++i) {
        {
            ScopedLock lock(Lock::Sound);
            const SoundRecord* r = record_of(node);
            if (!r || r->state == STATE_STOPPED) return;
        }
        if (!wait_step(i)) return;
    }
}

namespace detail {
void run_cycle() {
    if (!g.mixer) return;
    ScopedLock lock(Lock::Sound);
    cycle_locked(g.device->now());
}
}  // namespace detail

}  // namespace zv::sound
