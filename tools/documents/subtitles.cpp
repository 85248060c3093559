/*
 * Takes a SubRip or WebVTT file apart into translatable blocks and puts it back together around
 * their translations. The constructor walks the file block by block, keeping the bytes outside cue
 * texts in between_ and passing each cue's text to read_cue, which turns tags into elements and
 * line breaks and other markup into atoms. add_cue then joins a cue to the block before it while
 * that block's sentence is still open. render goes the other way: it alternates the entries of
 * between_ with texts from write_cue, sharing a joined block's translation over its cues. This
 * rests on between_ holding one entry in front of each cue with text, in file order, and one more
 * for the tail.
 */
#include "documents/subtitles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "markup/text_scan.h"

namespace nllb::documents {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A carriage return counts as blank, so the empty lines of a file with CRLF line ends still
// separate blocks.
bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// False for empty text, which is what refuses an empty clock field. The characters are taken as
// unsigned because std::isdigit is undefined for negative values, which bytes above 0x7F can be.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// SRT: H+:MM:SS,mmm (a dot taken too); VTT: (H+:)?MM:SS.mmm.
bool is_timestamp(std::string_view text, Subtitles::Kind kind) {
    // The shortest form taken is 00:01.000, nine characters; this also keeps the two offsets
    // counted from the end within the text.
    if (text.size() < 9) return false;
    const std::string_view fraction = text.substr(text.size() - 3);
    const char separator = text[text.size() - 4];
    if (!all_digits(fraction)) return false;
    if (separator != '.' && !(kind == Subtitles::Kind::srt && separator == ',')) return false;
    std::string_view clock = text.substr(0, text.size() - 4);
    std::array<std::string_view, 3> parts{};
    std::size_t count = 0;
    // Fields are split off from the right, so seconds are parts[0], minutes parts[1] and hours, if
    // there are any, parts[2]: the clock 01:02:03 gives 03, 02, 01. That way the optional hours of
    // VTT do not shift the other two.
    while (count < 3) {
        const std::size_t colon = clock.rfind(':');
        parts[count++] = colon == std::string_view::npos ? clock : clock.substr(colon + 1);
        if (colon == std::string_view::npos) {
            clock = {};
            break;
        }
        clock = clock.substr(0, colon);
    }
    if (!clock.empty()) return false;  // more than three fields
    if (count < (kind == Subtitles::Kind::srt ? 3u : 2u)) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const bool hours = i == 2;
        // Minutes and seconds are exactly two digits and at most 59; hours may have any number of
        // digits.
        if (!all_digits(parts[i]) || (!hours && parts[i].size() != 2) || (!hours && parts[i][0] > '5')) return false;
    }
    return true;
}

// "start --> end [settings]"
bool is_timing(std::string_view line, Subtitles::Kind kind) {
    const std::size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return false;
    const std::string_view start = trim(line.substr(0, arrow));
    std::string_view rest = trim(line.substr(arrow + 3));
    const std::size_t space = rest.find_first_of(" \t");
    // With no settings after the end time, space is npos and substr takes all of rest.
    const std::string_view end = rest.substr(0, space);
    return is_timestamp(start, kind) && is_timestamp(end, kind);
}

// The word must end there, so a cue identifier such as NOTEBOOK is not taken for a NOTE block. The
// newline matters for the WEBVTT check, which passes the whole rest of the file and not one line.
bool starts_word(std::string_view line, std::string_view word) {
    return line.starts_with(word) &&
           (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t' ||
            line[word.size()] == '\r' || line[word.size()] == '\n');
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Expects a lower case name. Tags outside this list are not styles: read_cue keeps them as atoms,
// written back as they came.
bool is_style_tag(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kStyles = {"i", "b", "u", "s", "font", "c", "v", "lang"};
    return std::find(kStyles.begin(), kStyles.end(), name) != kStyles.end();
}

// VTT's character references; anything else after '&' is text.
std::size_t decode_reference(std::string_view text, std::size_t at, std::string& out) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kReferences = {
        {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\u00A0"}, {"&lrm;", "\u200E"}, {"&rlm;", "\u200F"}}};
    for (const auto& [name, value] : kReferences)
        if (text.substr(at).starts_with(name)) {
            out += value;
            return name.size();
        }
    // Only the ampersand is consumed, so the rest of an unlisted reference such as &copy; is read
    // on as ordinary text.
    out += '&';
    return 1;
}

}  // namespace

// Throws SubtitleError, with the line number, for a VTT file without its signature or a block with
// no valid timing where one belongs. Only cue texts are interpreted; everything else is carried
// over byte for byte.
Subtitles::Subtitles(Kind kind, std::string_view bytes) : kind_(kind) {
    const std::string_view what = kind == Kind::srt ? "SubRip (.srt)" : "WebVTT (.vtt)";
    // The byte order mark is skipped for parsing only: copied starts at 0, so the mark goes into
    // the first entry of between_ and is written back.
    std::size_t position = bytes.starts_with(kBom) ? kBom.size() : 0;
    if (kind == Kind::vtt && !starts_word(bytes.substr(position), "WEBVTT"))
        throw SubtitleError("line 1: a WebVTT file starts with WEBVTT");

    std::size_t copied = 0;  // bytes before this are in between_ or a cue
    std::size_t line_number = 0;
    bool first_block = true;
    std::vector<std::pair<std::string_view, std::size_t>> lines;  // a block's lines and their offsets
    while (position < bytes.size()) {
        // Gathers one block: lines up to a blank line or the end.
        lines.clear();
        std::size_t first_line = 0;
        while (position < bytes.size()) {
            const std::size_t newline = bytes.find('\n', position);
            const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
            const std::string_view line = bytes.substr(position, end - position);
            ++line_number;
            const std::size_t offset = position;
            position = newline == std::string_view::npos ? bytes.size() : newline + 1;
            if (is_blank(line)) {
                // Blank lines in front of a block are passed over but still counted, so that line
                // numbers in errors stay right.
                if (lines.empty()) continue;
                break;
            }
            if (lines.empty()) first_line = line_number;
            lines.emplace_back(line, offset);
        }
        // Only blank lines were left; they go out with the tail.
        if (lines.empty()) break;
        const bool header = kind == Kind::vtt && first_block;
        first_block = false;
        // Skipped blocks leave copied where it is, so their bytes become part of the next entry of
        // between_ and come back unchanged.
        if (header || (kind == Kind::vtt && (starts_word(lines[0].first, "NOTE") ||
                                             starts_word(lines[0].first, "STYLE") ||
                                             starts_word(lines[0].first, "REGION"))))
            continue;
        std::size_t timing = 0;
        if (kind == Kind::srt ? all_digits(trim(lines[0].first)) : lines[0].first.find("-->") == std::string_view::npos)
            timing = 1;
        const std::size_t timing_line = first_line + timing;
        // The size check comes first: a block that is only a number or an identifier has no
        // lines[1].
        if (timing >= lines.size() || !is_timing(lines[timing].first, kind))
            throw SubtitleError("line " + std::to_string(timing_line) + ": not a " + std::string(what) +
                                " cue timing (" +
                                (kind == Kind::srt ? "00:00:01,000 --> 00:00:02,500" : "00:01.000 --> 00:02.500") +
                                ")");
        if (timing + 1 >= lines.size()) continue;  // a cue with no text
        const std::size_t text_begin = lines[timing + 1].second;
        std::string_view last = lines.back().first;
        if (last.ends_with('\r')) last.remove_suffix(1);
        // The last line's own line end is left out of the cue and starts the next entry of
        // between_, so the translation never has to supply it.
        const std::size_t text_end = lines.back().second + last.size();
        // Must come before read_cue, which takes the index of this entry as the cue's number.
        between_.emplace_back(bytes.substr(copied, text_begin - copied));
        read_cue(bytes.substr(text_begin, text_end - text_begin));
        copied = text_end;
    }
    // The tail, pushed even when empty: render always ends with between_.back(). With no cue text
    // in the file, this entry is the whole file.
    between_.emplace_back(bytes.substr(copied));
}

// Builds the block and its BlockCues side by side: an element's index is also its tag's index in
// cue.tags, and an atom's id its index in cue.atoms. write_cue looks both up that way.
void Subtitles::read_cue(std::string_view text) {
    markup::Block block;
    BlockCues cue;
    std::vector<std::size_t> open;          // element indices, outermost first
    std::vector<std::string> open_names;    // their tag names, lower case
    std::string run;
    std::size_t plain_size = 0;
    // Text gathered so far becomes a run under the elements open now, so this has to be called
    // before open changes. The clear is needed because a moved-from string has no guaranteed
    // content.
    auto flush = [&] {
        if (run.empty()) return;
        plain_size += run.size();
        block.runs.push_back({std::move(run), open, false});
        run.clear();
    };
    auto add_atom = [&](std::string atom_text, bool is_break) {
        // The offset counts the text not yet flushed too, as an atom does not end the run.
        block.atoms.push_back({plain_size + run.size(), cue.atoms.size(), open});
        cue.atoms.push_back({std::move(atom_text), is_break});
    };
    // The next '>' and "}" at or after a position, found once per position
    // passed, so that a line of unclosed '<' stays linear.
    std::size_t next_angle = 0, next_brace = 0;
    bool angle_known = false, brace_known = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // A line break is an atom followed by a space in the text, so the words on both sides stay
        // apart for the translator: "Hello" and "world" on two lines read "Hello world", with the
        // atom at offset 5. The atom keeps the original line end, one byte or two.
        if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            const std::size_t size = c == '\r' ? 2 : 1;
            add_atom(std::string(text.substr(i, size)), true);
            run += ' ';
            i += size;
            continue;
        }
        if (c == '<') {
            if (!angle_known || next_angle < i) {
                next_angle = text.find_first_of(">\n", i);
                angle_known = true;
            }
            if (next_angle != std::string_view::npos && text[next_angle] == '>') {
                const std::string_view tag = text.substr(i, next_angle + 1 - i);
                const bool closing = tag.size() > 1 && tag[1] == '/';
                const std::string_view inner = tag.substr(closing ? 2 : 1, tag.size() - (closing ? 3 : 2));
                // The name ends at a space, tab or dot, so <c.yellow> has the name c and is closed
                // by </c>; the opening tag is kept whole.
                const std::string_view written = inner.substr(0, inner.find_first_of(" \t."));
                const std::string name = lower(written);
                i = next_angle + 1;
                if (is_style_tag(name) && !closing) {
                    flush();
                    open.push_back(cue.tags.size());
                    open_names.push_back(name);
                    cue.tags.push_back({std::string(tag), "</" + std::string(written) + ">"});
                    block.elements.push_back({name == "v"});
                    continue;
                }
                if (is_style_tag(name)) {
                    // Searches from the innermost open tag outwards and closes the match with
                    // everything inside it. With i, b, i open, </b> gives keep = 1 and leaves only
                    // the outer i open. A closing tag that matches nothing falls through and
                    // becomes an atom.
                    const auto found = std::find(open_names.rbegin(), open_names.rend(), name);
                    if (found != open_names.rend()) {
                        flush();
                        const auto keep = static_cast<std::size_t>(open_names.rend() - found) - 1;
                        open.resize(keep);
                        open_names.resize(keep);
                        continue;
                    }
                }
                add_atom(std::string(tag), false);
                continue;
            }
        }
        // A group such as {\an8} is an atom in SRT. Without its closing brace on the same line,
        // the opening brace is plain text.
        if (c == '{' && kind_ == Kind::srt && i + 1 < text.size() && text[i + 1] == '\\') {
            if (!brace_known || next_brace < i) {
                next_brace = text.find_first_of("}\n", i);
                brace_known = true;
            }
            if (next_brace != std::string_view::npos && text[next_brace] == '}') {
                add_atom(std::string(text.substr(i, next_brace + 1 - i)), false);
                i = next_brace + 1;
                continue;
            }
        }
        if (c == '&' && kind_ == Kind::vtt) {
            i += decode_reference(text, i, run);
            continue;
        }
        const markup::DecodedChar decoded = markup::decode_char(text, i);
        // A replacement character really present in the text takes three bytes, so a size of 1
        // means a byte that is not valid UTF-8. It is replaced, and the run grows by three bytes
        // where the source had one.
        if (decoded.code == 0xFFFD && decoded.size == 1)
            run += "\xEF\xBF\xBD";
        else
            run.append(text.substr(i, decoded.size));
        i += decoded.size;
    }
    flush();
    cue.first_cue = between_.size() - 1;
    cue.layout.text_sizes.push_back(plain_size);
    cue.layout.atom_cues.assign(cue.atoms.size(), 0);
    for (const AtomText& atom : cue.atoms) cue.layout.breaks.push_back(atom.is_break);
    add_cue(std::move(block), std::move(cue));
}

// Joins the cue to the last block if that block's sentence is open, this cue has visible text and
// both limits allow it; otherwise it starts a block. A cue without visible text never counts as
// open, so nothing is joined across it.
void Subtitles::add_cue(markup::Block block, BlockCues cue) {
    const std::string text = markup::plain_text(block);
    const bool has_text = markup::has_visible_text(text);
    const bool sentence_open = has_text && !ends_sentence(text);
    if (!blocks_.empty() && block_cues_.back().sentence_open && has_text) {
        markup::Block& joined = blocks_.back();
        BlockCues& cues = block_cues_.back();
        // Where the new cue's text starts: each earlier text plus one space. Sizes 10 and 5 give
        // 17, with the boundary atom and the space at 16.
        std::size_t joined_size = 0;
        for (const std::size_t size : cues.layout.text_sizes) joined_size += size + 1;
        if (cues.layout.text_sizes.size() < kMaxCuesPerBlock && joined_size + text.size() <= kMaxBlockBytes) {
            // The cues' texts read as one, a space apart, with an atom
            // where one ends: where it goes in the translation is where
            // the next cue starts.
            joined.atoms.push_back({joined_size - 1, cues.atoms.size(), {}});
            // An empty entry standing for the boundary, so that atom ids, atom_cues and breaks
            // keep sharing one index.
            cues.atoms.push_back({});
            cues.layout.atom_cues.push_back(CueLayout::kBoundary);
            cues.layout.breaks.push_back(false);
            joined.runs.push_back({" ", {}, false});
            const std::size_t element_base = joined.elements.size();
            const std::size_t cue_index = cues.layout.text_sizes.size();
            for (markup::Run& run : block.runs) {
                // Style indices move past the elements already in the joined block; the tags are
                // appended in the same order below, so each element still finds its own.
                for (std::size_t& element : run.style) element += element_base;
                joined.runs.push_back(std::move(run));
            }
            for (markup::Atom& atom : block.atoms) {
                atom.offset += joined_size;
                // Has to run after the boundary entry is added and before this cue's atoms are:
                // with two atoms there already, the boundary is 2 and the cue's atom 0 becomes 3.
                atom.id += cues.atoms.size();
                for (std::size_t& element : atom.style) element += element_base;
                joined.atoms.push_back(std::move(atom));
            }
            joined.elements.insert(joined.elements.end(), block.elements.begin(), block.elements.end());
            for (Tag& tag : cue.tags) cues.tags.push_back(std::move(tag));
            for (AtomText& atom : cue.atoms) {
                cues.layout.atom_cues.push_back(cue_index);
                cues.layout.breaks.push_back(atom.is_break);
                cues.atoms.push_back(std::move(atom));
            }
            cues.layout.text_sizes.push_back(text.size());
            cues.sentence_open = sentence_open;
            return;
        }
    }
    cue.sentence_open = sentence_open;
    blocks_.push_back(std::move(block));
    block_cues_.push_back(std::move(cue));
}

// A joined block covers consecutive cues, so the first one and a count are enough. Throws
// std::out_of_range for a block that does not exist.
Subtitles::CueRange Subtitles::cues_of(std::size_t block) const {
    const BlockCues& cues = block_cues_.at(block);
    return {cues.first_cue, cues.layout.text_sizes.size()};
}

// Needs a projection for each block, in block order; at() throws when there are too few.
std::string Subtitles::render(const std::vector<markup::Projection>& projections) const {
    std::string out;
    for (std::size_t b = 0; b < block_cues_.size(); ++b) {
        const BlockCues& cues = block_cues_[b];
        const markup::Projection& projection = projections.at(b);
        if (cues.layout.text_sizes.size() == 1) {
            out += between_[cues.first_cue];
            write_cue(out, cues, projection.pieces);
            continue;
        }
        const auto shares = share_over_cues(projection, cues.layout);
        for (std::size_t c = 0; c < shares.size(); ++c) {
            // Relies on one share per cue, in order: the entry written here holds the timing of
            // the cue whose text follows.
            out += between_[cues.first_cue + c];
            write_cue(out, cues, shares[c]);
        }
    }
    out += between_.back();
    return out;
}

void Subtitles::write_cue(std::string& out, const BlockCues& cue, const std::vector<markup::Piece>& pieces) const {
    // Limits the trimming at the end to this cue's own text, so that a cue left empty does not
    // lose the line end after its timing.
    const std::size_t cue_start = out.size();
    std::vector<std::size_t> open;
    // Spaces that ended the last text piece: written outside the elements
    // that close after it and the ones that open before the next, so that
    // a styled word does not carry the space after it.
    std::size_t spaces = 0;
    // Moves from the open elements to the wanted ones, keeping their common outer part open.
    // Pending spaces go between the closing and the opening tags: "Hello " in italics and then a
    // plain "world" give <i>Hello</i> world.
    auto set_style = [&](const std::vector<std::size_t>& style) {
        std::size_t common = 0;
        while (common < open.size() && common < style.size() && open[common] == style[common]) ++common;
        while (open.size() > common) {
            out += cue.tags.at(open.back()).close;
            open.pop_back();
        }
        out.append(std::exchange(spaces, 0), ' ');
        for (std::size_t k = common; k < style.size(); ++k) {
            out += cue.tags.at(style[k]).open;
            open.push_back(style[k]);
        }
    };
    bool line_start = true;
    for (const markup::Piece& piece : pieces) {
        if (piece.is_atom) {
            const AtomText& atom = cue.atoms.at(piece.atom);
            if (atom.is_break) {
                // Spaces at the end of a line are dropped.
                spaces = 0;
                if (line_start) continue;  // an empty line would end the cue
            }
            set_style(piece.style);
            out += atom.text;
            line_start = atom.is_break;
            continue;
        }
        std::string text;
        for (const char ch : piece.text) {
            // A line break inside translated text becomes a space; only break atoms start a new
            // line, so the text cannot make a blank line that ends the cue.
            if (ch == '\r' || ch == '\n' || ch == '\t') {
                text += ' ';
            } else if (kind_ == Kind::vtt && (ch == '&' || ch == '<' || ch == '>')) {
                text += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : "&gt;";
            } else {
                text += ch;
            }
        }
        // Also drops the space read_cue put after each line break. For a text of spaces only,
        // find_first_not_of gives npos and all of it goes.
        if (line_start) text.erase(0, text.find_first_not_of(' '));
        const std::size_t kept = text.find_last_not_of(' ') + 1;  // 0 when all spaces
        if (kept == 0) {
            if (!line_start) spaces += text.size();
            continue;
        }
        set_style(piece.style);
        out.append(text, 0, kept);
        spaces = text.size() - kept;
        line_start = false;
    }
    // Cleared first, so that closing the last elements does not write trailing spaces.
    spaces = 0;
    set_style({});
    while (out.size() > cue_start && (out.back() == ' ' || out.back() == '\n' || out.back() == '\r')) out.pop_back();
}

}  // namespace nllb::documents
