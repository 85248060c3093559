// model.bin parsed into named, typed, shaped views of its arrays (docs/model-format.md,
// model.bin layout and Aliases). Parsing validates every count, length and size against the
// bytes left before using it; the views point into the parsed bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/dtype.h"
#include "format/mapped_file.h"

namespace nllb {

struct TensorView {
    std::string name;
    DType dtype = DType::float32;
    std::vector<int64_t> shape;  // empty for a scalar
    const uint8_t* data = nullptr;  // no alignment guarantee
    size_t num_bytes = 0;
    size_t record_offset = 0;  // where the variable's record starts in the file
    size_t data_offset = 0;

    int64_t num_elements() const;
    int64_t dim(size_t axis) const { return shape.at(axis); }
};

struct Alias {
    std::string name;
    std::string target;
};

class ModelFile {
public:
    // Binary versions accepted; older ones store other variable names and
    // quantize differently, newer ones are unknown.
    static constexpr uint32_t min_binary_version = 5;
    static constexpr uint32_t max_binary_version = 6;
    static constexpr uint32_t min_spec_revision = 5;
    static constexpr uint32_t max_spec_revision = 7;

    // Maps and parses the file; the mapping lives as long as the ModelFile.
    static ModelFile open(const std::filesystem::path& path);
    // Parses bytes the caller keeps alive for the life of the result.
    static ModelFile parse(std::span<const uint8_t> bytes);

    uint32_t binary_version() const { return binary_version_; }
    const std::string& spec_name() const { return spec_name_; }
    uint32_t spec_revision() const { return spec_revision_; }
    const std::vector<TensorView>& variables() const { return variables_; }
    const std::vector<Alias>& aliases() const { return aliases_; }
    size_t aliases_offset() const { return aliases_offset_; }

    // The variable called name, following an alias (and the alias of X for
    // X_scale / X_zero, docs/model-format.md, Aliases); nullptr when absent.
    const TensorView* find(std::string_view name) const;

    // The variable's bytes are no longer needed in memory (they were converted
    // into a copy): their whole pages go back to the system. No effect on a
    // model parsed from bytes it does not own.
    void release(const TensorView& view) const;
    // Whether name is stored as a variable or an alias.
    bool contains(std::string_view name) const { return find(name) != nullptr; }

private:
    void parse_bytes(std::span<const uint8_t> bytes);
    const TensorView* find_variable(std::string_view name) const;

    std::unique_ptr<MappedFile> mapping_;
    uint32_t binary_version_ = 0;
    std::string spec_name_;
    uint32_t spec_revision_ = 0;
    std::vector<TensorView> variables_;
    std::vector<Alias> aliases_;
    size_t aliases_offset_ = 0;
    std::unordered_map<std::string, size_t> variable_index_;
    std::unordered_map<std::string, std::string> alias_targets_;
};

}  // namespace nllb
