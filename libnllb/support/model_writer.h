// Writes model directories in the format this library reads (binary version 6,
// TransformerSpec revision 7): for tests that need well-formed or deliberately
// broken models, and for benchmarks that need full-size ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/dtype.h"
#include "format/model_file.h"
#include "model/config.h"

namespace nllb {

// One named array: little-endian, row-major bytes of product(shape) elements.
// Either bytes views memory the caller keeps alive during the write, or produce
// fills a buffer on demand (it may be called more than once and must give the
// same bytes every time), so huge models never sit in memory whole.
struct WriterArray {
    std::string name;
    DType dtype = DType::float32;
    std::vector<int64_t> shape;
    std::span<const uint8_t> bytes;
    std::function<void(std::span<uint8_t>)> produce;
};

struct ModelWriterOptions {
    // Store every float32 matrix whose name ends in "weight" as per-row int8 plus
    // a "<name>_scale" vector (docs/model-format.md, Weight quantization).
    bool quantize_int8 = false;
    // Aliases to add besides those found by comparing arrays (the alias name
    // must not be an array).
    std::vector<Alias> declared_aliases;
    // Compare arrays to alias identical ones. A caller that knows its arrays
    // are distinct (random weights) turns it off to skip producing each twice.
    bool alias_identical_arrays = true;
};

// Writes model.bin: arrays sorted by name; an array identical (dtype, shape,
// bytes) to one whose name sorts first becomes an alias of it, before
// quantization, so aliases never get their own scale. Scalars are never aliased.
void write_model_bin(const std::filesystem::path& path, const std::vector<WriterArray>& arrays,
                     const ModelWriterOptions& options = {});

// shared_vocabulary.json: a 2-space indented array, non-ASCII as \uXXXX escapes.
std::string vocabulary_json(const std::vector<std::string>& tokens);
// config.json with sorted keys; an epsilon of 1e-5 is written as null.
std::string config_json(const ModelConfig& config);

void write_text_file(const std::filesystem::path& path, const std::string& text);

// model.bin, config.json and shared_vocabulary.json in dir (created if needed).
void write_model_directory(const std::filesystem::path& dir, const std::vector<WriterArray>& arrays,
                           const std::vector<std::string>& vocabulary, const ModelConfig& config,
                           const ModelWriterOptions& options = {});

// A view of a typed vector's bytes, for WriterArray::bytes.
template <typename T>
std::span<const uint8_t> as_bytes_of(const std::vector<T>& values) {
    return {reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(T)};
}

}  // namespace nllb
