// Writes a Markdown text block's projected translation back as Markdown, on
// one line: the words escaped so that they read back as the same words, each
// style between its source delimiters, atoms as their source bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "documents/markdown/markdown_inlines.h"

namespace nllb::documents::markdown {

// Appends source bytes [begin, end) to out, with the translations they hold
// (an image's alt text) in place.
using SourceWriter = std::function<void(std::size_t begin, std::size_t end, std::string& out)>;

// Text that Markdown reads back as itself: every character that could start
// markup is escaped, and line breaks and tabs become spaces.
std::string escaped(std::string_view text);

// The block's replacement for source bytes [text.begin, text.end); nothing
// when the translation wrote no visible text, or put inline HTML first that
// was not first in the source (the source then stays). A hard line break is
// written only between words, never at either end.
std::optional<std::string> write_inlines(const InlineText& text, const markup::Projection& projection,
                                         const SourceWriter& write_source);

// An alt text's replacement: the projection's words, escaped; nothing when
// it has none.
std::optional<std::string> write_plain(const markup::Projection& projection);

}  // namespace nllb::documents::markdown
