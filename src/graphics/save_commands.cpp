#include "graphics/save_commands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "formats/commands.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "graphics/roots.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "script/assignment.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"
#include "storage/file_access.h"
#include "storage/save_data.h"

namespace zv {

namespace {

constexpr int MEMORY_SAVE_PACK = 99999;  // SAVE mem=99999 packs every memory save into 1024
constexpr size_t MAX_FILE_NAME = 32;

struct SaveState {
    save::Pending pending;
    std::array<std::vector<uint8_t>, save::MEMORY_SAVES> memory;
    bool folder_swept = false;  // leftover temporary files looked for in this run
};
SaveState g_save;

int write_save_file(std::string_view name, const void* data, size_t size) {
    return platform::write_file_durably(name, data, size, true);
}
SaveFileWriter g_save_file_writer = write_save_file;

// ---- layer properties as saved -------------------------------------------------------------------

template <typename T>
void put(std::array<uint8_t, 1680>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <typename T>
T get(const std::array<uint8_t, 1680>& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

constexpr size_t MASK_NAME_AT = 1400, MASK_NAME_MAX = 260;

// ---- names and messages ------------------------------------------------------------------------

const char* command(int slot) { return command_name(slot); }

// The save file of a name: lowered, slashes as backslashes, at most 32 bytes, no separator, ".sd"
// appended when missing, in the save folder. False after the error.
bool save_file_path(std::string_view given, std::string* path, std::string* name_out) {
    std::string name = platform::with_separators(given, '\\');
    lower_ascii(name);
    const bool separator = platform::path_components(given).size() > 1;
    if (name.size() > MAX_FILE_NAME) {
        error_positioned_formatted(ERR_SAVE_NAME_TOO_LONG, 1, {name});
        return false;
    }
    if (separator) {
        error_positioned_formatted(ERR_SAVE_NAME_HAS_SLASH, 1, {name});
        return false;
    }
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".sd") != 0) name += ".sd";
    *path = g_save_settings.folder + name;
    *name_out = name;
    return true;
}

// A record SAVE could not make from the engine's own data: the engine's error for a variable too
// large to save, a message box for the rest.
void report_unmade(int code) {
    switch (code) {
        case save::DATA_TOO_LARGE: error_positioned(ERR_SAVED_VARIABLE_TOO_LARGE, 1); break;
        case save::TEXT_TOO_LONG: text_box(EngineText::SAVE_TEXT_TOO_LONG); break;
        case save::NO_MEMORY: text_box(EngineText::SAVE_NO_MEMORY); break;
        case save::COMPRESS_FAILED: text_box(EngineText::SAVE_COMPRESS_FAILED); break;
        default: text_box(EngineText::SAVE_NOT_MADE); break;
    }
}

// The one report of a damaged save: the file ("(mem)" for a memory save) and the data number
// asked for, through the positioned error report, without ending the game.
void report_damaged(const std::string& label, int64_t data_number) {
    error_positioned_formatted(ERR_SAVE_DAMAGED, 0, {label, data_number});
}

void report_not_written(const std::string& label) { text_box(EngineText::SAVE_NOT_WRITTEN, {label}); }

// How a SAVE or LOAD ended, for system value 16; the command goes on (0) unless an error on the
// way stopped the game.
int finish(int64_t result) {
    g_sysvals.save_result = result;
    return g_run.quit ? -1 : 0;
}

// A killed run can leave a save's temporary file (NAME.sd.zvtmp, as large as the save) beside
// it. The first time a run uses the save folder, every such leftover there is removed; it never
// holds anything the save itself does not (the save is replaced only after its temporary file is
// complete).
void sweep_save_folder() {
    if (g_save.folder_swept) return;
    g_save.folder_swept = true;
    const std::string folder = platform::resolve_path(g_save_settings.folder);
    if (folder.empty()) return;
    namespace fs = std::filesystem;
    constexpr std::string_view TEMPORARY = ".zvtmp";
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kind;
        if (name.size() > TEMPORARY.size() && name.ends_with(TEMPORARY) &&
            it->symlink_status(kind).type() == fs::file_type::regular)
            leftovers.push_back(it->path());
    }
    for (const fs::path& p : leftovers) fs::remove(p, ec);
    if (!leftovers.empty()) platform::invalidate_file_cache();
}

// ---- variables ---------------------------------------------------------------------------------

save::VariableImage image_of(const Variable& v, const VarRef& ref) {
    save::VariableImage img;
    img.type = v.type;
    const bool whole = ref.whole != 0;
    const size_t first = whole ? 0 : size_t(std::max<int64_t>(ref.index, 0));
    const size_t count = whole ? size_t(v.count) : 1;
    if (whole)
        for (int d = 0; d < v.dims; ++d) img.sizes.push_back(v.size[d]);
    auto take = [&](const auto& src, auto* dst) {
        if (first + count <= src.size()) dst->assign(src.begin() + long(first), src.begin() + long(first + count));
    };
    if (v.type == VT_INT) take(v.ints, &img.ints);
    if (v.type == VT_REAL) take(v.reals, &img.reals);
    if (v.type == VT_TEXT) take(v.texts, &img.texts);
    return img;
}

// Whether an image may go into a variable (whole or one element); the engine's error otherwise.
bool check_restore(const save::VariableImage& img, const Variable& v, const VarRef& ref) {
    if (img.type != v.type) {
        error_positioned(ERR_SAVED_TYPE_MISMATCH, 1);
        return false;
    }
    if (ref.whole) {
        if (int(img.sizes.size()) != v.dims) {
            error_positioned(ERR_SAVED_DIMENSIONS, 1);
            return false;
        }
        for (int d = 0; d < v.dims; ++d)
            if (img.sizes[size_t(d)] != v.size[d]) {
                error_positioned(ERR_SAVED_SIZES, 1);
                return false;
            }
    } else if (!img.sizes.empty()) {
        error_positioned(ERR_SAVED_DIMENSIONS, 1);
        return false;
    }
    return true;
}

// Copies an image into the variable from the element (the whole data for a whole variable); what
// would run past the variable's end is left out.
void restore(const save::VariableImage& img, Variable& v, const VarRef& ref) {
    const size_t first = ref.whole ? 0 : size_t(std::max<int64_t>(ref.index, 0));
    auto put_all = [&](const auto& src, auto* dst) {
        for (size_t i = 0; i < src.size() && first + i < dst->size(); ++i) (*dst)[first + i] = src[i];
    };
    if (v.type == VT_INT) put_all(img.ints, &v.ints);
    if (v.type == VT_REAL) put_all(img.reals, &v.reals);
    if (v.type == VT_TEXT) put_all(img.texts, &v.texts);
}

// ---- SAVE --------------------------------------------------------------------------------------

namespace SA = argid::SAVE;

// The record a SAVE builds for data number d: a class, a layer's picture or a variable.
int build_record(std::vector<uint8_t>* out) {
    int kind = 0, type = 0;
    for (int id = SA::int1; id <= SA::str4; ++id)
        if (has_arg(id)) {
            kind = std::max(kind, (id - SA::int1) % 4 + 1);
            type = std::max(type, (id - SA::int1) / 4 + 1);
        }
    int rc = save::OK;
    if (kind > 0) {
        std::vector<std::pair<uint16_t, save::VariableImage>> entries;
        for (size_t n = 0; n < g_vars.size() && n <= 0xFFFF; ++n) {
            const Variable& v = g_vars[n];
            if (v.attribute != kind || v.type != type) continue;
            VarRef whole;
            whole.num = uint32_t(n);
            whole.whole = 1;
            entries.emplace_back(uint16_t(n), image_of(v, whole));
        }
        rc = save::make_class_record(entries, out);
    } else if (has_arg(SA::layer)) {
        Node* node = nullptr;
        std::string path;
        int lkind = 0;
        if (find_named(named_arg(SA::layer, SA::num), &node, &path, &lkind) != 0) return -1;
        LayerRecord* r = layer_of(node);
        if (!r) {
            error_positioned_formatted(ERR_LAYER_NOT_FOUND, 1, {command(SLOT_SAVE), path});
            return -1;
        }
        save::PictureImage pic;
        pic.record = layer_record_bytes(*r);
        pic.width = r->width;
        pic.height = r->height;
        const uint32_t* px = r->pixels();
        const size_t n = size_t(std::max(r->width, 0)) * size_t(std::max(r->height, 0));
        if (px)
            pic.pixels.assign(px, px + n);
        else
            pic.pixels.assign(n, 0);
        rc = save::make_picture_record(pic, out);
    } else if (has_arg(SA::var)) {
        const VarRef ref = arg(SA::var).ref;
        const Variable* v = variable(ref.num);
        if (!v || v->type == VT_NONE) return 0;
        rc = save::make_variable_record(uint16_t(ref.num), image_of(*v, ref), out);
    } else {
        return 0;
    }
    if (rc != save::OK) {
        report_unmade(rc);
        return -1;
    }
    return 0;
}

void clear_pending() {
    for (std::vector<uint8_t>& p : g_save.pending) {
        p.clear();
        p.shrink_to_fit();
    }
}

// Writes the pending records into the save file (created, appended to or rewritten as a whole
// and replaced durably). A file that exists but cannot be read is left alone (the save fails). A
// damaged file is first copied whole to NAME.sd.damaged, then replaced by a new file of the
// pending records, and the player is told. Returns the result for system value 16; failures
// have shown their message.
int64_t write_to_file(const std::string& path, const std::string& label) {
    std::vector<uint8_t> existing;
    const bool exists = platform::file_exists(path);
    if (exists && platform::read_file(path, &existing) != 0) {
        report_not_written(label);
        return SAVE_RESULT_FAILED;
    }
    const int check = exists ? save::check_save(existing) : save::OK;
    if (check == save::NO_MEMORY) {
        report_unmade(check);
        return SAVE_RESULT_FAILED;
    }
    const bool damaged = save::is_damage(check);
    std::vector<uint8_t> out;
    const int rc = save::write_save(damaged ? std::vector<uint8_t>() : existing, g_save.pending, save::DATA_NUMBERS,
                                    &out, nullptr);
    if (rc != save::OK) {
        report_unmade(rc);
        return SAVE_RESULT_FAILED;
    }
    const std::string kept = path + ".damaged";
    if (damaged && g_save_file_writer(kept, existing.data(), existing.size()) != 0) {
        report_not_written(label);
        return SAVE_RESULT_FAILED;
    }
    if (g_save_file_writer(path, out.data(), out.size()) != 0) {
        report_not_written(label);
        return SAVE_RESULT_FAILED;
    }
    if (!damaged) return SAVE_RESULT_OK;
    error_positioned_formatted(ERR_DAMAGED_SAVE_REPLACED, 0, {label, label + ".damaged"});
    return SAVE_RESULT_REPLACED_DAMAGED;
}

}  // namespace

std::array<uint8_t, 1680> layer_record_bytes(const LayerRecord& r) {
    std::array<uint8_t, 1680> b{};
    put<int64_t>(b, 96, r.tag_a);
    put<int64_t>(b, 104, r.tag_b);
    put<int64_t>(b, 112, r.x);
    put<int64_t>(b, 120, r.y);
    put<int32_t>(b, 128, r.saturation);
    put<int32_t>(b, 132, r.tone);
    put<int32_t>(b, 136, r.width);
    put<int32_t>(b, 140, r.height);
    put<int16_t>(b, 144, r.opacity);
    put<int16_t>(b, 146, r.mask_level);
    put<int16_t>(b, 148, r.mask_softness);
    put<uint8_t>(b, 150, r.alpha);
    put<uint8_t>(b, 151, r.blend);
    put<uint8_t>(b, 152, r.visible);
    put<int32_t>(b, 176, r.base_width);
    put<int32_t>(b, 180, r.base_height);
    put<uint8_t>(b, 185, r.keep_buffer);
    const int64_t wide[] = {r.fine_x,   r.fine_y,   r.scale_x,  r.scale_y, r.centre_x,
                            r.centre_y, r.extra[0], r.extra[1], r.extra[2]};
    for (size_t i = 0; i < 9; ++i) put<int64_t>(b, 472 + 8 * i, wide[i]);
    for (size_t i = 0; i < 3; ++i) put<float>(b, 544 + 4 * i, r.rotation[i]);
    std::memcpy(b.data() + MASK_NAME_AT, r.mask_name.data(), std::min(r.mask_name.size(), MASK_NAME_MAX));
    return b;
}

void apply_layer_record_bytes(const std::array<uint8_t, 1680>& b, LayerRecord* r) {
    r->tag_a = get<int64_t>(b, 96);
    r->tag_b = get<int64_t>(b, 104);
    r->x = get<int64_t>(b, 112);
    r->y = get<int64_t>(b, 120);
    r->saturation = std::clamp(get<int32_t>(b, 128), 0, 256);
    r->tone = get<int32_t>(b, 132) & 0xFFFFFF;
    r->opacity = std::clamp<int16_t>(get<int16_t>(b, 144), 0, 256);
    r->mask_level = std::clamp<int16_t>(get<int16_t>(b, 146), 0, 256);
    r->mask_softness = std::clamp<int16_t>(get<int16_t>(b, 148), 0, 256);
    r->alpha = get<uint8_t>(b, 150) != 0;
    r->blend = std::min<uint8_t>(get<uint8_t>(b, 151), 18);
    r->visible = get<uint8_t>(b, 152) != 0;
    r->keep_buffer = get<uint8_t>(b, 185) != 0;
    int64_t* wide[] = {&r->fine_x,   &r->fine_y,   &r->scale_x,  &r->scale_y, &r->centre_x,
                       &r->centre_y, &r->extra[0], &r->extra[1], &r->extra[2]};
    for (size_t i = 0; i < 9; ++i) *wide[i] = get<int64_t>(b, 472 + 8 * i);
    for (size_t i = 0; i < 3; ++i) r->rotation[i] = get<float>(b, 544 + 4 * i);
    const char* name = reinterpret_cast<const char*>(b.data() + MASK_NAME_AT);
    r->mask_name.assign(name, strnlen(name, MASK_NAME_MAX));
}

int cmd_SAVE() {
    if (fetch_arguments(SLOT_SAVE) != 0) return -1;
    g_sysvals.save_result = SAVE_RESULT_OK;
    const int64_t mem = arg_int(SA::mem, -1);
    if (has_arg(SA::mem) && mem == MEMORY_SAVE_PACK) {
        std::vector<uint8_t> packed;
        const int rc = save::make_packed_memory_saves(g_save.memory, &packed);
        if (rc != save::OK) {
            report_unmade(rc);
            return finish(SAVE_RESULT_FAILED);
        }
        g_save.pending[save::DATA_NUMBERS - 1] = std::move(packed);
        return 0;
    }
    const bool writes = has_arg(SA::file) || has_arg(SA::mem);
    if (has_arg(SA::data)) {
        const int64_t d = arg(SA::data).value;
        if (d < 1 || d > save::DATA_NUMBERS) {
            error_positioned_formatted(
                ERR_ARG_OUT_OF_RANGE, 1,
                {command(SLOT_SAVE), argument_name(SLOT_SAVE, SA::data), d, int64_t(1), int64_t(save::DATA_NUMBERS)});
            return -1;
        }
        std::vector<uint8_t>& slot = g_save.pending[size_t(d - 1)];
        if (!slot.empty()) {
            error_positioned_formatted(ERR_SAVE_ALREADY_PENDING, 1, {d});
            return -1;
        }
        if (build_record(&slot) != 0) {
            // Without its record the save would be incomplete: nothing is written.
            slot.clear();
            if (writes) clear_pending();
            return finish(SAVE_RESULT_FAILED);
        }
    }
    if (!writes) return 0;
    // From here the pending records go, whether they reach the file or not: a failed write must
    // not keep the next SAVE of the same data numbers from being made.
    int64_t result = SAVE_RESULT_OK;
    if (!has_arg(SA::mem)) {
        std::string path, name;
        if (!save_file_path(arg_text(SA::file), &path, &name)) {
            clear_pending();
            return -1;
        }
        sweep_save_folder();
        result = write_to_file(path, name);
    } else if (mem < 0 || mem >= save::MEMORY_SAVES) {
        error_positioned_formatted(
            ERR_ARG_OUT_OF_RANGE, 1,
            {command(SLOT_SAVE), argument_name(SLOT_SAVE, SA::mem), mem, int64_t(0), int64_t(save::MEMORY_SAVES - 1)});
        clear_pending();
        return -1;
    } else {
        std::vector<uint8_t> out;
        const int rc = save::write_save({}, g_save.pending, save::MEMORY_SAVE_DATA_NUMBERS, &out, nullptr);
        if (rc == save::OK) {
            g_save.memory[size_t(mem)] = std::move(out);
        } else {
            report_unmade(rc);
            result = SAVE_RESULT_FAILED;
        }
    }
    clear_pending();
    return finish(result);
}

int cmd_SAVECLEAR() {
    if (fetch_arguments(SLOT_SAVECLEAR) != 0) return -1;
    clear_pending();
    return 0;
}

namespace {

namespace LO = argid::LOAD;

// A picture record into the layer the command names: the layer there is replaced by a new one
// with the saved properties, size and pixels (keeping the old one's order key).
int restore_picture(const save::PictureImage& pic) {
    const LayerName name = named_arg(LO::layer, LO::num);
    Node* node = nullptr;
    if (find_named(name, &node) != 0) return -1;
    std::string path;
    int kind = 0;
    const std::string text = name.numbered ? numbered_name(name.text, name.number) : std::string(name.text);
    if (resolve_layer_name(text, false, &path, &kind) != 0) return -1;
    if (pic.width > LAYER_MAX_WIDTH || pic.height > LAYER_MAX_WIDTH) {
        text_box(EngineText::PICTURE_TOO_LARGE, {int64_t(pic.width), int64_t(pic.height)});
        error_positioned(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    int64_t key = 1;
    if (node) {
        key = node->key;
        invalidate_layer(node);
        destroy_layer(node);
    }
    node = create_layer_node(&g_layer_root, path, NODE_LEAF, key);
    if (!node) return -1;
    LayerRecord* r = attach_new_record(node);
    if (!r) {
        destroy_node(node);
        return -1;
    }
    apply_layer_record_bytes(pic.record, r);
    if (allocate_pixel_buffer(&r->base, pic.width, pic.height, 0) != 0) {
        destroy_layer(node);
        return -1;
    }
    std::copy(pic.pixels.begin(), pic.pixels.end(), r->base.begin());
    r->width = pic.width;
    r->height = pic.height;
    mark_layer_changed(node);
    return 0;
}

}  // namespace

int cmd_LOAD() {
    if (fetch_arguments(SLOT_LOAD) != 0) return -1;
    g_sysvals.save_result = SAVE_RESULT_OK;
    const int64_t d = arg_int(LO::data, 0);
    std::vector<uint8_t> file_bytes;
    const std::vector<uint8_t>* bytes = &file_bytes;
    std::string label = "(mem)";
    if (has_arg(LO::mem)) {
        const int64_t mem = arg(LO::mem).value;
        if (mem < 0 || mem >= save::MEMORY_SAVES) {
            error_positioned_formatted(ERR_ARG_OUT_OF_RANGE, 1,
                                       {command(SLOT_LOAD), argument_name(SLOT_LOAD, LO::mem), mem, int64_t(0),
                                        int64_t(save::MEMORY_SAVES - 1)});
            return -1;
        }
        bytes = &g_save.memory[size_t(mem)];
        if (bytes->empty()) {
            // Never written in this run: it holds no record, as a file without one.
            error_positioned_formatted(ERR_SAVE_NO_RECORD, 1, {label, d});
            return -1;
        }
    } else {
        std::string path;
        if (!save_file_path(arg_text(LO::file), &path, &label)) return -1;
        sweep_save_folder();
        if (platform::read_file(path, &file_bytes) != 0) {
            error_positioned_formatted(ERR_SAVE_FILE_UNOPENED, 1, {label});
            return -1;
        }
    }
    if (d < 1 || d > save::DATA_NUMBERS) {
        error_positioned_formatted(ERR_SAVE_NO_RECORD, 1, {label, d});
        return -1;
    }
    save::LoadedRecord rec;
    const int rc = save::read_record(*bytes, int(d), &rec);
    if (rc == save::NO_RECORD) {
        error_positioned_formatted(ERR_SAVE_NO_RECORD, 1, {label, d});
        return -1;
    }
    if (rc == save::NO_MEMORY) {
        text_box(EngineText::LOAD_NO_MEMORY);
        return finish(SAVE_RESULT_FAILED);
    }
    if (rc != save::OK) {
        // Damaged, cut short, changed since it was written, or not a save at all: one report,
        // and nothing changes.
        report_damaged(label, d);
        return finish(SAVE_RESULT_DAMAGED);
    }
    if (d == save::DATA_NUMBERS) {
        g_save.memory = std::move(rec.packed);
        return 0;
    }
    switch (rec.kind) {
        case save::KIND_CLASS: {
            // Every entry is checked before any variable changes.
            for (const auto& [num, img] : rec.entries) {
                const Variable* v = variable(num);
                VarRef whole;
                whole.num = num;
                whole.whole = 1;
                if (!v || !check_restore(img, *v, whole)) {
                    if (!v) error_positioned(ERR_SAVED_TYPE_MISMATCH, 1);
                    return -1;
                }
            }
            for (const auto& [num, img] : rec.entries) {
                VarRef whole;
                whole.num = num;
                whole.whole = 1;
                restore(img, g_vars[num], whole);
            }
            return 0;
        }
        case save::KIND_VARIABLE: {
            if (has_arg(LO::layer)) {
                error_positioned(ERR_VARIABLE_RECORD_INTO_LAYER, 1);
                return -1;
            }
            if (!has_arg(LO::var)) return 0;
            const VarRef ref = arg(LO::var).ref;
            Variable* v = variable(ref.num);
            if (!v) return 0;
            if (!check_restore(rec.var, *v, ref)) return -1;
            restore(rec.var, *v, ref);
            return 0;
        }
        case save::KIND_PICTURE:
            if (!has_arg(LO::layer)) {
                error_positioned(ERR_PICTURE_RECORD_WITHOUT_LAYER, 1);
                return -1;
            }
            return restore_picture(rec.pic);
    }
    return 0;
}

void reset_save_state() {
    clear_pending();
    for (std::vector<uint8_t>& m : g_save.memory) m.clear();
    g_save.folder_swept = false;
    g_sysvals.save_result = SAVE_RESULT_OK;
}

void set_save_file_writer(SaveFileWriter writer) { g_save_file_writer = writer ? writer : write_save_file; }

}  // namespace zv
