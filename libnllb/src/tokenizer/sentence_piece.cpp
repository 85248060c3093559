#include "tokenizer/sentence_piece.h"

#include <sentencepiece_processor.h>

#include "error.h"

namespace nllb {

SentencePiece::SentencePiece(const std::filesystem::path& model_file)
    : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {
    // The processor reports a missing or unparsable file through its status;
    // checking for a regular file first also rejects directories cleanly.
    std::error_code error;
    if (!std::filesystem::is_regular_file(model_file, error)) {
        throw Error("SentencePiece model not found: " + model_file.string());
    }
    const auto status = processor_->Load(model_file.string());
    if (!status.ok() || processor_->GetPieceSize() <= 0) {
        throw Error("cannot load SentencePiece model " + model_file.string() + ": " +
                    status.ToString());
    }
}

SentencePiece::~SentencePiece() = default;

std::vector<std::string> SentencePiece::encode(std::string_view text) const {
    std::vector<std::string> pieces;
    const auto status = processor_->Encode(text, &pieces);
    if (!status.ok()) throw Error("SentencePiece encoding failed: " + status.ToString());
    return pieces;
}

std::string SentencePiece::decode(const std::vector<std::string>& pieces) const {
    std::string text;
    const auto status = processor_->Decode(pieces, &text);
    if (!status.ok()) throw Error("SentencePiece decoding failed: " + status.ToString());
    return text;
}

bool SentencePiece::is_text_piece(std::string_view piece) const {
    const int id = processor_->PieceToId(piece);
    return !processor_->IsUnknown(id) && !processor_->IsControl(id);
}

}  // namespace nllb
