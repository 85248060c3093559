// libFuzzer entry point: the input is tried as a model.bin (parsed, then turned
// into Transformer weights in every compute type), as config.json and as a
// shared_vocabulary.json. Errors are expected; crashes, sanitizer reports,
// leaks and huge allocations are findings.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"
#include "format/json_reader.h"
#include "format/model_file.h"
#include "model/config.h"
#include "model/vocabulary.h"
#include "model/weights_loader.h"

namespace {

void try_model_bin(std::span<const uint8_t> bytes) {
    const nllb::ModelFile file = nllb::ModelFile::parse(bytes);
    // Let the embeddings decide the vocabulary size so the loader gets past
    // that check and into the layers.
    const nllb::TensorView* embeddings = file.find("decoder/embeddings/weight");
    const int64_t vocab_size = embeddings != nullptr && embeddings->shape.size() == 2 ? embeddings->shape[0] : 1;
    for (const auto compute_type : {std::optional<nllb::ComputeType>{}, std::optional(nllb::ComputeType::float32),
                                    std::optional(nllb::ComputeType::int8)}) {
        try {
            nllb::OwnedArrays storage;
            nllb::load_transformer_weights(file, vocab_size, compute_type, storage);
        } catch (const nllb::Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        try_model_bin(bytes);
    } catch (const nllb::Error&) {
    }
    try {
        nllb::parse_model_config(text);
    } catch (const nllb::Error&) {
    }
    try {
        const nllb::Vocabulary vocabulary(nllb::parse_json_string_array(text), "<unk>");
        (void)vocabulary.id("<unk>");
    } catch (const nllb::Error&) {
    }
    return 0;
}
