// What the document fuzzers check of every input a reader accepts: rendered
// with each block "translated" into itself, the document reads back with the
// same blocks' texts. Anything else is a finding (the fuzzer aborts).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "documents/formats.h"
#include "html/identity_translation.h"

namespace nllb::testing {

inline std::vector<std::string> block_texts(const documents::Document& document) {
    std::vector<std::string> found;
    for (const markup::Block& block : document.blocks()) found.push_back(markup::plain_text(block));
    return found;
}

// Opens bytes as a DocumentType; a refusal (FormatError) is expected.
template <typename DocumentType>
void expect_identity_round_trip(const std::string& bytes) {
    try {
        const DocumentType document(bytes);
        std::vector<markup::Projection> projections;
        for (const markup::Block& block : document.blocks())
            projections.push_back(markup::project(block, identity_translation(block)));
        const DocumentType again(document.render(projections));
        if (block_texts(again) != block_texts(document)) std::abort();
    } catch (const documents::FormatError&) {
    }
}

}  // namespace nllb::testing
