// libFuzzer entry point: the input is a SentencePiece model file, loaded as
// the translator loads one; a few texts then go through encoding, source ids
// and decoding. Refusals are expected; crashes, sanitizer reports, leaks and
// huge allocations are findings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "model/vocabulary.h"
#include "tokenizer/sentence_piece.h"
#include "tokenizer/tokenizer.h"

namespace {

constexpr int32_t eos_token_id = 2;

// The first ids of an NLLB vocabulary, a few pieces every model trained on
// Latin text has, and two language codes.
const nllb::Vocabulary& vocabulary() {
    static const nllb::Vocabulary instance(
        {"<s>", "<pad>", "</s>", "<unk>", "\xE2\x96\x81", "\xE2\x96\x81" "the", "\xE2\x96\x81" "a", "e", "s", "t",
         "\xC3\xA9", ".", "eng_Latn", "fra_Latn", "<mask>"},
        "<unk>");
    return instance;
}

// Plain words, runs of spaces, characters the usual normalization rewrites
// (full-width letters, a ligature, a circled digit), another script, invalid
// UTF-8 and a zero byte.
const std::string_view sample_texts[] = {
    "Hello world! The cat sat.",
    "   spaced \t out   text  ",
    "\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C \xEF\xAC\x81 caf\xC3\xA9 \xE2\x91\xA0",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "bad \xC3\x28 bytes \xFF",
    std::string_view("zero\0byte", 9),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const nllb::Tokenizer tokenizer(nllb::SentencePiece(bytes, "fuzz input"), vocabulary(), eos_token_id);
        const int32_t source = tokenizer.language_id("eng_Latn");
        for (const std::string_view text : sample_texts) {
            const std::vector<int32_t> ids = tokenizer.source_ids(tokenizer.encode_pieces(text), source);
            (void)tokenizer.decode(ids);
        }
    } catch (const nllb::Error&) {
    }
    return 0;
}
