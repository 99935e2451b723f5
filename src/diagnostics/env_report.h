// The trace hook and the environment report.
//
// Trace lines are the engine's running commentary for whoever debugs it: they go to stderr when
// the engine runs with --trace and are dropped otherwise.
//
// The environment report lists facts about the machine a game runs on (system, processor,
// memory, screen, displays, sound devices, display modes), so that a game maker can see what a
// player's computer offers. The engine writes it at start-up with --env-report: every line goes
// through the trace hook and into "info.txt" in the game folder (cp932, like the game's other
// text files), which is replaced each time.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace zv {

inline constexpr std::string_view ENV_REPORT_FILE = "info.txt";

// A printf-style trace line under a caption (UTF-8; the line feed is added).
void trace(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A sample rate and width a sound device plays (or records).
struct SoundFormat {
    int rate = 0;  // Hz
    int bits = 0;  // per sample
};

// The best of the classic formats the device can take, tested from the best down:
// "44.1kHz(16-bit)", "44.1kHz(8-bit)", "22.05kHz(16-bit)", "22.05kHz,(8-bit)", "11.025kHz(16-bit)",
// "11.025kHz(8-bit)", else "Disable". A device that takes a rate and width also takes the lower
// classic ones (the sound server converts), so 48 kHz 32-bit counts as 44.1 kHz 16-bit.
std::string_view best_sound_format(const std::vector<SoundFormat>& supported);

// A report line for a sound device: "▼ Name: NAME, CHANNELS, Mono|Stereo, BEST FORMAT" (UTF-8).
// A device whose format is unknown is reported as 2 channels, "Stereo", "Disable".
std::string sound_device_line(const platform::SoundDevice& device);

// The report's lines (UTF-8), in order.
std::vector<std::string> environment_report_lines();

// Deletes info.txt in the game folder, then traces every report line and writes it there.
// Returns 0, or -1 when the file could not be written.
int write_environment_report();

}  // namespace zv
