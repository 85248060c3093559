#include "api/c_options.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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
    return options;
}

TranslationOptions read_c_options(const nllb_options* options) {
    nllb_options merged = default_c_options();
    if (options != nullptr) {
        const int32_t caller_size = options->size;
        if (caller_size < static_cast<int32_t>(sizeof(options->size))) {
            throw Error("nllb_options.size is too small");
        }
        // A field counts only when the caller's struct holds all of its bytes;
        // a larger caller struct (a newer header) contributes the fields we know.
        const auto known_bytes = std::min<std::size_t>(static_cast<std::size_t>(caller_size),
                                                       sizeof(nllb_options));
        static constexpr std::size_t kFieldEnds[] = {
            offsetof(nllb_options, beam_size) + sizeof(int32_t),
            offsetof(nllb_options, max_decoding_length) + sizeof(int32_t),
            offsetof(nllb_options, length_penalty) + sizeof(float),
            offsetof(nllb_options, threads) + sizeof(int32_t),
            offsetof(nllb_options, split_sentences) + sizeof(int32_t),
        };
        std::size_t copy_bytes = sizeof(int32_t);  // the size field
        for (const std::size_t end : kFieldEnds) {
            if (end <= known_bytes) copy_bytes = end;
        }
        std::memcpy(&merged, options, copy_bytes);
    }

    TranslationOptions result;
    result.beam_size = merged.beam_size;
    result.max_decoding_length = merged.max_decoding_length;
    result.length_penalty = merged.length_penalty;
    result.threads = merged.threads;
    result.split_sentences = merged.split_sentences != 0;
    validate(result);
    return result;
}

}  // namespace nllb
