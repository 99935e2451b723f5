// zvcompile: compiles the project's script sources into the tables of GAMEDIR/zvbin/.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/tables.h"

namespace zvc {

struct SourceFile {
    std::string path;  // shown in error messages; its base name goes into zvt_list.zbn
    std::string text;  // UTF-8 source
};

struct CompiledTable {
    std::string name;  // file name inside zvbin/, e.g. "zvl.zbn", "zvt00001.zbn"
    zv::tables::Bytes bytes;
};

enum class MessageLanguage { Japanese, English };

struct CompileOptions {
    // Which default texts go into zve.zbn; "#message" lines replace them either way.
    MessageLanguage messages = MessageLanguage::Japanese;
};

// Compiles the sources (script numbers 1..C in the given order) into the table files, in
// memory. Errors are appended to *errors as "FILE:LINE: message". Returns 0 on success,
// -1 when there was any error (then *tables is left empty).
int compile_sources(const std::vector<SourceFile>& sources, std::vector<CompiledTable>* tables,
                    std::vector<std::string>* errors, const CompileOptions& options = {});

// Compiles the sources and writes the tables into OUT_DIR/zvbin/ (created when missing).
// Nothing is written when there is an error. Returns 0 on success, -1 on failure.
int compile_project(const std::vector<SourceFile>& sources, const std::string& out_dir,
                    std::vector<std::string>* errors, const CompileOptions& options = {});

// Reads the source files and compiles them with compile_project.
int compile_files(const std::vector<std::string>& paths, const std::string& out_dir, std::vector<std::string>* errors,
                  const CompileOptions& options = {});

}  // namespace zvc
