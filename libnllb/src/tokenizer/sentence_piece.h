// The SentencePiece model behind the tokenizer, wrapped so that only this file
// pair includes the SentencePiece headers and every failure becomes nllb::Error.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace nllb {

// Pieces and, for each, the bytes of the text it stands for, [begin, end).
struct PieceSpans {
    std::vector<std::string> pieces;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

class SentencePiece {
public:
    // Throws nllb::Error when the file is missing or is not a SentencePiece
    // model we accept (see tokenizer/sentence_piece_check.h).
    explicit SentencePiece(const std::filesystem::path& model_file);
    // The same from the bytes of a model file; name stands for the file in errors.
    SentencePiece(std::string_view model_bytes, const std::string& name);
    ~SentencePiece();
    SentencePiece(SentencePiece&&) noexcept;
    SentencePiece(const SentencePiece&) = delete;
    SentencePiece& operator=(const SentencePiece&) = delete;

    // Piece strings of text (expected to be valid UTF-8), after the model's
    // normalization (which trims and collapses spaces).
    std::vector<std::string> encode(std::string_view text) const;
    // The same pieces, each with the bytes of text it came from (white space
    // the normalization dropped belongs to no piece).
    PieceSpans encode_with_spans(std::string_view text) const;
    // Joins pieces back into text ("▁" becomes a space, the leading one dropped).
    std::string decode(const std::vector<std::string>& pieces) const;
    // decode's text, with the bytes each piece became in it.
    std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>> decode_with_spans(
        const std::vector<std::string>& pieces) const;
    // True when piece is an ordinary piece of the model (not its unknown or
    // control symbols).
    bool is_text_piece(std::string_view piece) const;

private:
    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}  // namespace nllb
