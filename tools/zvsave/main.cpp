// zvsave: inspects saved games.
//
//   zvsave list FILE.sd              data number, kind, variable number, stored and unpacked sizes
//   zvsave dump FILE.sd N [--png OUT] the record of data number N: a variable's type, dimensions
//                                    and values, a class's variables, a picture's size and the
//                                    start of its layer record (--png writes its pixels)
//   zvsave verify FILE.sd            checks the whole save (its check block, where it has one,
//                                    then the records in file order against the index) and
//                                    reads every record; exit 0 when all are sound, else prints
//                                    the first fault and exits 1
//
// Texts are shown in UTF-8. Records are unpacked through the companion libraries beside the tool
// (the build puts them in the same folder), as the engine does.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/file_bytes.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "storage/companions.h"
#include "storage/save_data.h"

namespace {

using zv::save::LoadedRecord;
using zv::save::RecordInfo;
using zv::save::VariableImage;

int usage() {
    std::fprintf(stderr,
                 "usage: zvsave list FILE.sd\n"
                 "       zvsave dump FILE.sd N [--png OUT]\n"
                 "       zvsave verify FILE.sd\n");
    return 2;
}

bool read_save(const char* path, std::vector<uint8_t>* bytes) {
    if (zv::read_file_bytes(path, bytes)) return true;
    std::fprintf(stderr, "zvsave: cannot read %s\n", path);
    return false;
}

// The records cannot be unpacked without the zlib and Snappy libraries.
bool load_libraries() {
    std::vector<std::string> messages;
    zv::load_companions(zv::platform::executable_folder(), &messages);
    if (zv::g_companions.zlb_uncompress != nullptr && zv::g_companions.snp_uncompress != nullptr) return true;
    for (const std::string& m : messages) std::fprintf(stderr, "zvsave: %s\n", m.c_str());
    std::fprintf(stderr, "zvsave: the companion libraries are not beside the tool\n");
    return false;
}

const char* kind_name(const RecordInfo& r) {
    if (r.data_number == zv::save::DATA_NUMBERS) return "memory-saves";
    switch (r.kind) {
        case zv::save::KIND_VARIABLE: return "variable";
        case zv::save::KIND_PICTURE: return "picture";
        default: return "class";
    }
}

const char* type_name(uint32_t type) { return type == 1 ? "int" : type == 2 ? "real" : "text"; }

void print_fault(const char* path, int data_number, int code) {
    if (data_number > 0)
        std::printf("%s: data number %d: %s (%d)\n", path, data_number, zv::save::error_text(code), code);
    else
        std::printf("%s: %s (%d)\n", path, zv::save::error_text(code), code);
}

// The data number whose record list_records stopped at: the first one the index names after the
// records it gave (0 when the header itself is at fault).
int faulty_number(const std::vector<uint8_t>& save, const std::vector<RecordInfo>& records) {
    if (save.size() < zv::save::HEADER_SIZE) return 0;
    for (int d = records.empty() ? 1 : records.back().data_number + 1; d <= zv::save::DATA_NUMBERS; ++d)
        if (zv::load_le32(save.data() + 16 + 4 * size_t(d - 1)) != 0) return d;
    return 0;
}

int cmd_list(const char* path) {
    std::vector<uint8_t> save;
    if (!read_save(path, &save)) return 1;
    std::vector<RecordInfo> records;
    int rc = zv::save::list_records(save, &records);
    if (rc == zv::save::OK || !records.empty()) {
        std::printf("%s: %zu records (count field %u)\n", path, records.size(), zv::load_le32(save.data() + 8));
        std::printf("%6s  %-12s %6s %10s %10s %10s\n", "data", "kind", "var", "stored", "unpacked", "offset");
    }
    for (const RecordInfo& r : records)
        std::printf("%6d  %-12s %6u %10u %10u %10u\n", r.data_number, kind_name(r), r.var_num, r.stored, r.unpacked,
                    r.offset);
    if (rc != zv::save::OK) {
        print_fault(path, faulty_number(save, records), rc);
        return 1;
    }
    return 0;
}

// "[i][j]" for element k of a variable with these sizes (elements are stored row-major).
std::string subscript(const std::vector<int32_t>& sizes, size_t k) {
    std::vector<size_t> parts(sizes.size());
    for (size_t j = sizes.size(); j-- > 0;) {
        size_t n = size_t(sizes[j]);
        parts[j] = n == 0 ? 0 : k % n;
        k = n == 0 ? 0 : k / n;
    }
    std::string s;
    for (size_t p : parts) s += "[" + std::to_string(p) + "]";
    return s;
}

void print_value(const VariableImage& v, size_t k) {
    if (v.type == 1)
        std::printf("%lld", static_cast<long long>(v.ints[k]));
    else if (v.type == 2)
        std::printf("%.17g", v.reals[k]);
    else
        std::printf("\"%s\"", zv::platform::cp932_to_utf8(v.texts[k]).c_str());
}

void print_variable(const VariableImage& v, const char* indent) {
    std::printf("%stype %s, ", indent, type_name(v.type));
    if (v.sizes.empty()) {
        std::printf("element: ");
        print_value(v, 0);
        std::printf("\n");
        return;
    }
    std::printf("dimensions");
    for (int32_t s : v.sizes) std::printf(" [%d]", s);
    std::printf("\n");
    size_t n = v.type == 1 ? v.ints.size() : v.type == 2 ? v.reals.size() : v.texts.size();
    for (size_t k = 0; k < n; ++k) {
        std::printf("%s  %s = ", indent, subscript(v.sizes, k).c_str());
        print_value(v, k);
        std::printf("\n");
    }
}

bool write_png(const char* path, const zv::save::PictureImage& pic) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(pic.width);
    image.height = uint32_t(pic.height);
    image.format = PNG_FORMAT_BGRA;
    // The pixels are B,G,R,A bytes in memory order, which is what PNG_FORMAT_BGRA reads.
    if (!png_image_write_to_file(&image, path, 0, pic.pixels.data(), int32_t(pic.width) * 4, nullptr)) {
        std::fprintf(stderr, "zvsave: %s: %s\n", path, image.message);
        return false;
    }
    return true;
}

void print_picture(const zv::save::PictureImage& pic) {
    std::printf("picture %d x %d\nlayer record:", pic.width, pic.height);
    for (size_t i = 0; i < 64; ++i) std::printf("%s%02x", i % 16 == 0 ? "\n  " : " ", pic.record[i]);
    std::printf("\n");
}

int cmd_dump(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--png") == 0)) return usage();
    const char* path = argv[2];
    char* end = nullptr;
    long n = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != 0 || n < 1 || n > zv::save::DATA_NUMBERS) return usage();
    const char* png = argc == 6 ? argv[5] : nullptr;
    std::vector<uint8_t> save;
    if (!read_save(path, &save) || !load_libraries()) return 1;
    LoadedRecord r;
    int rc = zv::save::read_record(save, int(n), &r);
    if (rc != zv::save::OK) {
        print_fault(path, int(n), rc);
        return 1;
    }
    std::printf("data number %ld: ", n);
    if (n == zv::save::DATA_NUMBERS) {
        std::printf("memory saves\n");
        for (size_t i = 0; i < r.packed.size(); ++i)
            if (!r.packed[i].empty()) std::printf("  memory save %zu: %zu bytes\n", i, r.packed[i].size());
    } else if (r.kind == zv::save::KIND_VARIABLE) {
        std::printf("variable %u\n", r.var_num);
        print_variable(r.var, "  ");
    } else if (r.kind == zv::save::KIND_CLASS) {
        std::printf("class of %zu variables\n", r.entries.size());
        for (const auto& [num, image] : r.entries) {
            std::printf("  variable %u\n", num);
            print_variable(image, "    ");
        }
    } else {
        print_picture(r.pic);
        if (png != nullptr && !write_png(png, r.pic)) return 1;
    }
    if (png != nullptr && r.kind != zv::save::KIND_PICTURE) {
        std::fprintf(stderr, "zvsave: data number %ld is not a picture; no PNG written\n", n);
        return 1;
    }
    return 0;
}

int cmd_verify(const char* path) {
    std::vector<uint8_t> save;
    if (!read_save(path, &save) || !load_libraries()) return 1;
    int bad = 0;
    int rc = zv::save::check_save(save, &bad);
    if (rc != zv::save::OK) {
        if (rc == zv::save::BAD_DATA_NUMBER)
            std::printf("%s: a record of data number %d: %s (%d)\n", path, bad, zv::save::error_text(rc), rc);
        else
            print_fault(path, 0, rc);
        return 1;
    }
    std::vector<RecordInfo> records;
    rc = zv::save::list_records(save, &records);
    if (rc != zv::save::OK) {
        print_fault(path, faulty_number(save, records), rc);
        return 1;
    }
    for (const RecordInfo& info : records) {
        LoadedRecord r;
        rc = zv::save::read_record(save, info.data_number, &r);
        if (rc != zv::save::OK) {
            print_fault(path, info.data_number, rc);
            return 1;
        }
    }
    uint32_t count = zv::load_le32(save.data() + 8);
    std::printf("%s: ok, %zu records", path, records.size());
    if (count != records.size()) std::printf(" (the count field says %u)", count);
    std::printf(zv::save::has_check_block(save) ? ", check block matches\n" : ", no check block\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string command = argv[1];
    if (command == "list" && argc == 3) return cmd_list(argv[2]);
    if (command == "dump") return cmd_dump(argc, argv);
    if (command == "verify" && argc == 3) return cmd_verify(argv[2]);
    return usage();
}
