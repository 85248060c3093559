// The SentencePiece model behind the tokenizer, wrapped so that only this file
// pair includes the SentencePiece headers and every failure becomes nllb::Error.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace nllb {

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
    // Joins pieces back into text ("▁" becomes a space, the leading one dropped).
    std::string decode(const std::vector<std::string>& pieces) const;
    // True when piece is an ordinary piece of the model (not its unknown or
    // control symbols).
    bool is_text_piece(std::string_view piece) const;

private:
    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}  // namespace nllb
