/*
 * Loads a SentencePiece model and runs encoding and decoding through the library's processor. Both
 * constructors lead to the one taking bytes, which checks them before the library parses them, so
 * construction succeeds only with a usable model. The const methods then query that one processor.
 * Those with spans read them from the library's immutable proto results, the plain ones fill
 * strings and turn a bad status into Error.
 */
#include "tokenizer/sentence_piece.h"

#include <sentencepiece_processor.h>

#include <exception>

#include "error.h"
#include "format/text_file.h"
#include "format/utf8_path.h"
#include "tokenizer/sentence_piece_check.h"

namespace nllb {
namespace {

std::string read_model_file(const std::filesystem::path& model_file) {
    // Checking for a regular file first also rejects directories cleanly.
    std::error_code error;
    // With an error_code the call returns false instead of throwing filesystem_error, so a path
    // that cannot be examined ends in the same Error.
    if (!std::filesystem::is_regular_file(model_file, error)) {
        throw Error("SentencePiece model not found: " + utf8_of(model_file));
    }
    return read_text_file(model_file);
}

}  // namespace

// The temporary string holding the bytes lives until the delegated constructor returns, so its
// view stays valid throughout the load.
SentencePiece::SentencePiece(const std::filesystem::path& model_file)
    : SentencePiece(read_model_file(model_file), utf8_of(model_file)) {}

SentencePiece::SentencePiece(std::string_view model_bytes, const std::string& name)
    : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {
    // The library reads only what this check let through.
    try {
        check_sentence_piece_model(model_bytes);
    } catch (const Error& error) {
        // The check's own messages do not say which model failed, so the name is added here.
        throw Error("cannot load SentencePiece model " + name + ": " + error.what());
    }
    // Some of the library's own checks throw instead of returning a status.
    sentencepiece::util::Status status;
    try {
        status = processor_->LoadFromSerializedProto(model_bytes);
    } catch (const std::exception& error) {
        throw Error("cannot load SentencePiece model " + name + ": " + error.what());
    }
    // An ok status is not enough: a model without pieces is refused too.
    if (!status.ok() || processor_->GetPieceSize() <= 0) {
        throw Error("cannot load SentencePiece model " + name + ": " + status.ToString());
    }
}

// Defined here because unique_ptr needs the complete processor type to delete it, and the header
// only declares that type.
SentencePiece::~SentencePiece() = default;
// Leaves the source with a null processor_, so its encoding and decoding methods must not be
// called afterwards.
SentencePiece::SentencePiece(SentencePiece&&) noexcept = default;

std::vector<std::string> SentencePiece::encode(std::string_view text) const {
    std::vector<std::string> pieces;
    const auto status = processor_->Encode(text, &pieces);
    if (!status.ok()) throw Error("SentencePiece encoding failed: " + status.ToString());
    return pieces;
}

PieceSpans SentencePiece::encode_with_spans(std::string_view text) const {
    const auto proto = processor_->EncodeAsImmutableProto(text);
    PieceSpans result;
    result.pieces.reserve(proto.pieces_size());
    result.spans.reserve(proto.pieces_size());
    for (const auto& piece : proto.pieces()) {
        result.pieces.push_back(piece.piece());
        // Added in step with the piece, so spans[i] belongs to pieces[i].
        result.spans.emplace_back(piece.begin(), piece.end());
    }
    return result;
}

std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>
SentencePiece::decode_with_spans(const std::vector<std::string>& pieces) const {
    const auto proto = processor_->DecodePiecesAsImmutableProto(pieces);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(proto.pieces_size());
    for (const auto& piece : proto.pieces()) spans.emplace_back(piece.begin(), piece.end());
    return {proto.text(), std::move(spans)};
}

std::string SentencePiece::decode(const std::vector<std::string>& pieces) const {
    std::string text;
    const auto status = processor_->Decode(pieces, &text);
    if (!status.ok()) throw Error("SentencePiece decoding failed: " + status.ToString());
    return text;
}

bool SentencePiece::is_text_piece(std::string_view piece) const {
    const int id = processor_->PieceToId(piece);
    // PieceToId gives the unknown id for a string the model lacks, so such a piece yields false as
    // well.
    return !processor_->IsUnknown(id) && !processor_->IsControl(id);
}

}  // namespace nllb
