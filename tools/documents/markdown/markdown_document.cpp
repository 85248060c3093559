/*
 * Reads Markdown with md4c, notes which source ranges hold translatable text, and renders by
 * copying the source with those ranges swapped for translations. The constructor runs md4c over
 * source_; Reading's callbacks gather inline events, and finish_block hands them to add_inlines or
 * add_html at block boundaries. Those two append to blocks_ and replacements_, and the latter is
 * sorted once parsing ends, as write_source relies on its order. In render, write_source and
 * write_replacement call each other, so that a range inside another, such as an image's alt text
 * in a paragraph, is translated too. Projections are matched to blocks_ by index.
 */
#include "documents/markdown/markdown_document.h"

#include <md4c.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "documents/formats.h"
#include "documents/markdown/markdown_writing.h"
#include "markup/text_scan.h"

namespace nllb::documents {
namespace {

using markdown::InlineEvent;

constexpr std::string_view bom = "\xEF\xBB\xBF";
// GitHub's extensions that md4c has (its autolinks without brackets aside:
// their text is the link, which a translation must not change).
constexpr unsigned dialect = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;

}  // namespace

// For "---\ntitle: x\n---\n# Hi" the lines start at 0, 4 and 13, and the result is 17, where the
// heading begins.
std::size_t markdown_start(std::string_view bytes) {
    const std::size_t start = bytes.starts_with(bom) ? bom.size() : 0;
    // Returns the line at a position without its line ending and trailing spaces, and sets next to
    // the start of the following line or to the end of bytes, so the loop below moves forward on
    // each pass.
    auto line_at = [&](std::size_t at, std::size_t& next) {
        const std::size_t newline = bytes.find('\n', at);
        next = newline == std::string_view::npos ? bytes.size() : newline + 1;
        std::string_view line = bytes.substr(at, next - at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        return line;
    };
    std::size_t next = 0;
    if (line_at(start, next) != "---" || next >= bytes.size()) return start;
    for (std::size_t at = next; at < bytes.size(); at = next) {
        const std::string_view line = line_at(at, next);
        if (line == "---" || line == "...") return next;
    }
    // Without a closing line the opening "---" is ordinary Markdown, so only the byte order mark
    // is passed over.
    return start;
}

namespace {

// The block types md4c reads in a text, in order, nesting shown: what an
// HTML block's rendering must not change (the HTML writer closes elements,
// which can end a block that only an opening tag alone on its line began).
std::string block_outline(std::string_view text) {
    // One letter for a block's start and ')' for its end: a lone HTML block gives "ai))", one
    // followed by a paragraph "ai)j))".
    struct Outline {
        std::string types;
        static int enter(MD_BLOCKTYPE type, void*, void* data) {
            static_cast<Outline*>(data)->types += static_cast<char>('a' + type);
            return 0;
        }
        static int leave(MD_BLOCKTYPE, void*, void* data) {
            static_cast<Outline*>(data)->types += ')';
            return 0;
        }
        // Spans and text do not count towards the outline, but md4c calls these callbacks without
        // testing them for null.
        static int span(MD_SPANTYPE, void*, void*) { return 0; }
        static int text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }
    } outline;
    MD_PARSER parser{};
    // The same flags as the constructor's parse, or the outline would describe another reading of
    // the text.
    parser.flags = dialect;
    parser.enter_block = &Outline::enter;
    parser.leave_block = &Outline::leave;
    parser.enter_span = &Outline::span;
    parser.leave_span = &Outline::span;
    parser.text = &Outline::text;
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &outline);
    return outline.types;
}

markdown::SpanKind span_kind(MD_SPANTYPE type) {
    switch (type) {
    case MD_SPAN_EM: return markdown::SpanKind::emphasis;
    case MD_SPAN_STRONG: return markdown::SpanKind::strong;
    case MD_SPAN_DEL: return markdown::SpanKind::strikethrough;
    case MD_SPAN_A: return markdown::SpanKind::link;
    case MD_SPAN_IMG: return markdown::SpanKind::image;
    case MD_SPAN_CODE: return markdown::SpanKind::code;
    default: return markdown::SpanKind::other;
    }
}

// Line breaks do not come through here: Reading::text turns them into break events first.
markdown::TextKind text_kind(MD_TEXTTYPE type) {
    switch (type) {
    case MD_TEXT_NORMAL: return markdown::TextKind::normal;
    case MD_TEXT_ENTITY: return markdown::TextKind::entity;
    case MD_TEXT_CODE: return markdown::TextKind::code;
    case MD_TEXT_HTML: return markdown::TextKind::html;
    case MD_TEXT_NULLCHAR: return markdown::TextKind::null_char;
    default: return markdown::TextKind::other;
    }
}

}  // namespace

// What md4c reports, gathered block by block.
struct MarkdownDocument::Reading {
    MarkdownDocument& document;
    std::string_view source;
    std::vector<MD_BLOCKTYPE> blocks;  // open, outermost first
    std::size_t span_depth = 0;
    std::vector<InlineEvent> events;   // of the open text block
    bool html = false;                 // those events are an HTML block's
    std::string error;

    // md4c passes pointers into the buffer it was given or into memory of its own; only the former
    // can be turned into an offset.
    bool in_source(const MD_CHAR* text, MD_SIZE size) const {
        return text >= source.data() && text + size <= source.data() + source.size();
    }
    std::size_t offset(const MD_CHAR* text) const { return static_cast<std::size_t>(text - source.data()); }
    // An attribute with an escape or an entity in it is built in md4c's own memory, so it has no
    // place in the source and comes back as a default one.
    markdown::SourceAttribute attribute(const MD_ATTRIBUTE& value) const {
        if (value.size == 0 || !in_source(value.text, value.size)) return {};
        return {true, offset(value.text), offset(value.text) + value.size};
    }

    // Runs when a block opens as well as when one closes: in "- a\n  - b" the "a" belongs to the
    // outer item and must be handed over before the inner list's "b" arrives.
    void finish_block() {
        if (events.empty()) return;
        if (html) {
            // Its lines, if nothing but line endings lies between them (an
            // HTML block in a list or a quote has prefixes there: it stays).
            // md4c writes the line endings and the indentation that belongs
            // to the HTML from its own memory: they must be all there is.
            std::size_t begin = 0, end = 0, written = 0;
            bool found = false, plain = true;
            // In "<p>\nHi" the gap between the pieces is one byte and md4c wrote one "\n", so they
            // match. In "> <p>\n> Hi" the gap is "\n> ", three bytes against one, and the block is
            // left alone.
            for (const InlineEvent& event : events) {
                if (!event.in_source) {
                    written += event.end - event.begin;
                    continue;
                }
                if (found) {
                    std::string_view between = source.substr(end, event.begin - end);
                    // md4c leaves out the spaces that end a line.
                    while (!between.empty() && (between.front() == ' ' || between.front() == '\t'))
                        between.remove_prefix(1);
                    // md4c writes "\n" even where the source has "\r\n", hence the one byte more
                    // that is allowed.
                    plain = plain && (between.size() == written ||
                                      (between.size() == written + 1 && between.starts_with("\r\n")));
                } else {
                    begin = event.begin;
                }
                found = true;
                end = event.end;
                // The count starts again for each gap. What md4c writes before the first piece or
                // after the last lies outside the range.
                written = 0;
            }
            if (found && plain) document.add_html(begin, end);
        } else {
            document.add_inlines(markdown::read_inlines(source, events));
        }
        events.clear();
    }

    // The document itself is a block here and takes one of the levels. A nonzero return makes md4c
    // stop, and the constructor then throws the stored error.
    static int enter_block(MD_BLOCKTYPE type, void*, void* data) {
        auto& reading = *static_cast<Reading*>(data);
        reading.finish_block();
        reading.blocks.push_back(type);
        if (reading.blocks.size() > max_markdown_depth) {
            reading.error = "the Markdown nests its blocks (quotes, lists) deeper than " +
                            std::to_string(max_markdown_depth) + " levels";
            return 1;
        }
        return 0;
    }
    static int leave_block(MD_BLOCKTYPE, void*, void* data) {
        auto& reading = *static_cast<Reading*>(data);
        reading.finish_block();
        if (!reading.blocks.empty()) reading.blocks.pop_back();
        return 0;
    }
    static int enter_span(MD_SPANTYPE type, void* detail, void* data) {
        auto& reading = *static_cast<Reading*>(data);
        if (++reading.span_depth > markup::kMaxStyleDepth) {
            reading.error = "the Markdown nests its emphasis and links deeper than " +
                            std::to_string(markup::kMaxStyleDepth) + " levels";
            return 1;
        }
        InlineEvent event;
        event.kind = InlineEvent::Kind::enter;
        event.span = span_kind(type);
        if (type == MD_SPAN_A) {
            const auto* link = static_cast<const MD_SPAN_A_DETAIL*>(detail);
            event.destination = reading.attribute(link->href);
            event.title = reading.attribute(link->title);
        } else if (type == MD_SPAN_IMG) {
            const auto* image = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
            event.destination = reading.attribute(image->src);
            event.title = reading.attribute(image->title);
        }
        // A block can begin with a span, before any text has set the flag; one left over from an
        // earlier HTML block would send these events to add_html.
        reading.html = false;
        reading.events.push_back(event);
        return 0;
    }
    static int leave_span(MD_SPANTYPE type, void*, void* data) {
        auto& reading = *static_cast<Reading*>(data);
        --reading.span_depth;
        InlineEvent event;
        event.kind = InlineEvent::Kind::leave;
        event.span = span_kind(type);
        reading.events.push_back(event);
        return 0;
    }
    static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) {
        auto& reading = *static_cast<Reading*>(data);
        const MD_BLOCKTYPE block = reading.blocks.empty() ? MD_BLOCK_DOC : reading.blocks.back();
        // With no events recorded, finish_block has nothing to replace and the code stays as it is
        // in the source.
        if (block == MD_BLOCK_CODE) return 0;
        reading.html = block == MD_BLOCK_HTML;
        InlineEvent event;
        if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR) {
            event.kind = type == MD_TEXT_BR ? InlineEvent::Kind::hard_break : InlineEvent::Kind::soft_break;
        } else {
            event.text = text_kind(type);
            // md4c starts a heading's text at a tab after its "#"s, which is
            // no part of it: written from the text's place, the translation
            // would follow the "#"s with no space, as a paragraph.
            if (block == MD_BLOCK_H && reading.events.empty() && type == MD_TEXT_NORMAL) {
                // For "#\tTitle" this moves the start from 1 to 2, so the tab stays in the source
                // ahead of the translation.
                while (size > 0 && (*text == ' ' || *text == '\t')) {
                    ++text;
                    --size;
                }
                if (size == 0) return 0;
            }
            // Empty text is not counted as in the source, so it cannot set a block's begin or end.
            event.in_source = size > 0 && reading.in_source(text, size);
            if (event.in_source) {
                event.begin = reading.offset(text);
                event.end = event.begin + size;
            } else {
                event.end = size;  // only its size counts
            }
        }
        reading.events.push_back(event);
        return 0;
    }
};

MarkdownDocument::~MarkdownDocument() = default;

MarkdownDocument::MarkdownDocument(std::string_view bytes) : source_(bytes) {
    // The limit is 64 << 20 bytes; shifted back by 20 it reads as 64 in the message.
    if (bytes.size() > max_markdown_bytes)
        throw FormatError("the Markdown file is larger than " + std::to_string(max_markdown_bytes >> 20) + " MiB");
    if (bytes.find('\0') != std::string_view::npos)
        throw FormatError("the Markdown file holds NUL bytes: its content is binary, not text");
    const std::size_t start = markdown_start(source_);
    Reading reading{*this, source_, {}, 0, {}, false, {}};
    // Zeroed because md4c refuses a parser whose abi_version is not 0.
    MD_PARSER parser{};
    parser.flags = dialect;
    parser.enter_block = &Reading::enter_block;
    parser.leave_block = &Reading::leave_block;
    parser.enter_span = &Reading::enter_span;
    parser.leave_span = &Reading::leave_span;
    parser.text = &Reading::text;
    // md4c gets a pointer into source_ past the front matter, while Reading subtracts the start of
    // source_, so offsets count from the start of the file.
    const int status = md_parse(source_.data() + start, static_cast<MD_SIZE>(source_.size() - start), &parser,
                                &reading);
    // Tested before status: a callback that stops md4c makes status nonzero too, and the general
    // message would hide the precise one.
    if (!reading.error.empty()) throw FormatError(reading.error);
    if (status != 0) throw FormatError("the Markdown file cannot be read (md4c stopped with " +
                                       std::to_string(status) + ")");
    reading.finish_block();
    // write_source searches by begin and needs an outer range before those inside it. Sorting is
    // harmless to index, which points into texts_, alts_ or html_ and not into this list.
    std::sort(replacements_.begin(), replacements_.end(), [](const Replacement& a, const Replacement& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
}

void MarkdownDocument::add_inlines(markdown::InlineText inlines) {
    // Neither the text nor its alt texts become blocks then, so the whole range is written back
    // from the source.
    if (!inlines.readable) return;
    bool words = false;
    for (const markup::Run& run : inlines.block.runs) words = words || markup::has_visible_text(run.text);
    // Taken out before inlines is moved into texts_ below. They are kept even when the text has no
    // words, as for a paragraph that is only an image.
    std::vector<markdown::AltText> alts = std::move(inlines.alts);
    if (words) {
        replacements_.push_back({Replacement::Kind::text, inlines.begin, inlines.end, texts_.size()});
        blocks_.push_back(inlines.block);
        // The block has just been added, so its index is one less than the size; the alt texts
        // below note theirs before adding and use the size itself.
        texts_.push_back({blocks_.size() - 1, std::move(inlines)});
    }
    for (markdown::AltText& alt : alts) {
        replacements_.push_back({Replacement::Kind::alt, alt.begin, alt.end, alts_.size()});
        alts_.push_back({blocks_.size()});
        blocks_.push_back(std::move(alt.block));
    }
}

void MarkdownDocument::add_html(std::size_t begin, std::size_t end) {
    std::unique_ptr<html::HtmlDocument> document;
    try {
        document = std::make_unique<html::HtmlDocument>(std::string_view(source_).substr(begin, end - begin));
    } catch (const html::HtmlError&) {
        return;  // written back as it came
    }
    // With nothing to translate, no replacement is noted and rendering copies the source.
    if (document->blocks().empty()) return;
    replacements_.push_back({Replacement::Kind::html, begin, end, html_.size()});
    // first_block is the size before the HTML's blocks are added; they then follow it without a
    // gap, which write_replacement relies on to cut out their projections.
    html_.push_back({blocks_.size(), std::move(document), block_outline(std::string_view(source_).substr(begin, end - begin))});
    const auto& blocks = html_.back().document->blocks();
    blocks_.insert(blocks_.end(), blocks.begin(), blocks.end());
}

// With a paragraph at 0 to 20 and an alt text at 5 to 8, a pass over the file writes the paragraph
// and moves position to 20, so the alt text is passed over; it is written when the paragraph asks
// for its own source bytes. skip is compared by address and must point into replacements_.
void MarkdownDocument::write_source(std::size_t begin, std::size_t end,
                                    const std::vector<markup::Projection>& projections, std::string& out,
                                    const Replacement* skip) const {
    auto next = std::lower_bound(replacements_.begin(), replacements_.end(), begin,
                                 [](const Replacement& r, std::size_t at) { return r.begin < at; });
    std::size_t position = begin;
    for (; next != replacements_.end() && next->begin < end; ++next) {
        // One inside another already written, or one around this range.
        if (next->begin < position || next->end > end || &*next == skip) continue;
        out.append(source_, position, next->begin - position);
        write_replacement(*next, projections, out);
        position = next->end;
    }
    out.append(source_, position, end - position);
}

void MarkdownDocument::write_replacement(const Replacement& replacement,
                                         const std::vector<markup::Projection>& projections,
                                         std::string& out) const {
    switch (replacement.kind) {
    case Replacement::Kind::text: {
        const Text& text = texts_[replacement.index];
        // The callback lets write_inlines copy pieces of source through write_source, which puts
        // translated alt texts in place on the way.
        const std::optional<std::string> written = markdown::write_inlines(
            text.inlines, projections[text.block],
            [&](std::size_t begin, std::size_t end, std::string& into) { write_source(begin, end, projections, into); });
        if (written) out += *written;
        else write_source(replacement.begin, replacement.end, projections, out, &replacement);
        return;
    }
    case Replacement::Kind::alt: {
        const std::optional<std::string> written = markdown::write_plain(projections[alts_[replacement.index].block]);
        out += written ? *written : source_.substr(replacement.begin, replacement.end - replacement.begin);
        return;
    }
    case Replacement::Kind::html: {
        const Html& html = html_[replacement.index];
        const std::size_t count = html.document->blocks().size();
        // The HTML document knows only its own blocks: with first_block 5 and two blocks it gets
        // projections 5 and 6, renumbered from 0.
        const std::vector<markup::Projection> own(projections.begin() + static_cast<std::ptrdiff_t>(html.first_block),
                                                  projections.begin() +
                                                      static_cast<std::ptrdiff_t>(html.first_block + count));
        const std::string written = html.document->render(own);
        // If the outline changed, the whole HTML block is written from the source, although its
        // blocks were translated.
        if (block_outline(written) == html.outline) out += written;
        else out.append(source_, replacement.begin, replacement.end - replacement.begin);
        return;
    }
    }
}

std::string MarkdownDocument::render(const std::vector<markup::Projection>& projections) const {
    // The indexing further down is unchecked, so a list of another length has to be refused here.
    if (projections.size() != blocks_.size())
        throw std::invalid_argument("a Markdown document is rendered from one projection per block");
    std::string out;
    // A quarter more than the source leaves room for longer translations; the string still grows
    // if that is too little.
    out.reserve(source_.size() + source_.size() / 4);
    // Starts at 0, not at markdown_start: no replacement lies in the byte order mark or front
    // matter, so they are copied unchanged.
    write_source(0, source_.size(), projections, out);
    return out;
}

}  // namespace nllb::documents
