#include "graphics/file_commands.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/settings.h"
#include "formats/commands.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "platform/codepage.h"
#include "platform/desktop_apps.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/pickers.h"
#include "platform/process.h"
#include "script/machine.h"
#include "script/message_text.h"
#include "script/tables.h"
#include "script/variables.h"
#include "storage/csv_scan.h"
#include "storage/file_access.h"
#include "storage/game_paths.h"
#include "storage/loader.h"
#include "storage/picture_writers.h"

namespace zv {

namespace {

namespace CR = argid::CSVREAD;
namespace CC = argid::CSVCOUNT;
namespace TR = argid::TEXTREAD;
namespace FI = argid::FILEINFO;
namespace FL = argid::FILE;

// The program path FILEINFO hands back must fit the 264-byte answer buffer with its terminator.
constexpr size_t PROGRAM_PATH_MAX = 263;

// ---- paths ---------------------------------------------------------------------------------------

// A script's file name as the reading commands use it: ASCII capitals lowered (when asked) and
// slashes turned into backslashes, cp932 aware.
std::string file_name(std::string_view text, bool lower) {
    std::string name(text);
    if (lower) lower_ascii(name);
    slashes_to_backslashes(name);
    return name;
}

std::string lowered(std::string_view text) {
    std::string s(text);
    lower_ascii(s);
    slashes_to_backslashes(s);
    return s;
}

// The path of a FILE operation on disk, or "" (after the message) when the operation may not
// touch it.
std::string file_target(std::string_view path, PathUse use, bool create_folders = false) {
    return script_disk_path(command_name(SLOT_FILE), path, use, create_folders);
}

// ---- result arrays -------------------------------------------------------------------------------

// The string array of a result argument; nullptr after error 101140 when it is not one.
Variable* text_array(int id) {
    Variable* v = variable(arg(id).ref.num);
    if (v && v->type == VT_TEXT) return v;
    error_positioned(ERR_RESULT_TYPE_MISMATCH, 1);
    return nullptr;
}

// Elements of a string array that can be written.
size_t text_room(const Variable& v) { return size_t(std::clamp<int64_t>(v.count, 0, int64_t(v.texts.size()))); }

// Loads a file to read, reporting a missing or unreadable one. 0 loaded, 1 refused (outside the
// folders a game reads: the player was told and nothing was read), -1 after the error.
int load_text_file(int slot, std::string_view text, FileRequest* req) {
    const std::string name = file_name(text, true);
    if (script_disk_path(command_name(slot), name, PathUse::read).empty()) return 1;
    if (load_file(req, name.c_str(), true, true) != 0) return -1;
    // Data files are cp932 like every text of the engine; one that starts with the UTF-8 byte-order
    // mark (as editors that save UTF-8 write it) is converted.
    static constexpr uint8_t UTF8_MARK[3] = {0xEF, 0xBB, 0xBF};
    if (req->data.size() >= 3 && std::equal(UTF8_MARK, UTF8_MARK + 3, req->data.begin())) {
        const std::string text = platform::utf8_to_cp932(
            std::string_view(reinterpret_cast<const char*>(req->data.data()) + 3, req->data.size() - 3));
        req->data.assign(text.begin(), text.end());
        req->size = int32_t(req->data.size());
    }
    return 0;
}

std::string_view bytes_of(const FileRequest& req) {
    return {reinterpret_cast<const char*>(req.data.data()), req.data.size()};
}

// ---- FILEINFO -----------------------------------------------------------------------------------

bool path_exists(int kind, const std::string& path) {
    if (kind == FI::folder) return is_folder(path) && path_zone(path) != PathZone::outside;
    const int mode = kind == FI::picture ? MEDIA_PICTURE : kind == FI::sound ? MEDIA_SOUND : MEDIA_ANY;
    if (kind != FI::file && kind != FI::picture && kind != FI::sound) return false;
    FileRequest req;
    std::string found;
    return find_media_file(&req, &found, path, mode) == 0;
}

// A loose file's size; 0 for a folder, a missing file and every path kind but `file`.
int64_t loose_size(int kind, const std::string& path) {
    if (kind != FI::file) return 0;
    return std::max<int64_t>(platform::file_size(path), 0);  // the command checked the path
}

// The program that opens the file, as scripts read paths: cp932 with backslashes.
std::string program_for(int kind, const std::string& path) {
    if (kind != FI::file && kind != FI::picture && kind != FI::sound) return {};
    const std::string file = platform::resolve_path(path);
    if (file.empty()) return {};
    const std::string program =
        platform::with_separators(platform::utf8_to_cp932(platform::program_for_file(file)), '\\');
    return program.size() <= PROGRAM_PATH_MAX ? program : std::string();
}

int answer_program(const VarRef& ref, int kind, const std::string& path) {
    const Variable* v = variable(ref.num);
    if (!v) return 0;
    if (v->type != VT_TEXT) return write_int_result(ref, 0) == 0 ? 0 : -1;
    return write_text_result(ref, program_for(kind, path)) == 0 ? 0 : -1;
}

// ---- FILE ---------------------------------------------------------------------------------------

PictureFormat chosen_format() {
    PictureFormat format = PictureFormat::png;
    if (has_arg(FL::bmp)) format = arg(FL::bmp).value == 1 ? PictureFormat::bmp : PictureFormat::png;
    if (has_arg(FL::png) && arg(FL::png).value == 1) format = PictureFormat::png;
    if (has_arg(FL::jpeg) && arg(FL::jpeg).value == 1) format = PictureFormat::jpeg;
    if (has_arg(FL::webp) && arg(FL::webp).value == 1) format = PictureFormat::webp;
    return format;
}

// Step 4: the layer's current pixels into the file. 0, or -1 after a layer error or a failed save.
int save_layer(std::string& path) {
    Node* node = nullptr;
    std::string resolved;
    int kind = 0;
    if (find_named(named_arg(FL::layer, FL::num), &node, &resolved, &kind) != 0) return -1;
    LayerRecord* r = layer_of(node);
    if (!r) {
        if (resolved.empty()) resolved = std::string(arg_text(FL::layer));
        error_positioned_formatted(ERR_LAYER_NOT_FOUND, 1, {command_name(SLOT_FILE), resolved});
        return -1;
    }
    const PictureFormat format = chosen_format();
    const std::string_view extension = picture_extension(format);
    if (!ends_with(path, extension)) path.append(extension);
    const std::string target = file_target(path, PathUse::write);
    if (target.empty()) return 0;

    const std::vector<uint32_t>& buffer = r->use_adjusted ? r->adjusted : r->base;
    if (r->width <= 0 || r->height <= 0 || buffer.size() < size_t(r->width) * size_t(r->height)) return -1;
    const PictureToSave pic{buffer.data(), r->width, r->height, r->alpha != 0};
    std::optional<int64_t> given;
    if (has_arg(FL::quality)) given = arg(FL::quality).value;
    const bool saved = save_picture(format, target, pic, picture_setting(format, given));
    platform::invalidate_file_cache();
    return saved ? 0 : -1;
}

// Step 5: the folder and every folder on the way to it; a failure is ignored.
void make_folders(const std::string& folder) {
    if (folder.empty()) return;
    const std::string target = file_target(folder, PathUse::write, true);
    if (!target.empty()) platform::make_folders(target);
    platform::invalidate_file_cache();
}

// Step 6: a copy that replaces the destination; a failed copy is ignored.
void copy_file(const std::string& from, const std::string& to) {
    const std::string source = file_target(from, PathUse::read);
    if (source.empty()) return;
    const std::string target = file_target(to, PathUse::write);
    if (target.empty()) return;
    std::vector<uint8_t> bytes;
    if (platform::read_disk_file(source, &bytes) != 0) return;
    platform::write_disk_file(target, bytes.data(), bytes.size());
}

// Step 7: the file and the (empty) folder; failures are ignored.
void delete_paths(const std::string& path, const std::string& folder) {
    if (has_arg(FL::path)) {
        const std::string target = file_target(path, PathUse::write);
        if (!target.empty()) platform::remove_disk_file(target);
    }
    if (has_arg(FL::folder) && !folder.empty()) {
        const std::string target = file_target(folder, PathUse::write);
        if (!target.empty()) platform::remove_disk_folder(target);
    }
}

// An address the desktop's opener takes ("https://...", "mailto:...").
bool is_address(std::string_view text) {
    return text.find("://") != std::string_view::npos || text.substr(0, 7) == "mailto:";
}

// Steps 8 and 9: starts the file; with wait, blocks until a program started directly ends.
void start_file(const std::string& path, bool wait) {
    if (path.empty() || platform::headless()) return;
    const std::vector<std::string> args = split_program_parameters(platform::cp932_to_utf8(arg_text(FL::params)));
    const std::string target = platform::resolve_path(path);
    if (!target.empty()) {
        if (platform::is_program(target))
            platform::start_process(target, args, wait, nullptr);
        else
            platform::open_with_desktop(target);  // a document or a folder
        return;
    }
    // The path as the script wrote it (its slashes were made backslashes for the game folder).
    const std::string written = platform::cp932_to_utf8(arg_text(FL::path));
    if (is_address(written)) {
        platform::open_with_desktop(written);
        return;
    }
    const std::string program = platform::find_program(written);
    if (!program.empty()) platform::start_process(program, args, wait, nullptr);
}

}  // namespace

std::vector<std::string> split_program_parameters(std::string_view parameters) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, started = false;
    for (char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (started) args.push_back(std::move(current));
            current.clear();
            started = false;
        } else {
            current.push_back(c);
            started = true;
        }
    }
    if (started) args.push_back(std::move(current));
    return args;
}

int cmd_CSVREAD() {
    if (fetch_arguments(SLOT_CSVREAD) != 0) return -1;
    FileRequest req;
    if (int r = load_text_file(SLOT_CSVREAD, arg_text(CR::file), &req); r != 0) return r < 0 ? -1 : 0;
    if (!has_arg(CR::result)) return 0;
    Variable* v = text_array(CR::result);
    if (!v) return -1;
    // The last line ends like every other, so a file ending with a line break gives one more,
    // empty, field.
    req.data.push_back('\r');
    req.data.push_back('\n');
    CsvScanner scanner(bytes_of(req));
    CsvField field;
    const size_t room = text_room(*v);
    for (size_t n = 0; n < room && scanner.next(&field); ++n)
        v->texts[n].assign(cut_at_character(field.text, CSV_FIELD_KEEP));
    return 0;
}

int cmd_CSVCOUNT() {
    if (fetch_arguments(SLOT_CSVCOUNT) != 0) return -1;
    if (!has_arg(CC::count)) return 0;
    FileRequest req;
    if (int r = load_text_file(SLOT_CSVCOUNT, arg_text(CC::file), &req); r != 0) return r < 0 ? -1 : 0;
    const int64_t count = int64_t(count_csv_fields(bytes_of(req)));
    if (!has_arg(CC::result)) return 0;
    return write_int_result(arg(CC::result).ref, count) == 0 ? 0 : -1;
}

int cmd_TEXTREAD() {
    if (fetch_arguments(SLOT_TEXTREAD) != 0) return -1;
    FileRequest req;
    const bool reading = has_arg(TR::file);
    if (reading)
        if (int r = load_text_file(SLOT_TEXTREAD, arg_text(TR::file), &req); r != 0) return r < 0 ? -1 : 0;
    if (has_arg(TR::result)) {
        Variable* v = text_array(TR::result);
        if (!v) return -1;
        const size_t room = text_room(*v);
        size_t stored = 0;
        if (reading) {
            LineSplitter lines(bytes_of(req));
            std::string_view line;
            for (; stored < room && lines.next(&line); ++stored) {
                std::string& t = v->texts[stored];
                t.assign(cut_at_character(line, TEXT_LINE_KEEP));
                t.push_back('\r');
            }
        }
        // Two empty texts mark the end for scripts that walk the array.
        for (size_t k = stored; k < stored + 2 && k < room; ++k) v->texts[k].clear();
    }
    if (arg_int(TR::clear, 0) == 1) reset_message_text();
    return 0;
}

int cmd_FILEINFO() {
    if (fetch_arguments(SLOT_FILEINFO) != 0) return -1;
    int kind = -1;
    for (int id : {FI::sound, FI::picture, FI::file, FI::folder}) {
        if (has_arg(id)) {
            kind = id;
            break;
        }
    }
    if (!has_arg(FI::result)) return 0;
    std::string path(kind >= 0 ? arg_text(kind) : std::string_view());
    lower_ascii(path);
    const VarRef& ref = arg(FI::result).ref;
    // A path the game may not read is refused like a file the game may not write.
    if (kind >= 0 && script_disk_path(command_name(SLOT_FILEINFO), path, PathUse::read).empty()) {
        if (has_arg(FI::program)) return answer_program(ref, -1, path);
        return write_int_result(ref, 0) == 0 ? 0 : -1;
    }
    if (has_arg(FI::exists)) return write_int_result(ref, path_exists(kind, path) ? 1 : 0) == 0 ? 0 : -1;
    if (has_arg(FI::size)) return write_int_result(ref, loose_size(kind, path)) == 0 ? 0 : -1;
    if (has_arg(FI::program)) return answer_program(ref, kind, path);
    return 0;
}

int cmd_FILE() {
    if (fetch_arguments(SLOT_FILE) != 0) return -1;
    std::string path = file_name(arg_text(FL::path), false);
    const std::string dest = lowered(arg_text(FL::dest));
    std::string folder = lowered(arg_text(FL::folder));
    if (!folder.empty() && !platform::ends_with_separator(folder)) folder.push_back('\\');

    const int64_t preload = arg_int(FL::preload, 0);
    if (preload != 0) {
        lower_ascii(path);
        // queue_preload drops any group outside 0..3.
        const int group = preload >= 1 && preload <= CACHE_GROUPS ? int(preload - 1) : -1;
        if (g_engine_settings.cpu_feature2) queue_preload(path.c_str(), group);
    }
    if (has_arg(FL::lower)) lower_ascii(path);
    if (has_arg(FL::layer)) {
        lower_ascii(path);
        if (save_layer(path) != 0) return -1;
    }
    if (has_arg(FL::mkdir)) make_folders(folder);
    if (has_arg(FL::copy)) {
        lower_ascii(path);
        copy_file(path, dest);
    }
    if (has_arg(FL::delete_)) {
        lower_ascii(path);
        delete_paths(path, folder);
    }
    if (has_arg(FL::run)) {
        start_file(path, false);
        return 0;
    }
    if (has_arg(FL::runwait)) start_file(path, true);
    return 0;
}

}  // namespace zv
