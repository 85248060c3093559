// Renders an HTML document with every block "translated" into itself, each
// word aligned to itself: what comes back is the document as the HTML path
// writes it, so its text must be the source's, its markup well placed.
#pragma once

#include <string>
#include <vector>

#include "html/html_document.h"
#include "markup/markup_projection.h"

namespace nllb::testing {

inline markup::Translation identity_translation(const markup::Block& block) {
    markup::Translation translation;
    translation.text = markup::plain_text(block);
    const std::string& text = translation.text;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', i), text.size());
        translation.alignment.push_back({{i, end}, {i, end}});
        i = end;
    }
    translation.sentences.push_back({{0, text.size()}, {0, text.size()}});
    return translation;
}

inline std::string render_identity(const html::HtmlDocument& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks())
        projections.push_back(markup::project(block, identity_translation(block)));
    return document.render(projections);
}

}  // namespace nllb::testing
