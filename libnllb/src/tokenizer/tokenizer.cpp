#include "tokenizer/tokenizer.h"

#include <utility>

#include "error.h"
#include "text/utf8.h"

namespace nllb {
namespace {

// Ids 0-3 are <s>, <pad>, </s>, <unk> in every NLLB vocabulary (docs/model-format.md,
// Vocabulary); they are special even where SentencePiece knows the same string.
constexpr int32_t first_piece_id = 4;

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& spm_model_file, const Vocabulary& vocabulary,
                     int32_t eos_id)
    : Tokenizer(SentencePiece(spm_model_file), vocabulary, eos_id) {}

Tokenizer::Tokenizer(SentencePiece sentence_piece, const Vocabulary& vocabulary, int32_t eos_id)
    : sentence_piece_(std::move(sentence_piece)), vocabulary_(vocabulary), eos_id_(eos_id) {
    if (eos_id < 0 || eos_id >= vocabulary.size()) {
        throw Error("end token id outside the vocabulary");
    }
    text_token_.resize(static_cast<size_t>(vocabulary.size()), false);
    for (int32_t id = first_piece_id; id < vocabulary.size(); ++id) {
        text_token_[static_cast<size_t>(id)] = sentence_piece_.is_text_piece(vocabulary.token(id));
    }
}

std::vector<std::string> Tokenizer::encode_pieces(std::string_view text) const {
    return sentence_piece_.encode(replace_invalid_utf8(text));
}

PieceSpans Tokenizer::encode_pieces_with_spans(std::string_view text) const {
    return sentence_piece_.encode_with_spans(text);
}

std::vector<int32_t> Tokenizer::source_ids(const std::vector<std::string>& pieces,
                                           int32_t source_language_id) const {
    std::vector<int32_t> ids;
    ids.reserve(pieces.size() + 2);
    ids.push_back(source_language_id);
    for (const auto& piece : pieces) ids.push_back(vocabulary_.id(piece));
    ids.push_back(eos_id_);
    return ids;
}

int32_t Tokenizer::language_id(std::string_view code) const {
    const int32_t id = vocabulary_.find(code);
    // A language code is a special token of the vocabulary: refusing ordinary
    // pieces and the leading specials keeps "the", "</s>" or "" from being taken
    // for a language.
    if (id < first_piece_id || is_text_token(id)) {
        throw Error("unknown language code: " + std::string(code));
    }
    return id;
}

std::string Tokenizer::decode(const std::vector<int32_t>& ids) const {
    std::vector<std::string> pieces;
    pieces.reserve(ids.size());
    for (const int32_t id : ids) {
        if (is_text_token(id)) pieces.push_back(vocabulary_.token(id));
    }
    if (pieces.empty()) return {};
    return sentence_piece_.decode(pieces);
}

Tokenizer::DecodedText Tokenizer::decode_with_spans(const std::vector<int32_t>& ids) const {
    DecodedText decoded{decode(ids), std::vector<std::pair<std::size_t, std::size_t>>(
                                         ids.size(), {no_span, no_span})};
    std::vector<std::string> pieces;
    std::vector<std::size_t> piece_ids;  // index in ids of each piece
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!is_text_token(ids[i])) continue;
        pieces.push_back(vocabulary_.token(ids[i]));
        piece_ids.push_back(i);
    }
    if (pieces.empty()) return decoded;
    // The spans are only trusted where they describe decode's own text.
    const auto [text, spans] = sentence_piece_.decode_with_spans(pieces);
    if (text != decoded.text || spans.size() != pieces.size()) return decoded;
    for (std::size_t k = 0; k < spans.size(); ++k)
        if (spans[k].first <= spans[k].second && spans[k].second <= text.size())
            decoded.spans[piece_ids[k]] = spans[k];
    return decoded;
}

bool Tokenizer::is_text_token(int32_t id) const {
    return id >= 0 && id < static_cast<int32_t>(text_token_.size()) &&
           text_token_[static_cast<size_t>(id)];
}

}  // namespace nllb
