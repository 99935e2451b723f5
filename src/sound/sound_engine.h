// The sound engine: the sound tree and its records, the request queue the sound commands write,
// and the cycle that drains it, runs the fades, follows play positions and refills each playing
// sound's one-second ring half by half.
//
// Scripts never touch the mixer. A command finds or creates a node under the sound root
// (resolved against the current sound path, "S0"), pushes requests and, when it must see their
// effect, waits for them. The output device (platform/audio.h) runs the cycle and gives it its
// clock: the SDL device on a thread of its own (every 3 ms while requests wait, else every 20 ms),
// the null device on the engine's frame tick and inside every wait, so a headless run with a
// fixed clock always mixes the same samples. The engine does not know which device it has.
//
// Volumes are 0..256 and act through the tree: a sound's level is its own volume times the chain
// of its named ancestors' volumes (0 for an ancestor switched off), each step divided by 256.
//
// Threads: the sound lock (Lock::Sound) guards the tree, the records and the queue. Whoever runs
// a cycle holds it for the cycle's work; commands take it to push requests and to read records,
// and wait without holding it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/node_tree.h"
#include "sound/mixer.h"
#include "sound/sound_source.h"

namespace zv::sound {

enum SoundState : uint8_t {
    STATE_STOPPED = 0,
    STATE_LOADED = 1,
    STATE_FADING = 2,  // fading in, or towards a new volume
    STATE_PLAYING = 3,
    STATE_FADING_OUT = 4,
};

enum SoundFormat : uint8_t { FORMAT_NONE = 0, FORMAT_OGG = 1, FORMAT_WAV = 2 };

enum Request : uint8_t {
    REQ_LOAD = 1,
    REQ_PLAY = 2,
    REQ_PAUSE = 3,  // value 1 pause, 0 resume; the node and everything below it
    REQ_FADE_OUT = 4,
    REQ_VOLUME = 5,  // volume now
    REQ_TARGET = 6,  // new target volume for the next play or fade
    REQ_LOOPS = 7,   // the decoder's loop count
    REQ_LOOP_END = 8,
    REQ_START = 9,
    REQ_LOOP_START = 10,
    REQ_PAN = 11,
    REQ_FREQUENCY = 12,
    REQ_NOTHING = 13,
    REQ_UNLOAD = 14,
};

enum SoundMode { SOUND_OFF = 0, SOUND_WANTED = 1, SOUND_REQUIRED = 2 };

inline constexpr int QUEUE_SIZE = 1024;
inline constexpr int64_t KEEP_ALIVE_KEY = 999999999;  // the order key of the keep-alive sound "ROOT"
inline constexpr int64_t SCRIPT_NODE_KEY = 1;

struct SoundRecord {
    std::string file_name;  // as the sound-file probe found it (cp932)
    uint8_t format = FORMAT_NONE;
    uint8_t on = 1;  // 1 on; anything else silences the node's descendants
    uint8_t decoder_kind = DECODER_WAV;
    uint8_t state = STATE_STOPPED;
    uint8_t paused = 0;       // paused by request 3
    uint8_t next_half = 1;    // the half of the ring filled next
    uint32_t play_count = 0;  // 0 plays endlessly
    uint32_t plays_done = 0;
    uint64_t played_bytes = 0;  // position in the sound (since its start or the last loop point)
    uint64_t lead_silence = 0;  // bytes of a negative start's silence the cursor has still to pass
    uint64_t length = 0;        // ms
    int32_t start_position = 0;
    int32_t loop_start = 0;
    uint32_t pause_stamp = 0;
    int32_t loop_end = 0;
    int32_t active_loop_start = 0, active_loop_end = 0;
    int32_t pan = 256;
    int32_t frequency = 256;
    int32_t volume = 256;
    int32_t fade_start_volume = 0, target = 256, previous_target = 256;
    int32_t fade_time = 0;
    int32_t fade_slope = 0;  // volume change per 1024 ms
    uint32_t fade_start_time = 0, fade_end_time = 0;
    WaveFormat wave;
    uint32_t bytes_per_second = 0;
    uint32_t buffer_size = 0;  // the ring: exactly one second
    uint32_t last_play_cursor = 0;
    std::unique_ptr<SoundSource> source;  // the file bytes and the decoder; none when nothing is loaded
    int voice = -1;                       // the mixer voice holding the ring
    const Node* node = nullptr;           // the node the record belongs to
    bool damage_noted = false;            // the loaded file's damage has been noted for a report
    int32_t decoder_loops() const { return source ? source->loops_left() : 0; }
};

// The record of a sound-tree node (nullptr for nodes without one).
SoundRecord* record_of(const Node* n);

// The unnamed root of the sound tree (holding "S0" and the keep-alive "ROOT") and the path that
// script paths start from.
extern Node g_sound_root;
extern std::string g_current_sound_path;

// The node at a path below the sound root ("S0/bgm"; kind NODE_CONTAINER for a group), or nullptr.
Node* find_sound_node(std::string_view path, uint8_t kind);
// Creates a node with a fresh record at a path below the sound root, order key SCRIPT_NODE_KEY.
// nullptr after an error: a missing group on the way 100230, an empty path 900020, a full group
// 900080. Takes the sound lock.
Node* create_sound_node(std::string_view path, uint8_t kind);

// Removes a node and everything below it from the tree (their voices go back to the mixer);
// requests still queued for any of them are dropped. Takes the sound lock.
void destroy_sound_node(Node* node);

// What start-up decides about the output.
struct SoundStart {
    int mode = SOUND_WANTED;
    bool null_device = false;  // headless runs and --audio-out: mixed by the engine's clock
    std::string audio_out;     // with the null device: the WAV file the mix is written to
    uint32_t rate = 44100;
};

// Creates "S0" and its record, makes and starts the device (the SDL device, or the null device),
// and starts the keep-alive sound. A device that cannot be opened shows the sound start-up message
// once and turns sound off; with sound required, or a device that hangs for 30 s, start-up
// fails: -1.
int start_sound(const SoundStart& s);
// Stops the device, releases every voice and the device, closes the WAV file, clears the tree.
void stop_sound();
// Sound mode after start-up: SOUND_OFF when the engine runs without sound.
int sound_mode();

// The engine's frame tick: the device's tick (the null device mixes up to the engine's clock, in
// cycles of at most 1024 output frames, and runs the cycles in between), then reports the damaged
// sounds noted since the last tick.
void sound_tick();

// Queues a request and returns its ticket, or -1 when the queue is full (error 110200 raised;
// the request is dropped and the queued ones are kept). Takes the sound lock.
int64_t push_request(Node* node, uint8_t code, int32_t value, std::string_view name = {});
// Waits until the request of the ticket has been handled (a ticket of -1 returns at once).
void wait_request(int64_t ticket);
// Waits until the node's sound is stopped.
void wait_stopped(Node* node);

// Where the engine learns whether the main window is active (installed by the shell).
struct SoundHooks {
    bool (*window_active)() = nullptr;
};
extern SoundHooks g_sound_hooks;

// Damaged sound files. A file that does not load (format back to none, nothing loaded), or that
// plays only up to damage found at load or while playing, is reported once per run as error 100030
// naming the file; the game goes on. The cycle notes them; the scripts' thread reports
// them: SOUND for its own sound right after the load or play it waited for (with the script
// position), the frame tick (sound_tick) any others, without a position.
// Reports the noted files of `node` (nullptr: of every node); returns how many.
int report_damaged_sounds(const Node* node);

// The mixer of the open output (nullptr while sound is off); for tests and benchmarks.
Mixer* sound_mixer();

// The effective volume of a node: its own volume through its ancestors' chain (see above).
int32_t effective_volume(const Node* n);
// The levels of the frame at a sound's play cursor: |sample - 128| (8-bit) or |sample| (16-bit),
// the right one from the second channel or the only one; -1 without a ring. Hold the sound lock.
void output_levels(const SoundRecord& r, int* left, int* right);

namespace detail {
// One cycle: global pause, queue drain, fades, positions, refills. The caller holds no lock.
void run_cycle();
}  // namespace detail

}  // namespace zv::sound
