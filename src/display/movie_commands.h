// Window movies, layer movies and the Flash commands.
//
// A window movie (MOVIE) is decoded by FFmpeg from the file the file access layer finds (packs
// included) and shown over the main window's picture at its place scaled to the window; while it
// plays the frame tick neither composes nor presents that window. Its sound plays through the
// mixer at the movie's volume. It ends by itself at its end, or when the player clicks or presses
// a key (an abort), or by MOVIE play=0, MOVIESTOP and shutdown; MOVIEINFO then reads 0.
//
// A layer movie (OGVPLAY) is an Ogg Theora file decoded by the movie library beside the engine
// (TheoraLib.so) frame by frame into a layer's pixels, 30 frames a second from its start, so it
// composes like any picture; its sound stream is only opened (OGVINFO reads its position).
//
// Damaged movie files are named with the script line of the command (not fatal): a file that
// cannot be played is error 104010 (104030 when memory is short) and nothing plays; an OGV file
// damaged past its headers is error 101520 and plays the frames it has.
//
// No Flash player exists here: FLASHPLAY takes its settings and reports the missing player,
// FLASHINFO answers as it does without a movie.
#pragma once
#include <cstdint>
#include <string_view>
#include "script/command_handlers.h"

namespace zv {

// The frame tick, before the script passes: shows the movie's picture of this moment, keeps its
// sound fed, and ends it when it is over or the player aborted it.
void advance_window_movie();
bool window_movie_playing();
// The frame tick, before the script passes: the layer movie's frame of this moment goes into its
// layer; past its last frame the movie ends.
void advance_layer_movie();
bool layer_movie_playing();
// Shutdown: both movies end.
void stop_movies();

// The MPEG kind of a file found from the game folder: 1 or 2 for the two kinds of MPEG pack
// header (00 00 01 BA followed by 0x20..0x2F, or by 0x40 and above), 255 for anything else, 0
// when the file is missing.
int64_t mpeg_kind(std::string_view path);
// The movie volume 0..256 in hundredths of a decibel: -10000 for 0, else round(4000 log10(v/256))
// within -10000..0.
int32_t movie_volume_db(int64_t volume);

}  // namespace zv
