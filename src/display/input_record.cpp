/*
 * Records input events to a text file as tick-prefixed lines and plays such a file back, with all
 * the state in the file-scope g_recording. format_input_event and parse_input_event turn one event
 * into its "[wN] name arguments" text and back, both driven by the NAMES table. load_input_replay
 * parses and checks the whole file before it replaces the replay list and puts message boxes into
 * unattended mode. After that, replay_input hands the due events to the caller's callback in file
 * order, while record_input appends a line whenever a record file is open. close_input_recording
 * closes the file, turns unattended mode off again if a replay ran, and resets the state.
 */
#include "display/input_record.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/codepage.h"
#include "platform/dialogs.h"

namespace zv {

namespace {

using E = platform::WindowEvent;

struct Replayed {
    uint64_t tick;
    E event;
};

struct Recording {
    std::vector<Replayed> replay;  // in file order, ticks never decreasing
    size_t next = 0;               // first event not yet delivered
    bool replaying = false;
    std::FILE* record = nullptr;
};
Recording g_recording;

// Indexed by button number; formatting and parsing only ever use entries 1 to 5, so the empty
// entry 0 never names a button.
constexpr const char* BUTTONS[] = {"", "left", "right", "middle", "x1", "x2"};

struct Name {
    const char* text;
    E::Type type;
};
// Each name maps to exactly one event type in both directions; a type missing here is not input,
// so it is neither written nor parsed.
constexpr Name NAMES[] = {
    {"key-down", E::KeyDown},     {"key-up", E::KeyUp},
    {"mouse-move", E::MouseMove}, {"mouse-leave", E::MouseLeave},
    {"mouse-down", E::MouseDown}, {"mouse-up", E::MouseUp},
    {"wheel", E::Wheel},          {"touch", E::Touch},
    {"drop", E::DropFile},        {"drop-end", E::DropComplete},
    {"activate", E::Activate},    {"deactivate", E::Deactivate},
    {"text", E::TextInput},       {"compose", E::TextEditing},
};

// The rest of the line after the one space that follows the event name or the last number: a text
// may begin with spaces of its own.
std::string rest_of_line(std::istringstream& in) {
    // Only one separating space is dropped, so "text  hi" yields " hi" with its own leading space
    // kept.
    if (in.peek() == ' ') in.get();
    std::string text;
    std::getline(in, text);
    return text;
}

const char* name_of(E::Type type) {
    for (const Name& n : NAMES)
        if (n.type == type) return n.text;
    return nullptr;
}

// Reads a whole decimal number (with an optional minus sign) from the stream; false otherwise.
bool read_int(std::istringstream& in, int* v) {
    std::string word;
    if (!(in >> word)) return false;
    char* end = nullptr;
    const long n = std::strtol(word.c_str(), &end, 10);
    // Rejects trailing characters such as "12x" and values beyond plus or minus one billion, so
    // the cast to int cannot overflow.
    if (end == word.c_str() || *end != 0 || n < -1000000000L || n > 1000000000L) return false;
    *v = int(n);
    return true;
}

}  // namespace

bool is_input_event(const E& ev) { return name_of(ev.type) != nullptr; }

std::string format_input_event(const E& ev) {
    const char* name = name_of(ev.type);
    if (!name) return {};
    // Window 0 is written without a prefix, which matches the default of 0 that parsing assumes
    // when no prefix is given.
    std::string line = ev.window > 0 ? "w" + std::to_string(ev.window) + " " + name : std::string(name);
    auto add = [&](int v) { line += " " + std::to_string(v); };
    switch (ev.type) {
        case E::KeyDown:
        case E::KeyUp: add(ev.key); break;
        case E::MouseMove:
        case E::Touch:
            add(ev.x);
            add(ev.y);
            break;
        case E::MouseDown:
        case E::MouseUp:
            // A button number outside 1 to 5 is written as "left", so the line still parses back.
            line += std::string(" ") + (ev.button >= 1 && ev.button <= 5 ? BUTTONS[ev.button] : "left");
            add(ev.x);
            add(ev.y);
            break;
        case E::Wheel: add(ev.wheel); break;
        // Drop paths are held in cp932 but stored as UTF-8 in the file; parsing converts them back
        // with utf8_to_cp932.
        case E::DropFile: line += " " + platform::cp932_to_utf8(ev.text); break;
        case E::TextInput: line += " " + ev.text; break;
        case E::TextEditing:
            add(ev.x);
            line += " " + ev.text;
            break;
        default: break;
    }
    return line;
}

bool parse_input_event(const std::string& text, E* out, std::string* error) {
    std::istringstream in(text);
    std::string word;
    E ev;
    ev.window = 0;
    if (!(in >> word)) {
        *error = "an event is missing";
        return false;
    }
    // Only w0 to w3 count as a prefix; "w4" falls through to the name lookup and is reported as an
    // unknown event.
    if (word.size() == 2 && word[0] == 'w' && word[1] >= '0' && word[1] <= '3') {
        ev.window = word[1] - '0';
        if (!(in >> word)) {
            *error = "an event is missing";
            return false;
        }
    }
    const Name* found = nullptr;
    for (const Name& n : NAMES)
        if (word == n.text) found = &n;
    if (!found) {
        *error = "unknown event '" + word + "'";
        return false;
    }
    ev.type = found->type;
    bool ok = true;
    switch (ev.type) {
        case E::KeyDown:
        case E::KeyUp: ok = read_int(in, &ev.key) && ev.key >= 1 && ev.key <= 255; break;
        case E::MouseMove:
        case E::Touch: ok = read_int(in, &ev.x) && read_int(in, &ev.y); break;
        case E::MouseDown:
        case E::MouseUp: {
            std::string button;
            ok = bool(in >> button);
            for (int b = 1; b <= 5 && ok; ++b)
                if (button == BUTTONS[b]) ev.button = b;
            ok = ok && ev.button != 0 && read_int(in, &ev.x) && read_int(in, &ev.y);
            break;
        }
        case E::Wheel: ok = read_int(in, &ev.wheel) && ev.wheel != 0; break;
        case E::DropFile: {
            std::string path;
            // Unlike text and compose, a drop path skips all leading whitespace.
            std::getline(in >> std::ws, path);
            ok = !path.empty();
            ev.text = platform::utf8_to_cp932(path);
            break;
        }
        case E::TextInput:
            ev.text = rest_of_line(in);
            ok = !ev.text.empty();
            break;
        case E::TextEditing:
            ok = read_int(in, &ev.x) && ev.x >= 0;
            if (ok) ev.text = rest_of_line(in);
            break;
        default: break;
    }
    const bool rest_is_text = ev.type == E::DropFile || ev.type == E::TextInput || ev.type == E::TextEditing;
    std::string rest;
    // Events without a text argument must end after their numbers: "wheel 120 5" is rejected.
    if (ok && !rest_is_text && (in >> rest)) ok = false;
    if (!ok) {
        *error = "the arguments of '" + word + "' are not right";
        return false;
    }
    *out = std::move(ev);
    return true;
}

int load_input_replay(const std::string& path, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = path + ": cannot be read";
        return -1;
    }
    std::vector<Replayed> events;
    std::string line;
    uint64_t last = 0;
    // The counter also advances on comment and blank lines, so an error names the file's real line
    // number.
    for (int number = 1; std::getline(f, line); ++number) {
        // Strips the carriage return of CRLF line endings before parsing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream in(line);
        std::string tick_text;
        in >> tick_text;
        char* end = nullptr;
        const unsigned long long tick = std::strtoull(tick_text.c_str(), &end, 10);
        const auto where = path + ":" + std::to_string(number) + ": ";
        // strtoull accepts a leading minus and wraps it, so the sign is checked explicitly; tick 0
        // is rejected as well.
        if (end == tick_text.c_str() || *end != 0 || tick < 1 || tick_text[0] == '-') {
            *error = where + "a line starts with its tick, a whole number from 1";
            return -1;
        }
        // Equal ticks are allowed, while a tick smaller than the previous one fails: 5 after 7 is
        // an error.
        if (tick < last) {
            *error = where + "tick " + std::to_string(tick) + " comes after tick " + std::to_string(last);
            return -1;
        }
        std::string rest;
        std::getline(in, rest);
        E ev;
        std::string what;
        if (!parse_input_event(rest, &ev, &what)) {
            *error = where + what;
            return -1;
        }
        last = tick;
        events.push_back({tick, std::move(ev)});
    }
    // The state is replaced only after every line has parsed, so a bad file leaves any earlier
    // replay in place.
    g_recording.replay = std::move(events);
    g_recording.next = 0;
    g_recording.replaying = true;
    // Recorded input cannot answer the window system's boxes: they are logged and take their
    // default answer, so the run goes on as it did.
    platform::set_unattended(true);
    return 0;
}

int start_input_record(const std::string& path, std::string* error) {
    // Starting a new recording closes the file of a previous one first.
    if (g_recording.record) std::fclose(g_recording.record);
    g_recording.record = std::fopen(path.c_str(), "w");
    if (!g_recording.record) {
        *error = path + ": cannot be written";
        return -1;
    }
    std::fputs("# zevrin input record: TICK [wN] EVENT ARGUMENTS\n", g_recording.record);
    return 0;
}

bool replaying_input() { return g_recording.replaying; }

void record_input(const E& ev, uint64_t tick) {
    if (!g_recording.record) return;
    const std::string line = format_input_event(ev);
    if (line.empty()) return;
    std::fprintf(g_recording.record, "%llu %s\n", static_cast<unsigned long long>(tick), line.c_str());
}

void replay_input(uint64_t tick, void (*deliver)(const E& ev)) {
    std::vector<Replayed>& events = g_recording.replay;
    // Delivers every event whose tick is at or before the given tick. With events at ticks 3, 3
    // and 5, a call for tick 4 delivers both tick-3 events and leaves next at index 2; a late call
    // catches up on all the ticks it skipped.
    while (g_recording.next < events.size() && events[g_recording.next].tick <= tick)
        deliver(events[g_recording.next++].event);
}

void close_input_recording() {
    if (g_recording.record) std::fclose(g_recording.record);
    // Unattended mode is undone only when load_input_replay turned it on.
    if (g_recording.replaying) platform::set_unattended(false);
    g_recording = Recording{};
}

}  // namespace zv
