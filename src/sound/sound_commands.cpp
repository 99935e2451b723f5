#include "sound/sound_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/locks.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/env_report.h"
#include "formats/commands.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/machine.h"
#include "script/variables.h"
#include "sound/sound_engine.h"
#include "storage/file_access.h"

namespace zv {

using namespace sound;

namespace {

// Requests carry the low 32 bits of a script's 64-bit value.
int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Resolves the path argument against the current sound path: 0, or -1 after an error.
int resolve_sound_path(int id, std::string* path, int* kind) {
    return resolve_node_name(arg_text(id), g_current_sound_path, false, path, kind);
}

Node* find_node(const std::string& path, int kind) {
    ScopedLock lock(Lock::Sound);
    return find_sound_node(path, kind == 1 ? NODE_CONTAINER : NODE_LEAF);
}

bool stopped(Node* n) {
    ScopedLock lock(Lock::Sound);
    const SoundRecord* r = record_of(n);
    return !r || r->state == STATE_STOPPED;
}

// A sound file found nowhere ends SOUND without an error, as games expect; the game maker still
// hears of it, with every name looked for: on stderr (headless), in the trace, and in the debug log
// of a game in debug mode (a player's game writes no log of its own accord).
void report_missing_sound(std::string_view file, const std::vector<std::string>& tried) {
    std::string names;
    for (const std::string& t : tried) names += (names.empty() ? "" : ", ") + t;
    const std::string line = "SOUND: no sound file [" + std::string(file) + "] (looked for " + names + ")";
    const std::string utf8 = platform::cp932_to_utf8(line);
    if (platform::headless()) std::fprintf(stderr, "%s\n", utf8.c_str());
    if (g_config.debug_mode) debug_log_line(line);
    trace("sound", "%s", utf8.c_str());
}

// Loads a file into a sound (stopping it first): 0, 1 when the file is found nowhere (the command
// then ends), -1 after an error: a file of another kind (fatal), or one that is damaged beyond
// playing (error 100030, not fatal; nothing is loaded). A damaged file that plays in part is
// named the same way, and loads.
int load_sound_file(Node* n, std::string_view file) {
    if (!stopped(n)) {
        push_request(n, REQ_UNLOAD, 0);
        wait_stopped(n);
    }
    FileRequest req;
    std::string found;
    std::vector<std::string> tried;
    const int f = find_media_file(&req, &found, file, MEDIA_SOUND, &tried);
    if (f < 0) return -1;
    if (f > 0) {
        report_missing_sound(file, tried);
        return 1;
    }
    // Files handed over in memory carry no kind: their name tells it.
    const uint8_t kind = req.kind != FK_OTHER ? req.kind : kind_of_name(found);
    if (kind != FK_WAV && kind != FK_OGG) {
        error_positioned_formatted(ERR_NOT_A_SOUND_FILE, 1, {found});
        return -1;
    }
    {
        ScopedLock lock(Lock::Sound);
        if (SoundRecord* r = record_of(n)) r->format = kind == FK_WAV ? FORMAT_WAV : FORMAT_OGG;
    }
    wait_request(push_request(n, REQ_LOAD, 0, found));
    bool loaded;
    {
        ScopedLock lock(Lock::Sound);
        const SoundRecord* r = record_of(n);
        loaded = r && r->format != FORMAT_NONE;
    }
    report_damaged_sounds(n);
    return loaded ? 0 : -1;
}

// Deletes a node (a group after everything below it, deepest first) once its sound has stopped.
void delete_node(Node* n) {
    if (n->kind == NODE_CONTAINER) {
        while (!n->children.empty()) delete_node(n->children.back().get());
    }
    wait_request(push_request(n, REQ_UNLOAD, 0));
    wait_stopped(n);
    destroy_sound_node(n);
}

// Writes "nothing" into the result: 0, or the empty text for a text variable.
int write_empty(const VarRef& ref) {
    const Variable* v = variable(ref.num);
    if (v && v->type == VT_TEXT) return write_text_result(ref, "");
    return write_int_result(ref, 0);
}

int64_t property(const Node* n, const SoundRecord& r, int id) {
    namespace SI = argid::SOUNDINFO;
    int left = -1, right = -1;
    switch (id) {
        case SI::loaded: return r.format != FORMAT_NONE ? 1 : 0;
        case SI::on: return r.on;
        case SI::playing: return r.state >= STATE_FADING && r.state <= STATE_FADING_OUT ? 1 : 0;
        case SI::paused: return r.paused;
        case SI::volume: return r.volume;
        case SI::pan: return r.pan;
        case SI::freq: return r.frequency;
        case SI::format: return r.format;
        case SI::start: return r.start_position;
        case SI::loopstart: return r.loop_start;
        case SI::loopend: return r.loop_end;
        case SI::count: return r.play_count;
        case SI::done: return r.plays_done;
        case SI::pos: return r.bytes_per_second ? int64_t(r.played_bytes * 1000 / r.bytes_per_second) : 0;
        case SI::length: return int64_t(r.length);
        case SI::channels: return r.wave.channels;
        case SI::bits: return r.wave.bits;
        case SI::rate: return r.wave.rate;
        case SI::levell: output_levels(r, &left, &right); return left;
        case SI::levelr: output_levels(r, &left, &right); return right;
        case SI::decoder: return r.decoder_kind;
        default: (void)n; return 0;
    }
}

}  // namespace

int cmd_SOUND() {
    namespace S = argid::SOUND;
    if (fetch_arguments(SLOT_SOUND) != 0) return -1;
    if (sound_mode() == SOUND_OFF) return 0;
    std::string path;
    int kind = 0;
    if (resolve_sound_path(S::path, &path, &kind) != 0) return -1;
    const bool with_file = has_arg(S::file);
    Node* n = find_node(path, kind);
    if (!n) {
        if (kind == 1 && with_file) {
            error_positioned_formatted(ERR_SOUND_GROUP_MISSING, 1, {"SOUND", arg_text(S::path)});
            return -1;
        }
        if (kind == 0 && !with_file) return 0;
        n = create_sound_node(path, kind == 1 ? NODE_CONTAINER : NODE_LEAF);
        if (!n) return -1;
    }
    if (with_file) {
        const int r = load_sound_file(n, arg_text(S::file));
        if (r != 0) return r < 0 ? -1 : 0;
    }
    if (has_arg(S::on)) {
        int32_t volume;
        {
            ScopedLock lock(Lock::Sound);
            SoundRecord* r = record_of(n);
            r->on = uint8_t(arg_int(S::on, 1));
            volume = r->volume;
        }
        push_request(n, REQ_VOLUME, volume);
    }
    if (has_arg(S::start)) push_request(n, REQ_START, low32(arg_int(S::start, 0)));
    if (has_arg(S::loopstart)) push_request(n, REQ_LOOP_START, low32(arg_int(S::loopstart, 0)));
    if (has_arg(S::loopend)) push_request(n, REQ_LOOP_END, low32(arg_int(S::loopend, 0)));
    if (has_arg(S::count)) {
        const int32_t count = low32(arg_int(S::count, 0));
        {
            ScopedLock lock(Lock::Sound);
            record_of(n)->play_count = uint32_t(count);
        }
        push_request(n, REQ_LOOPS, count);
    }
    if (has_arg(S::pan)) push_request(n, REQ_PAN, low32(arg_int(S::pan, 256)));
    if (has_arg(S::freq)) push_request(n, REQ_FREQUENCY, low32(arg_int(S::freq, 256)));
    if (has_arg(S::nop)) push_request(n, REQ_NOTHING, 0);
    if (has_arg(S::volume)) push_request(n, has_arg(S::play) ? REQ_TARGET : REQ_VOLUME, low32(arg_int(S::volume, 256)));
    const int32_t fade = low32(arg_int(S::fade, 0));
    if (has_arg(S::play)) {
        if (arg_int(S::play, 0) == 1) {
            // A stopped sound loads its file again to play.
            wait_request(push_request(n, REQ_PLAY, fade));
            report_damaged_sounds(n);
        } else {
            push_request(n, REQ_FADE_OUT, fade);
        }
    }
    if (has_arg(S::pause)) wait_request(push_request(n, REQ_PAUSE, arg_int(S::pause, 0) == 1 ? 1 : 0));
    return 0;
}

int cmd_SOUNDDELETE() {
    namespace SD = argid::SOUNDDELETE;
    if (fetch_arguments(SLOT_SOUNDDELETE) != 0) return -1;
    std::string path;
    int kind = 0;
    if (resolve_sound_path(SD::path, &path, &kind) != 0) return -1;
    if (Node* n = find_node(path, kind)) delete_node(n);
    return 0;
}

int cmd_SOUNDINFO() {
    namespace SI = argid::SOUNDINFO;
    if (fetch_arguments(SLOT_SOUNDINFO) != 0) return -1;
    std::string path;
    int kind = 0;
    if (resolve_sound_path(SI::path, &path, &kind) != 0) return -1;
    if (!has_arg(SI::result)) return 0;
    const VarRef ref = arg(SI::result).ref;
    Node* n = find_node(path, kind);
    if (!n) return write_empty(ref) == 0 ? 0 : -1;

    // The first given of the switches and levels decides; otherwise every other given selector is
    // stored in turn, the file name counting after the format, so the last one given stays.
    std::vector<int> chosen;
    for (int id : {SI::loaded, SI::on, SI::playing, SI::paused, SI::volume, SI::pan, SI::freq}) {
        if (has_arg(id)) {
            chosen.push_back(id);
            break;
        }
    }
    if (chosen.empty()) {
        for (int id : {SI::format, SI::file, SI::start, SI::loopstart, SI::loopend, SI::count, SI::done, SI::pos,
                       SI::length, SI::channels, SI::bits, SI::rate, SI::levell, SI::levelr, SI::decoder})
            if (has_arg(id)) chosen.push_back(id);
    }
    for (int id : chosen) {
        int64_t value = 0;
        std::string text;
        {
            ScopedLock lock(Lock::Sound);
            const SoundRecord* r = record_of(n);
            if (!r) break;
            if (id == SI::file)
                text = r->file_name;
            else
                value = property(n, *r, id);
        }
        const int w = id == SI::file ? write_text_result(ref, text) : write_int_result(ref, value);
        if (w != 0) return -1;
    }
    return 0;
}

}  // namespace zv
