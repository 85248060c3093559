// The memory's place in a translation: before the model runs, every text is
// looked up whole and, when the whole is not found, sentence by sentence (the
// library's own splitting, text/sentence_splitter.h); only what is not found
// goes to the model, and the model's translations are put back together with
// the recalled ones into what the library's sentence mode would have given.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/span_translation.h"
#include "memory/translation_memory.h"

namespace nllb::memory {

class Recall {
public:
    // Looks up the texts (their languages FLORES-200 codes) for owner
    // (translation_memory.h says whose pairs that finds). A text of more
    // than max_sentences sentences is left whole to the model, which then
    // refuses it as it would without a memory. Throws MemoryError.
    Recall(const TranslationMemory& memory, std::string_view owner,
           const std::vector<TextRequest>& requests,
           std::size_t max_sentences = std::numeric_limits<std::size_t>::max());

    // What the model translates, in order: a text with nothing recalled as
    // it is, and of a text with some sentences recalled each other sentence
    // on its own. The views point into this Recall.
    std::vector<TextRequest> model_requests() const;

    // The translations of the texts given, as translate_spans returns them,
    // from the model's translations of model_requests(). A recalled stretch
    // (a sentence, or a whole text) is one span with one hypothesis, the
    // stored translation, without alignment. model_spans_done counts the
    // model's finished spans over all its results (SpanBatchDone); spans_done,
    // when given, receives how many of the assembled spans are finished.
    std::vector<TextTranslation> assemble(
        const std::vector<TextTranslation>& model,
        std::size_t model_spans_done = std::numeric_limits<std::size_t>::max(),
        std::size_t* spans_done = nullptr) const;

    // Sentences of text number `text` whose translation came from the memory,
    // and all its sentences.
    std::size_t recalled(std::size_t text) const;
    std::size_t sentences(std::size_t text) const;

private:
    struct Piece {
        text::TextSpan range;
        std::optional<std::string> translation;  // recalled; else model_request says which
        std::size_t model_request = 0;
    };
    struct Text {
        std::string cleaned;  // invalid UTF-8 replaced, as the library does
        std::string source_language;
        std::string target_language;
        std::size_t sentences = 0;
        std::size_t recalled = 0;
        // No piece: the whole text goes to the model as model_request.
        std::vector<Piece> pieces;
        std::size_t model_request = 0;
    };
    std::vector<Text> texts_;
    std::size_t model_requests_ = 0;
};

// The library's sentence mode (nllb::Translator::translate_spans) on texts.
using SpanTranslator = std::function<std::vector<TextTranslation>(
    const std::vector<TextRequest>& requests, const SpanBatchDone& batch_done)>;

// translate_spans with the memory first: the texts looked up for owner,
// what was not found translated by translate, and the whole put back
// together; batch_done (when given) hears of the assembled results after each
// of the model's batches. recalled, when given, receives how many sentences
// came from the memory. Throws MemoryError and what translate throws.
std::vector<TextTranslation> translate_recalling(const TranslationMemory& memory,
                                                 std::string_view owner,
                                                 const std::vector<TextRequest>& requests,
                                                 const SpanBatchDone& batch_done,
                                                 const SpanTranslator& translate,
                                                 std::size_t* recalled = nullptr);

}  // namespace nllb::memory
