/*
 * Translates between the C options struct, whose size depends on the header the caller was built
 * with, and TranslationOptions. The default values come from TranslationOptions alone;
 * default_c_options puts them in C form, and both directions start from that.
 * write_default_c_options copies out as many of its bytes as the caller has room for, while
 * read_c_options lays the caller's whole fields over it, converts and validates. A new option
 * therefore needs a line in default_c_options, field_ends and read_c_options.
 */
#include "api/c_options.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "error.h"

namespace nllb {

nllb_options default_c_options() {
    const TranslationOptions defaults;
    nllb_options options{};
    options.size = sizeof(nllb_options);
    options.beam_size = defaults.beam_size;
    options.max_decoding_length = defaults.max_decoding_length;
    options.length_penalty = defaults.length_penalty;
    options.threads = defaults.threads;
    options.split_sentences = defaults.split_sentences ? 1 : 0;
    options.repetition_penalty = defaults.repetition_penalty;
    options.no_repeat_ngram_size = defaults.no_repeat_ngram_size;
    options.disable_unk = defaults.disable_unk ? 1 : 0;
    options.replace_unknowns = defaults.replace_unknowns ? 1 : 0;
    options.num_hypotheses = defaults.num_hypotheses;
    options.return_alignment = defaults.return_alignment ? 1 : 0;
    return options;
}

// split_sentences lies at offset 20, so the sum is 24. Inserting or widening a field before it
// stops the build here, instead of shifting the fields that older callers fill in.
static_assert(offsetof(nllb_options, split_sentences) + sizeof(int32_t) == first_options_size,
              "the first version's fields must keep their layout");

namespace {

// Where each field ends, in the struct's order: a field counts only when the
// caller's struct holds all of its bytes.
constexpr std::size_t field_ends[] = {
    offsetof(nllb_options, beam_size) + sizeof(int32_t),
    offsetof(nllb_options, max_decoding_length) + sizeof(int32_t),
    offsetof(nllb_options, length_penalty) + sizeof(float),
    offsetof(nllb_options, threads) + sizeof(int32_t),
    offsetof(nllb_options, split_sentences) + sizeof(int32_t),
    offsetof(nllb_options, repetition_penalty) + sizeof(float),
    offsetof(nllb_options, no_repeat_ngram_size) + sizeof(int32_t),
    offsetof(nllb_options, disable_unk) + sizeof(int32_t),
    offsetof(nllb_options, replace_unknowns) + sizeof(int32_t),
    offsetof(nllb_options, num_hypotheses) + sizeof(int32_t),
    offsetof(nllb_options, return_alignment) + sizeof(int32_t),
};
// A field missing from the list would never be copied, so a caller's value
// for it would be dropped without an error: options are refused, never ignored.
static_assert(field_ends[std::size(field_ends) - 1] == sizeof(nllb_options),
              "nllb_options has a field that field_ends does not list (and read_c_options "
              "does not read)");

// Must run before size is cast to std::size_t: a negative value is caught by the first test, but
// after the cast it would be a huge count.
void check_size(int32_t size) {
    if (size < min_options_size) {
        throw Error("nllb_options.size " + std::to_string(size) +
                    " is smaller than the size field itself");
    }
    if (size > max_options_size) {
        throw Error("nllb_options.size " + std::to_string(size) + " is larger than " +
                    std::to_string(max_options_size));
    }
}

}  // namespace

void write_default_c_options(nllb_options* options, int32_t size) {
    check_size(size);
    const nllb_options defaults = default_c_options();
    // The struct has 48 bytes here: size 24 copies 24 and clears none, size 60 copies 48 and
    // clears 12. Assigning a whole struct instead would write past the end of a shorter one.
    const auto known = std::min<std::size_t>(static_cast<std::size_t>(size), sizeof(nllb_options));
    auto* bytes = reinterpret_cast<unsigned char*>(options);
    std::memcpy(bytes, &defaults, known);
    std::memset(bytes + known, 0, static_cast<std::size_t>(size) - known);
    // Has to come last, as the copy above put this library's own struct size there.
    options->size = size;
}

TranslationOptions read_c_options(const nllb_options* options) {
    nllb_options merged = default_c_options();
    if (options != nullptr) {
        // Until this is checked, size is the only field that may be read: the caller's memory may
        // end right after it.
        const int32_t caller_size = options->size;
        check_size(caller_size);
        // Bytes of a newer header's fields must be zero: a caller that set one
        // asked for something this library cannot do.
        const auto* bytes = reinterpret_cast<const unsigned char*>(options);
        for (auto i = sizeof(nllb_options); i < static_cast<std::size_t>(caller_size); ++i) {
            if (bytes[i] != 0) {
                throw Error("nllb_options byte " + std::to_string(i) + " is not zero, but this library knows only " +
                            std::to_string(sizeof(nllb_options)) + " bytes (size " +
                            std::to_string(caller_size) + ")");
            }
        }
        // A larger caller struct (a newer header) contributes the fields we know.
        const auto known_bytes = std::min<std::size_t>(static_cast<std::size_t>(caller_size),
                                                       sizeof(nllb_options));
        // Rounds down to a whole field: size 30 ends inside no_repeat_ngram_size (bytes 28 to 31),
        // so 28 bytes are copied and that field keeps its default. Sizes 4 to 7 copy the size
        // field alone.
        std::size_t copy_bytes = min_options_size;
        for (const std::size_t end : field_ends) {
            if (end <= known_bytes) copy_bytes = end;
        }
        std::memcpy(&merged, options, copy_bytes);
    }

    TranslationOptions result;
    result.beam_size = merged.beam_size;
    result.max_decoding_length = merged.max_decoding_length;
    result.length_penalty = merged.length_penalty;
    result.threads = merged.threads;
    // Any nonzero value turns a flag on, negative ones included.
    result.split_sentences = merged.split_sentences != 0;
    result.repetition_penalty = merged.repetition_penalty;
    result.no_repeat_ngram_size = merged.no_repeat_ngram_size;
    result.disable_unk = merged.disable_unk != 0;
    result.replace_unknowns = merged.replace_unknowns != 0;
    result.num_hypotheses = merged.num_hypotheses;
    result.return_alignment = merged.return_alignment != 0;
    // Checked after merging, because some limits join two fields: num_hypotheses may be the
    // caller's while the beam_size that bounds it is still the default.
    validate(result);
    return result;
}

}  // namespace nllb
