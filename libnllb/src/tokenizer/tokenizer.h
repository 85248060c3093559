// Text <-> token ids for an NLLB model: SentencePiece pieces mapped through the
// model's vocabulary, with the language-code conventions of
// docs/model-format.md, Text around the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/vocabulary.h"
#include "tokenizer/sentence_piece.h"

namespace nllb {

class Tokenizer {
public:
    // Loads the SentencePiece model file. The vocabulary must outlive the
    // tokenizer; eos_id is the model's end token ("</s>"). Throws nllb::Error.
    Tokenizer(const std::filesystem::path& spm_model_file, const Vocabulary& vocabulary,
              int32_t eos_id);
    // The same over a SentencePiece model already loaded.
    Tokenizer(SentencePiece sentence_piece, const Vocabulary& vocabulary, int32_t eos_id);

    // SentencePiece pieces of text; invalid UTF-8 bytes are read as U+FFFD.
    std::vector<std::string> encode_pieces(std::string_view text) const;
    // encode_pieces of valid UTF-8 text, each piece with the bytes of text it
    // came from.
    PieceSpans encode_pieces_with_spans(std::string_view text) const;

    // [source_language_id] + ids of pieces (unknown -> unk) + [eos].
    std::vector<int32_t> source_ids(const std::vector<std::string>& pieces,
                                    int32_t source_language_id) const;

    // Id of a language code such as "fra_Latn". Throws nllb::Error when the
    // vocabulary has no such special token.
    int32_t language_id(std::string_view code) const;

    // Text of output ids with the language token and every other special token
    // (ids 0-3, language codes, <mask>, padding words) left out.
    std::string decode(const std::vector<int32_t>& ids) const;

    // decode's text and, per id, the bytes of it that the id became: none
    // ({no_span, no_span}) for the tokens decode leaves out, and for all ids
    // when the pieces cannot be followed into the text.
    static constexpr std::size_t no_span = static_cast<std::size_t>(-1);
    struct DecodedText {
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
    };
    DecodedText decode_with_spans(const std::vector<int32_t>& ids) const;

private:
    bool is_text_token(int32_t id) const;

    SentencePiece sentence_piece_;
    const Vocabulary& vocabulary_;
    int32_t eos_id_;
    // Per vocabulary id: is it one of SentencePiece's ordinary pieces? Everything
    // else (the four leading specials, language codes, <mask>, madeupwords) is
    // a special token that never reaches the output text.
    std::vector<bool> text_token_;
};

}  // namespace nllb
