#include "documents/markdown/markdown_writing.h"

#include <string_view>
#include <vector>

#include "markup/text_scan.h"

namespace nllb::documents::markdown {
namespace {

// What a line starting at byte `at` of the text would open: a list item, a setext
// underline, a thematic break. Its first character is escaped.
void escape_line_start(std::string& text, std::size_t at) {
    if (at >= text.size()) return;
    if (text[at] == '-' || text[at] == '+' || text[at] == '=') {
        text.insert(at, 1, '\\');
        return;
    }
    std::size_t digits = at;
    while (digits < text.size() && digits < at + 10 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits > at && digits < text.size() && (text[digits] == '.' || text[digits] == ')'))
        text.insert(digits, 1, '\\');
}

// An atom's source on one line: each line ending with the next line's
// indentation and quote markers as one space, which is what they are inside
// a code span, a tag or a link. Left on their lines, they would give the
// words joined before them a line of their own, which a following line could
// make a table header or a setext heading.
std::string on_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\n' && text[i] != '\r') {
            out += text[i++];
            continue;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '>')) ++i;
        out += ' ';
    }
    return out;
}

}  // namespace

std::string escaped(std::string_view text) {
    static constexpr std::string_view markup_characters = "\\`*_[]<>&|~#!";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            out += ' ';
            continue;
        }
        if (markup_characters.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::string> write_inlines(const InlineText& text, const markup::Projection& projection,
                                         const SourceWriter& write_source) {
    std::string out;
    std::vector<std::size_t> open;
    std::string spaces;              // after the last thing written, held until something follows
    const SourceAtom* line_break = nullptr;  // likewise a hard break
    bool written = false;
    bool words = false;
    bool space = false;  // one space at least before what comes next
    std::optional<std::size_t> first_atom;  // the source offset of an atom written first
    std::vector<std::size_t> line_starts{0};  // where the written lines start
    auto set_style = [&](const std::vector<std::size_t>& style) {
        std::size_t common = 0;
        while (common < open.size() && common < style.size() && open[common] == style[common]) ++common;
        while (open.size() > common) {
            if (open.back() < text.closes.size()) out += text.closes[open.back()];
            open.pop_back();
        }
        if (written && line_break) {
            write_source(line_break->begin, line_break->end, out);
            line_starts.push_back(out.size());
        }
        else if (written && (space || !spaces.empty())) out += ' ';  // Markdown shows one space for many
        line_break = nullptr;
        space = false;
        spaces.clear();
        for (std::size_t k = common; k < style.size(); ++k) {
            if (style[k] < text.opens.size()) out += text.opens[style[k]];
            open.push_back(style[k]);
        }
    };
    for (const markup::Piece& piece : projection.pieces) {
        if (piece.is_atom) {
            if (piece.atom >= text.atoms.size()) continue;
            const SourceAtom& atom = text.atoms[piece.atom];
            if (atom.is_break) {
                if (written) line_break = &atom;
                continue;
            }
            space = space || atom.space_before;
            if (!written) first_atom = atom.begin;
            set_style(piece.style);
            std::string source;
            write_source(atom.begin, atom.end, source);
            out += on_one_line(source);
            written = true;
            space = atom.space_after;
            continue;
        }
        const std::string piece_text = escaped(piece.text);
        const std::size_t first = piece_text.find_first_not_of(' ');
        if (first == std::string::npos) {
            spaces += piece_text;
            continue;
        }
        const std::size_t last = piece_text.find_last_not_of(' ') + 1;
        spaces.append(first, ' ');
        set_style(piece.style);
        out.append(piece_text, first, last - first);
        spaces.assign(piece_text.size() - last, ' ');
        written = true;
        words = true;
    }
    line_break = nullptr;
    spaces.clear();
    space = false;
    set_style({});
    if (!words) return std::nullopt;
    // Inline HTML moved to the start of a line could start an HTML block
    // (<p>, <!--, <script>): such a block stays as it came.
    if (out.starts_with('<') && first_atom != text.begin) return std::nullopt;
    for (std::size_t k = 1; k < line_starts.size(); ++k)
        if (line_starts[k] < out.size() && out[line_starts[k]] == '<') return std::nullopt;
    for (auto start = line_starts.rbegin(); start != line_starts.rend(); ++start) escape_line_start(out, *start);
    return out;
}

std::optional<std::string> write_plain(const markup::Projection& projection) {
    std::string text;
    for (const markup::Piece& piece : projection.pieces)
        if (!piece.is_atom) text += piece.text;
    std::string out = escaped(text);
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    out = out.substr(first, out.find_last_not_of(' ') + 1 - first);
    return out;
}

}  // namespace nllb::documents::markdown
