// Checks made on a SentencePiece model file before the SentencePiece library
// reads it. The library trusts the offsets inside a model's normalization
// tables (its "precompiled character maps"): a crafted table makes it read
// outside the model's memory while loading or while normalizing a text. A
// user names the file, so it is read as hostile input: the protobuf framing is
// followed far enough to find every such table, and each table is walked the
// way the library will walk it.
#pragma once

#include <string_view>

namespace nllb {

// Throws nllb::Error saying what is wrong when the framing of the model
// message is broken, a normalization table would lead the library outside
// itself or a piece holds a zero byte. Says nothing about the rest of the
// model, which the library checks.
void check_sentence_piece_model(std::string_view model_bytes);

}  // namespace nllb
