/*
 * Turns named arrays, a token list and a config into the files of a model directory. The binary
 * writer works in passes: it sorts and measures the arrays, replaces identical ones by aliases,
 * plans one or two records per remaining array, checks the names, and only then opens the file and
 * writes the records followed by the aliases. Arrays that are produced on demand are generated
 * again in each pass that needs their bytes, into reused scratch memory. The text files go through
 * the same file wrapper as the binary one.
 */
#include "support/model_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "error.h"
#include "format/utf8_path.h"
#include "model/weight_conversion.h"

namespace nllb {

namespace {

// Multiplies the shape out to a byte count and refuses what the file's fields cannot hold:
// dimensions and byte counts are written as 32 bits, the rank as 8. A float32 array of shape {2,
// 3} gives 4 * 2 * 3 = 24. An empty shape is a scalar and gives the size of one element; a zero
// dimension gives 0.
uint64_t checked_size(const WriterArray& array) {
    uint64_t count = dtype_size(array.dtype);
    for (const int64_t dim : array.shape) {
        if (dim < 0 || dim > UINT32_MAX) throw Error("array " + array.name + ": dimension out of range");
        if (__builtin_mul_overflow(count, static_cast<uint64_t>(dim), &count))
            throw Error("array " + array.name + ": too large");
    }
    if (count > UINT32_MAX) throw Error("array " + array.name + ": more than 4 GiB");
    // Only a view has a length to compare; a produce callback is handed a buffer of exactly this
    // size instead.
    if (!array.produce && array.bytes.size() != count)
        throw Error("array " + array.name + ": " + std::to_string(array.bytes.size()) + " bytes given, shape needs " +
                    std::to_string(count));
    if (array.shape.size() > 255) throw Error("array " + array.name + ": rank above 255");
    return count;
}

// Reused memory that grows but never shrinks and is never zero-filled: arrays
// of very different sizes alternate, and a 1 GB embedding table would
// otherwise be cleared and faulted in again for every use.
class Scratch {
public:
    // The contents are indeterminate, and a call that has to grow the memory invalidates spans
    // from earlier calls. Even without growth a new span overlaps the old one, so one Scratch
    // serves one live array at a time.
    template <typename T>
    std::span<T> get(size_t count) {
        const size_t bytes = count * sizeof(T);
        if (bytes > capacity_) {
            // The old block is freed before the new one is allocated, so the two never take up
            // memory together; nothing is copied over.
            memory_.reset();
            memory_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
            capacity_ = bytes;
        }
        return {reinterpret_cast<T*>(memory_.get()), count};
    }
    void release() {
        memory_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<uint8_t[]> memory_;
    size_t capacity_ = 0;
};

// The bytes of an array, produced into scratch when it is not a view.
std::span<const uint8_t> array_bytes(const WriterArray& array, Scratch& scratch) {
    // A view is returned as it is and leaves scratch untouched. Otherwise the result lives in
    // scratch and lasts until its next use, which is why comparing two arrays takes two Scratch
    // objects.
    if (!array.produce) return array.bytes;
    const auto bytes = scratch.get<uint8_t>(checked_size(array));
    array.produce(bytes);
    return bytes;
}

// A fast filter for finding equal arrays, not a proof of equality: the caller compares the bytes
// after a match. The length is mixed into the start value. Whole 8-byte words go first, then the
// rest bytewise: 19 bytes are two words and 3 single bytes. Words are read in the machine's byte
// order, so the value must not be stored in a file.
uint64_t content_hash(std::span<const uint8_t> bytes) {
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        hash = (hash ^ (word * 0xC2B2AE3D27D4EB4Full));
        hash = ((hash << 31) | (hash >> 33)) * 0x9E3779B97F4A7C15ull;
    }
    for (; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

bool is_quantizable(const WriterArray& array) {
    const std::string_view name = array.name;
    // The length test must come first: for a shorter name, size() - 6 would wrap around and substr
    // would throw.
    return array.dtype == DType::float32 && array.shape.size() == 2 && name.size() >= 6 &&
           name.substr(name.size() - 6) == "weight";
}

// fopen with the path as the system names files: UTF-16 on Windows.
std::FILE* open_for_writing(const std::filesystem::path& path) {
#if defined(_WIN32)
    return ::_wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

class BinaryFile {
public:
    explicit BinaryFile(const std::filesystem::path& path) : file_(open_for_writing(path)) {
        if (file_ == nullptr) throw Error("cannot create " + utf8_of(path));
        // The 1 MiB buffer has to be set before the first write to the stream. It keeps the many
        // small header fields from becoming separate system writes.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    // Reached with an open file only when an exception cuts the writing short; after close() the
    // pointer is null and nothing is closed twice.
    ~BinaryFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void write(const void* data, size_t size) {
        if (size != 0 && std::fwrite(data, 1, size, file_) != size) throw Error("write failed");
    }
    void u8(uint8_t v) { write(&v, 1); }
    // Integers are split into bytes by shifting, lowest first, so the file is little-endian on any
    // host: 0x1234 is written as 34 12.
    void u16(uint16_t v) { const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; write(b, 2); }
    void u32(uint32_t v) { const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; write(b, 4); }
    void str(const std::string& s) {
        // The stored length counts the terminating zero, so 65534 characters is the longest name
        // whose length still fits 16 bits. "abc" becomes 04 00, the three letters, then 00.
        if (s.empty() || s.size() > 65534) throw Error("name length out of range: " + s.substr(0, 64));
        u16(static_cast<uint16_t>(s.size() + 1));
        write(s.data(), s.size());
        u8(0);
    }
    // fclose flushes what is still buffered, so a full disk may show up only here. The pointer is
    // cleared before the throw because the stream is gone even when fclose fails.
    void close() {
        const int result = std::fclose(file_);
        file_ = nullptr;
        if (result != 0) throw Error("write failed");
    }

private:
    std::FILE* file_;
};

// One record of the output file.
struct Record {
    std::string name;
    size_t array = 0;
    enum class Part { as_is, quantized, scale } part = Part::as_is;
};

// Appends text as a quoted JSON string in pure ASCII. The text is expected to be UTF-8; multi-byte
// characters are decoded first, because JSON escapes name UTF-16 units rather than bytes.
void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20) {
                        char buffer[8];
                        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                        out += buffer;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + length > text.size()) throw Error("vocabulary token is not valid UTF-8");
        uint32_t code_point = c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (text[i + k] & 0x3F);
        i += length;
        const auto escape = [&](uint32_t unit) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
            out += buffer;
        };
        // Above U+FFFF one escape is too small, so a surrogate pair is written. U+1F600 minus
        // 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00.
        if (code_point >= 0x10000) {
            code_point -= 0x10000;
            escape(0xD800 + (code_point >> 10));
            escape(0xDC00 + (code_point & 0x3FF));
        } else {
            escape(code_point);
        }
    }
    out += '"';
}

}  // namespace

void write_model_bin(const std::filesystem::path& path, const std::vector<WriterArray>& arrays,
                     const ModelWriterOptions& options) {
    // Sorting indices leaves the caller's arrays in place, and the indices stay valid as keys for
    // aliased, the records and the pending scales.
    std::vector<size_t> order(arrays.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return arrays[a].name < arrays[b].name; });
    for (size_t i = 0; i < order.size(); ++i) {
        checked_size(arrays[order[i]]);
        // After sorting, equal names are neighbours, so comparing each with the one before finds
        // every duplicate.
        if (i > 0 && arrays[order[i]].name == arrays[order[i - 1]].name)
            throw Error("duplicate array " + arrays[order[i]].name);
    }

    // Alias identical arrays to the first in name order (docs/model-format.md, Aliases).
    std::vector<Alias> aliases = options.declared_aliases;
    std::vector<bool> aliased(arrays.size(), false);
    std::unordered_multimap<uint64_t, size_t> kept_by_hash;
    Scratch scratch, other_scratch;
    for (const size_t index : order) {
        const WriterArray& array = arrays[index];
        if (array.shape.empty() || !options.alias_identical_arrays) continue;
        const auto bytes = array_bytes(array, scratch);
        // Putting the dtype into the top byte keeps arrays with equal bytes but different types
        // mostly out of each other's candidate lists; the test on dtype and shape below still
        // decides.
        const uint64_t hash = content_hash(bytes) ^ (static_cast<uint64_t>(array.dtype) << 56);
        const auto [first, last] = kept_by_hash.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            const WriterArray& kept = arrays[it->second];
            if (kept.dtype != array.dtype || kept.shape != array.shape) continue;
            // The earlier array is not kept in memory but produced a second time, so this
            // comparison works only if produce gives the same bytes on every call.
            const auto kept_bytes = array_bytes(kept, other_scratch);
            if (std::equal(kept_bytes.begin(), kept_bytes.end(), bytes.begin(), bytes.end())) {
                aliases.push_back({array.name, kept.name});
                aliased[index] = true;
                break;
            }
        }
        // Only arrays that stay are entered, so aliases never form chains: of three equal arrays
        // a, b and c, both b and c point to a.
        if (!aliased[index]) kept_by_hash.emplace(hash, index);
    }
    scratch.release();
    other_scratch.release();

    std::vector<Record> records;
    std::map<std::string, size_t> by_name;
    for (const size_t index : order) {
        if (aliased[index]) continue;
        const WriterArray& array = arrays[index];
        if (options.quantize_int8 && is_quantizable(array)) {
            // Both records refer to the same source array; the scale is computed while the matrix
            // is written.
            records.push_back({array.name, index, Record::Part::quantized});
            records.push_back({array.name + "_scale", index, Record::Part::scale});
        } else {
            records.push_back({array.name, index, Record::Part::as_is});
        }
    }
    // The added scale names can break the earlier order, and the binary searches below need sorted
    // records. The duplicate test is repeated because a given array may already bear the name of a
    // generated scale.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.name < b.name; });
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].name == records[i - 1].name) throw Error("duplicate name " + records[i].name);
    // A target must be a record that is really written, so an alias of an alias is refused, as is
    // a declared alias whose target was itself replaced by an alias above.
    for (const auto& alias : aliases) {
        const bool target_exists = std::binary_search(records.begin(), records.end(), Record{alias.target},
                                                      [](const Record& a, const Record& b) { return a.name < b.name; });
        const bool clashes = std::binary_search(records.begin(), records.end(), Record{alias.name},
                                                [](const Record& a, const Record& b) { return a.name < b.name; });
        if (!target_exists || clashes) throw Error("invalid alias " + alias.name + " -> " + alias.target);
    }
    std::sort(aliases.begin(), aliases.end(), [](const Alias& a, const Alias& b) { return a.name < b.name; });

    // Opening truncates an existing file, so it waits until names, sizes and aliases have passed
    // their checks.
    BinaryFile out(path);
    out.u32(6);
    out.str("TransformerSpec");
    out.u32(7);
    out.u32(static_cast<uint32_t>(records.size()));
    // Scales of a quantized array wait here until their record comes up.
    std::map<size_t, std::vector<float>> pending_scales;
    Scratch buffer, quantized_scratch;
    std::vector<float> row;
    for (const Record& record : records) {
        const WriterArray& array = arrays[record.array];
        out.str(record.name);
        if (record.part == Record::Part::as_is) {
            const auto bytes = array_bytes(array, buffer);
            // Record layout after the name: rank, dimensions, dtype, byte count, data. A scalar
            // has rank 0 and therefore no dimensions.
            out.u8(static_cast<uint8_t>(array.shape.size()));
            for (const int64_t dim : array.shape) out.u32(static_cast<uint32_t>(dim));
            out.u8(static_cast<uint8_t>(array.dtype));
            out.u32(static_cast<uint32_t>(bytes.size()));
            out.write(bytes.data(), bytes.size());
            continue;
        }
        const size_t rows = static_cast<size_t>(array.shape[0]);
        const size_t cols = static_cast<size_t>(array.shape[1]);
        if (record.part == Record::Part::quantized) {
            // "X" sorts before "X_scale", so the matrix is always quantized first.
            const auto bytes = array_bytes(array, buffer);
            const auto quantized = quantized_scratch.get<int8_t>(rows * cols);
            row.resize(cols);
            std::vector<float> scales(rows);
            for (size_t r = 0; r < rows; ++r) {
                // The row is copied into a real float vector because the source is a plain byte
                // span that promises no float alignment.
                std::memcpy(row.data(), bytes.data() + r * cols * sizeof(float), cols * sizeof(float));
                quantize_row(row, {quantized.data() + r * cols, cols}, scales[r]);
            }
            out.u8(2);
            out.u32(static_cast<uint32_t>(rows));
            out.u32(static_cast<uint32_t>(cols));
            out.u8(static_cast<uint8_t>(DType::int8));
            // One byte per element, so this fits 32 bits: checked_size has already limited four
            // times this number.
            out.u32(static_cast<uint32_t>(rows * cols));
            out.write(quantized.data(), rows * cols);
            // Other records can come between a matrix and its scale, since '/' sorts before '_':
            // "X", "X/y", "X_scale". The scales are therefore kept by array index, and several
            // sets may be waiting at once.
            pending_scales.emplace(record.array, std::move(scales));
        } else {
            const auto pending = pending_scales.find(record.array);
            if (pending == pending_scales.end()) throw Error("scale of " + array.name + " written before its matrix");
            out.u8(1);
            out.u32(static_cast<uint32_t>(rows));
            out.u8(static_cast<uint8_t>(DType::float32));
            out.u32(static_cast<uint32_t>(rows * sizeof(float)));
            out.write(pending->second.data(), rows * sizeof(float));
            pending_scales.erase(pending);
        }
    }
    out.u32(static_cast<uint32_t>(aliases.size()));
    for (const auto& alias : aliases) {
        out.str(alias.name);
        out.str(alias.target);
    }
    out.close();
}


// The separator is written before each token, so no comma follows the last one. Unlike the config,
// the text ends without a newline.
std::string vocabulary_json(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return "[]";
    std::string out = "[";
    for (size_t i = 0; i < tokens.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        append_json_string(out, tokens[i]);
    }
    return out + "\n]";
}

std::string config_json(const ModelConfig& config) {
    const auto boolean = [](bool value) { return value ? "true" : "false"; };
    const auto quoted = [](const std::string& text) {
        std::string out;
        append_json_string(out, text);
        return out;
    };
    std::string epsilon = "null";
    // Nine significant digits are enough to read the same float back.
    if (config.layer_norm_epsilon != 1e-5f) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(config.layer_norm_epsilon));
        epsilon = buffer;
    }
    // The keys are in alphabetical order by hand, so a new one has to be inserted at its sorted
    // place.
    return std::string("{\n") + "  \"add_source_bos\": " + boolean(config.add_source_bos) + ",\n" +
           "  \"add_source_eos\": " + boolean(config.add_source_eos) + ",\n" +
           "  \"bos_token\": " + quoted(config.bos_token) + ",\n" +
           "  \"decoder_start_token\": " + quoted(config.decoder_start_token) + ",\n" +
           "  \"eos_token\": " + quoted(config.eos_token) + ",\n" +
           "  \"layer_norm_epsilon\": " + epsilon + ",\n" +
           "  \"multi_query_attention\": false,\n" +
           "  \"unk_token\": " + quoted(config.unk_token) + "\n}\n";
}

// The file is opened in binary mode, so line feeds stay single bytes on Windows too.
void write_text_file(const std::filesystem::path& path, const std::string& text) {
    BinaryFile out(path);
    out.write(text.data(), text.size());
    out.close();
}

void write_model_directory(const std::filesystem::path& dir, const std::vector<WriterArray>& arrays,
                           const std::vector<std::string>& vocabulary, const ModelConfig& config,
                           const ModelWriterOptions& options) {
    std::error_code error;
    // A directory that already exists is not an error; files of the same names in it are
    // overwritten.
    std::filesystem::create_directories(dir, error);
    if (error) throw Error("cannot create " + utf8_of(dir) + ": " + error.message());
    write_model_bin(dir / "model.bin", arrays, options);
    write_text_file(dir / "config.json", config_json(config));
    write_text_file(dir / "shared_vocabulary.json", vocabulary_json(vocabulary));
}

}  // namespace nllb
