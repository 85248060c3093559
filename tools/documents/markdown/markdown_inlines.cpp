/*
 * Recovers where emphasis, links, images and code spans start and end in a Markdown source from
 * md4c's events and the bytes between the texts they locate, then builds styled runs and atoms
 * from that. A Reader works in three ordered passes: match_spans pairs the enter and leave events
 * and indexes the texts, resolve measures the delimiters in the gaps around the texts, and build
 * turns the measured events into runs, elements and atoms. The passes share vectors indexed by
 * event number. When the bytes of a gap disagree with the events, the block comes back with
 * readable false instead of a partial result.
 */
#include "documents/markdown/markdown_inlines.h"

#include <optional>
#include <utility>

#include "markup/text_scan.h"

namespace nllb::documents::markdown {
namespace {

// Stands for an event without a partner in partner_, and for a gap without a line break in
// resolve_middle.
constexpr std::size_t npos = static_cast<std::size_t>(-1);
// CommonMark caps a link label at 999 characters.
constexpr std::size_t max_label = 1000;

// CommonMark lets a backslash escape only these characters, so resolve uses this test to tell an
// escaping backslash from a literal one.
bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Line endings are left out so that trimming with this stops at a newline; skip_space accepts them
// as well.
bool is_line_space(char c) { return c == ' ' || c == '\t'; }

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const markup::DecodedChar decoded = markup::decode_char(text, i);
        // A real U+FFFD takes three bytes in UTF-8, so this code with size 1 means a byte that did
        // not decode, and only that byte is replaced.
        if (decoded.code == 0xFFFD && decoded.size == 1)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(i, decoded.size));
        i += decoded.size;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code) {
    // NUL, surrogates and values past the Unicode range have no valid encoding here; they become
    // U+FFFD, which then takes the three-byte branch.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // U+00E9 gives C3 A9: the top five bits go into the lead byte, the low six into the
        // continuation byte.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A character reference's text; nothing for a named one this reader does not
// know (it stays in the document as an atom, unchanged).
std::optional<std::string> decode_entity(std::string_view entity) {
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\u00A0"},
        {"&copy;", "\u00A9"}, {"&reg;", "\u00AE"}, {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"}, {"&hellip;", "\u2026"}};
    for (const auto& [name, value] : named)
        if (entity == name) return std::string(value);
    // The shortest numeric reference has four bytes, as in &#9; so the size test also makes
    // entity[2] safe to read. Named references missing from the table lack the &# and end here.
    if (entity.size() < 4 || !entity.starts_with("&#") || !entity.ends_with(';')) return std::nullopt;
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    // Cuts off the prefix and the semicolon: &#x41; has 6 bytes and leaves 2 from offset 3, &#65;
    // has 5 and leaves 2 from offset 2. Both decode to 65, the letter A.
    const std::string_view digits = entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3));
    // Eight hexadecimal digits reach at most FFFFFFFF, so the sum below cannot wrap in 32 bits.
    // Values too large for Unicode still pass and turn into U+FFFD in append_utf8.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    char32_t code = 0;
    for (const char c : digits) {
        const int value = c >= '0' && c <= '9'   ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                       : -1;
        if (value < 0) return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
    }
    std::string out;
    append_utf8(out, code);
    return out;
}

using Kind = InlineEvent::Kind;

// Works for a single read call, since match_spans appends to texts_ without clearing it. It holds
// a view and a reference, so the source and the events must outlive it.
class Reader {
public:
    Reader(std::string_view source, const std::vector<InlineEvent>& events)
        : source_(source), events_(events), n_(events.size()), partner_(n_, npos), open_(n_), close_(n_),
          middle_(n_), outside_(n_, false), backticks_(n_, 0), code_space_(n_, false), autolink_(n_, false) {}

    InlineText read() {
        InlineText result;
        // resolve needs the partners and text counts from match_spans, and build uses the measured
        // ranges without checking them again. A failure returns a fresh result because resolve may
        // already have set result.begin.
        if (!match_spans() || !resolve(result)) return {};
        build(result);
        if (!result.readable) return {};
        return result;
    }

private:
    bool is_text_in_source(std::size_t i) const {
        return events_[i].kind == Kind::text && events_[i].in_source;
    }
    // Compares the number of source texts before the leave event with the number before the enter
    // event; a difference means at least one lies inside. It takes the index of an enter event and
    // needs match_spans to have run.
    bool has_text(std::size_t enter) const { return texts_before_[partner_[enter]] > texts_before_[enter]; }
    // Reads past the end give NUL, which matches no delimiter, so the lookahead in closer and tail
    // needs no bounds checks.
    char at(std::size_t i) const { return i < source_.size() ? source_[i] : '\0'; }

    bool match_spans() {
        std::vector<std::size_t> stack;
        texts_before_.assign(n_ + 1, 0);
        std::size_t previous_end = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            const InlineEvent& event = events_[i];
            texts_before_[i + 1] = texts_before_[i];
            if (event.kind == Kind::enter) stack.push_back(i);
            if (event.kind == Kind::leave) {
                // Spans must nest strictly: a leave event has to close the most recently entered
                // span, and be of the same kind.
                if (stack.empty() || events_[stack.back()].span != event.span) return false;
                partner_[i] = stack.back();
                partner_[stack.back()] = i;
                stack.pop_back();
            }
            if (is_text_in_source(i)) {
                // Texts must be in source order and must not overlap, because resolve treats the
                // bytes from one text's end to the next one's begin as a gap.
                if (event.begin < previous_end || event.end < event.begin || event.end > source_.size()) return false;
                previous_end = event.end;
                texts_.push_back(i);
                ++texts_before_[i + 1];
            }
        }
        // A span left open is refused, and so is content with no text in the source, which leaves
        // nothing to measure from.
        return stack.empty() && !texts_.empty();
    }

    // The closer of the span left at event i, from byte c on; its end.
    std::optional<std::size_t> closer(std::size_t i, std::size_t c) {
        // Relies on opener having run for the same span in an earlier gap: open_, backticks_,
        // code_space_ and autolink_ say what the closer must look like.
        const std::size_t enter = partner_[i];
        const InlineEvent& span = events_[enter];
        const std::size_t opened = open_[enter].first;
        switch (span.span) {
        case SpanKind::emphasis:
            if (at(c) != at(opened)) return std::nullopt;
            return c + 1;
        case SpanKind::strong:
            if (at(c) != at(opened) || at(c + 1) != at(opened)) return std::nullopt;
            return c + 2;
        case SpanKind::strikethrough: {
            // The closing run of tildes must be as long as the opening one, which was one or two.
            const std::size_t count = open_[enter].second - opened;
            for (std::size_t k = 0; k < count; ++k)
                if (at(c + k) != '~') return std::nullopt;
            return c + count;
        }
        case SpanKind::code: {
            // A space dropped after the opening backticks must have a counterpart before the
            // closing ones. For `` `a` `` the text is bytes 3 to 6, so the closer is the space at
            // 6 and the backticks at 7 and 8, and ends at 9.
            if (code_space_[enter]) {
                if (at(c) != ' ') return std::nullopt;
                ++c;
            }
            for (std::size_t k = 0; k < backticks_[enter]; ++k)
                if (at(c + k) != '`') return std::nullopt;
            // One more backtick would make the run longer than the opening one, and such a run
            // does not close a code span.
            if (at(c + backticks_[enter]) == '`') return std::nullopt;
            return c + backticks_[enter];
        }
        case SpanKind::link:
            if (autolink_[enter]) return at(c) == '>' ? std::optional<std::size_t>(c + 1) : std::nullopt;
            return tail(c, span);
        case SpanKind::image:
            return tail(c, span);
        case SpanKind::other:
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::size_t skip_space(std::size_t q) const {
        while (q < source_.size() && (is_line_space(source_[q]) || source_[q] == '\n' || source_[q] == '\r')) ++q;
        return q;
    }

    // "](destination "title")", "][label]", "][]" or "]" from byte c.
    std::optional<std::size_t> tail(std::size_t c, const InlineEvent& span) const {
        // In [a](b "t") the bracket is at 2, the destination is bytes 4 to 5 and the title bytes 7
        // to 8; the walk checks the quotes at 6 and 8 and the parenthesis at 9, and returns 10.
        if (at(c) != ']') return std::nullopt;
        std::size_t q = c + 1;
        if (at(q) == '[') {
            for (++q; q < source_.size() && q < c + max_label; ++q) {
                // Steps over the escaped character, so an escaped bracket neither ends the label
                // nor rejects it.
                if (source_[q] == '\\') ++q;
                else if (source_[q] == '[') return std::nullopt;
                else if (source_[q] == ']') return q + 1;
            }
            return std::nullopt;
        }
        // No parenthesis follows, so this is a shortcut reference and its closer is the bracket
        // alone.
        if (at(q) != '(') return q;
        q = skip_space(q + 1);
        const SourceAttribute& destination = span.destination;
        if (destination.in_source && destination.end > destination.begin) {
            const bool angle = at(q) == '<';
            // The reported destination must start exactly where the walk has arrived, one byte
            // later if it is in angle brackets; otherwise the parenthesis belongs to something
            // else.
            if (destination.begin != q + (angle ? 1 : 0)) return std::nullopt;
            q = destination.end;
            if (angle && at(q++) != '>') return std::nullopt;
        } else if (at(q) == '<' && at(q + 1) == '>') {
            q += 2;  // an empty destination in brackets
        } else if (at(q) != ')' && at(q) != '"' && at(q) != '\'') {
            // A destination md4c did not read here: an escaped one, or a
            // reference's (a shortcut reference followed by a parenthesis).
            return std::nullopt;
        }
        q = skip_space(q);
        const SourceAttribute& title = span.title;
        if (title.in_source && title.end > title.begin) {
            const char quote = at(q);
            if ((quote != '"' && quote != '\'' && quote != '(') || title.begin != q + 1) return std::nullopt;
            q = title.end;
            if (at(q++) != (quote == '(' ? ')' : quote)) return std::nullopt;
        } else if (title.end > title.begin) {
            // A title that md4c did not point into the source has no offset from which to find its
            // closing quote.
            return std::nullopt;
        } else if ((at(q) == '"' || at(q) == '\'') && at(q + 1) == at(q)) {
            // An empty title has an empty range, so its two quotes are stepped over by their
            // bytes.
            q += 2;
        }
        q = skip_space(q);
        if (at(q) != ')') return std::nullopt;
        return q + 1;
    }

    // The opener of the span entered at event e, ending at byte c (which no
    // byte before `floor` may be part of); its start.
    std::optional<std::size_t> opener(std::size_t e, std::size_t c, std::size_t floor) {
        auto has = [&](std::size_t count) { return c >= floor + count; };
        // At the floor this is NUL, so bytes already taken by the previous text or its closers
        // cannot be read as an opener.
        const char before = c > floor ? source_[c - 1] : '\0';
        switch (events_[e].span) {
        case SpanKind::emphasis:
            if (before != '*' && before != '_') return std::nullopt;
            return c - 1;
        case SpanKind::strong:
            if ((before != '*' && before != '_') || !has(2) || source_[c - 2] != before) return std::nullopt;
            return c - 2;
        case SpanKind::strikethrough: {
            // Takes at most two tildes and stays above the floor; the count is recovered in closer
            // from the width of the open_ range.
            std::size_t count = 0;
            while (count < 2 && has(count + 1) && source_[c - count - 1] == '~') ++count;
            if (count == 0) return std::nullopt;
            return c - count;
        }
        case SpanKind::code: {
            // The text of a code span starts after one dropped space, so a space here is skipped
            // and remembered for closer before the backticks are counted.
            if (before != '`') {
                if (before != ' ') return std::nullopt;
                code_space_[e] = true;
                --c;
            }
            std::size_t count = 0;
            while (has(count + 1) && source_[c - count - 1] == '`') ++count;
            if (count == 0) return std::nullopt;
            backticks_[e] = count;
            return c - count;
        }
        case SpanKind::link:
            if (before != '[' && before != '<') return std::nullopt;
            // An angle bracket marks an autolink, which closes with a single > and has no tail;
            // is_atomic also keeps it whole.
            autolink_[e] = before == '<';
            return c - 1;
        case SpanKind::image:
            if (!has(2) || before != '[' || source_[c - 2] != '!') return std::nullopt;
            return c - 2;
        case SpanKind::other:
            return std::nullopt;
        }
        return std::nullopt;
    }

    bool is_zero_text_span(std::size_t i) const {
        const Kind kind = events_[i].kind;
        if (kind != Kind::enter && kind != Kind::leave) return false;
        const std::size_t enter = kind == Kind::enter ? i : partner_[i];
        return !has_text(enter);
    }
    // A line break md4c reports inside a gap: a soft or hard break, or the
    // line ending of a code span or of inline HTML it writes as its own text.
    bool is_break(std::size_t i) const {
        const InlineEvent& event = events_[i];
        return event.kind == Kind::soft_break || event.kind == Kind::hard_break ||
               (event.kind == Kind::text && !event.in_source &&
                (event.text == TextKind::code || event.text == TextKind::html));
    }

    // Gap g lies between text g-1 and text g, with one more before the first text and one after
    // the last. In a **b** c the texts are bytes 0 to 2, 4 to 5 and 7 to 9: gap 1 gives the opener
    // 2 to 4, gap 2 the closer 5 to 7, and nothing is left over in either.
    bool resolve(InlineText& result) {
        const std::size_t count = texts_.size();
        for (std::size_t g = 0; g <= count; ++g) {
            const std::size_t first = g == 0 ? 0 : texts_[g - 1] + 1;
            const std::size_t last = g == count ? n_ : texts_[g];
            std::size_t cursor = g == 0 ? 0 : events_[texts_[g - 1]].end;
            std::size_t i = first;
            // Leave events come innermost first, the order in which their closers stand in the
            // source, so the cursor moves forward with each one.
            while (g > 0 && i < last && events_[i].kind == Kind::leave && has_text(partner_[i])) {
                const std::optional<std::size_t> end = closer(i, cursor);
                if (!end) return false;
                close_[partner_[i]] = {cursor, *end};
                cursor = *end;
                ++i;
            }
            std::size_t back = g == count ? source_.size() : events_[texts_[g]].begin;
            const std::size_t floor = g == 0 ? 0 : cursor;
            std::size_t j = last;
            if (g < count) {
                const InlineEvent& next = events_[texts_[g]];
                // The text begins after an escaping backslash, so the gap must end before it. In
                // a\*b the second text starts at 2; moving back to 1 makes the gap empty. The
                // backslash then belongs to no range.
                if (next.text == TextKind::normal && back > floor && source_[back - 1] == '\\' &&
                    is_ascii_punctuation(at(back)))
                    --back;
                // Goes from the innermost enter event outwards while moving left. In ***a*** with
                // strong inside emphasis, strong takes bytes 1 to 3 and emphasis byte 0.
                while (j > i && events_[j - 1].kind == Kind::enter && has_text(j - 1)) {
                    const std::optional<std::size_t> start = opener(j - 1, back, floor);
                    if (!start) return false;
                    open_[j - 1] = {*start, back};
                    back = *start;
                    --j;
                }
            }
            if (g == 0 || g == count) {
                // Textless spans at either end stay outside the result's byte range, so they
                // remain in the source and build must skip them. Anything else here, such as a
                // line break, makes the content unreadable.
                for (std::size_t k = i; k < j; ++k) {
                    if (!is_zero_text_span(k)) return false;
                    outside_[k] = true;
                }
                if (g == 0) result.begin = back;
                if (g == count) result.end = cursor;
                continue;
            }
            // Closers may have run past the start of the next text; checking this first also keeps
            // end - begin in resolve_middle from wrapping below zero.
            if (cursor > back || !resolve_middle(i, j, cursor, back)) return false;
        }
        return true;
    }

    // Events [i, j) between bytes [begin, end): spans with no text and at most
    // one line break.
    bool resolve_middle(std::size_t i, std::size_t j, std::size_t begin, std::size_t end) {
        std::size_t breaks = 0, break_event = npos;
        for (std::size_t k = i; k < j; ++k) {
            if (is_break(k)) {
                ++breaks;
                break_event = k;
            } else if (events_[k].kind == Kind::text && events_[k].text == TextKind::null_char) {
                // A NUL character must be alone in its gap and account for exactly one byte. It
                // gets no range, since build writes U+FFFD for it.
                if (j - i != 1 || end - begin != 1) return false;
            } else if (!is_zero_text_span(k)) {
                return false;
            }
        }
        if (breaks > 1) return false;
        const std::string_view bytes = source_.substr(begin, end - begin);
        const std::size_t newline = bytes.find('\n');
        if (breaks == 0) {
            if (newline != std::string_view::npos) return false;
            if (i == j) return begin == end;
            if (events_[i].kind == Kind::text) return true;  // a NUL character
            if (begin == end) return false;
            // The first event carries the whole gap and later spans keep an empty range, which
            // build skips. In a![](x)![](y)b both images become the single atom 1 to 13.
            middle_[i] = {begin, end};
            return true;
        }
        if (newline == std::string_view::npos || bytes.find('\n', newline + 1) != std::string_view::npos)
            return false;
        // The break's range runs from the trailing spaces of one line to the end of the next
        // line's prefix. For a, two spaces, a newline, then > b, the gap is 1 to 6 and the newline
        // is at 3; trimming gives line_end 1 and line_start 6.
        std::size_t line_end = begin + newline;
        if (line_end > begin && source_[line_end - 1] == '\r') --line_end;
        while (line_end > begin && is_line_space(source_[line_end - 1])) --line_end;
        // The backslash that makes a hard break belongs to the break; left outside, it would count
        // as bytes of a span before it.
        if (events_[break_event].kind == Kind::hard_break && line_end > begin && source_[line_end - 1] == '\\')
            --line_end;
        std::size_t line_start = begin + newline + 1;
        while (line_start < end && (is_line_space(source_[line_start]) || source_[line_start] == '>')) ++line_start;
        middle_[break_event] = {line_end, line_start};
        // The spans before the break are one atom, those after another.
        const bool spans_before = break_event > i, spans_after = break_event + 1 < j;
        // Bytes left over beside the break need a span to explain them, and a span there needs
        // bytes; either one without the other is refused.
        if (spans_before != (line_end > begin) || spans_after != (end > line_start)) return false;
        if (spans_before) middle_[i] = {begin, line_end};
        if (spans_after) middle_[break_event + 1] = {line_start, end};
        return true;
    }

    bool is_atomic(std::size_t enter) const {
        const SpanKind span = events_[enter].span;
        return span == SpanKind::code || span == SpanKind::image || span == SpanKind::other || autolink_[enter] ||
               !has_text(enter);
    }

    // Which spans hold translatable text of their own (not inside an atom):
    // the others are written back whole, as atoms.
    std::vector<bool> spans_with_words() const {
        std::vector<bool> words(n_, false);
        std::vector<std::size_t> stack;
        // Counts the atomic spans around the current event; text at any depth above zero is
        // written back with its atom and must not mark the spans around it.
        std::size_t atomic = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            const InlineEvent& event = events_[i];
            if (event.kind == Kind::enter) {
                stack.push_back(i);
                if (is_atomic(i)) ++atomic;
            } else if (event.kind == Kind::leave) {
                stack.pop_back();
                if (is_atomic(partner_[i])) --atomic;
            } else if (atomic == 0 && is_text_in_source(i) &&
                       (event.text == TextKind::normal || event.text == TextKind::entity) &&
                       markup::has_visible_text(source_.substr(event.begin, event.end - event.begin))) {
                // Visible text marks its whole chain of open spans, so a link holding only
                // emphasised words is itself kept as an element.
                for (const std::size_t open : stack) words[open] = true;
            }
        }
        return words;
    }

    // An image's alt text of plain words (no spans, no inline HTML, no
    // unknown entity) as a block of its own.
    void read_alt(std::size_t enter, InlineText& result) const {
        AltText alt;
        std::string text;
        bool started = false;
        for (std::size_t k = enter + 1; k < partner_[enter]; ++k) {
            const InlineEvent& event = events_[k];
            if (event.kind == Kind::soft_break) {
                text += ' ';
                continue;
            }
            // Giving up here records no alt text at all, and the image is still written back whole
            // as an atom.
            if (event.kind != Kind::text || !event.in_source) return;
            const std::string_view bytes = source_.substr(event.begin, event.end - event.begin);
            if (event.text == TextKind::normal) {
                text += valid_utf8(bytes);
            } else if (event.text == TextKind::entity) {
                const std::optional<std::string> decoded = decode_entity(bytes);
                if (!decoded) return;
                text += *decoded;
            } else {
                return;
            }
            // The range runs from the first text to the last, so the brackets and the destination
            // stay out of what the translation replaces.
            if (!started) alt.begin = event.begin;
            started = true;
            alt.end = event.end;
        }
        if (!markup::has_visible_text(text)) return;
        alt.block.runs.push_back({std::move(text), {}, false});
        result.alts.push_back(std::move(alt));
    }

    void build(InlineText& result) {
        const std::vector<bool> words = spans_with_words();
        markup::Block& block = result.block;
        std::vector<std::size_t> style;
        std::string run;
        // Bytes of text already flushed into runs. Together with the pending run it gives an
        // atom's byte offset in the block's text.
        std::size_t size = 0;
        auto flush = [&] {
            if (run.empty()) return;
            size += run.size();
            block.runs.push_back({std::move(run), style, false});
            // A moved-from string has unspecified content, so it must be emptied before more text
            // is appended.
            run.clear();
        };
        auto add_atom = [&](std::size_t begin, std::size_t end, bool is_break) {
            // The id is the atom's index in result.atoms, so it must be read before the matching
            // push below.
            block.atoms.push_back({size + run.size(), result.atoms.size(), style});
            const bool space_before = begin > 0 && is_line_space(source_[begin - 1]);
            const bool space_after = end < source_.size() && is_line_space(source_[end]);
            result.atoms.push_back({begin, end, is_break, space_before && !is_break, space_after && !is_break});
        };
        auto set_style = [&](std::vector<std::size_t> next) {
            if (next == style) return;
            // The pending text belongs to the old style and must become a run before the style
            // changes.
            flush();
            style = std::move(next);
        };
        for (std::size_t i = 0; i < n_; ++i) {
            if (outside_[i]) continue;
            const InlineEvent& event = events_[i];
            switch (event.kind) {
            case Kind::enter: {
                const std::size_t leave = partner_[i];
                if (!has_text(i)) {
                    if (middle_[i].second > middle_[i].first) add_atom(middle_[i].first, middle_[i].second, false);
                    i = leave;
                    break;
                }
                // Spans that are atomic or hold no translatable words become one atom from opener
                // to closer, and the loop then jumps to their leave event. Only spans kept as
                // elements therefore reach the leave case below.
                if (!words[i] || is_atomic(i)) {
                    if (event.span == SpanKind::image) read_alt(i, result);
                    add_atom(open_[i].first, close_[i].second, false);
                    // Images inside a link written whole keep their alt text's translation.
                    for (std::size_t k = i + 1; k < leave; ++k)
                        if (events_[k].kind == Kind::enter && events_[k].span == SpanKind::image && has_text(k))
                            read_alt(k, result);
                    i = leave;
                    break;
                }
                std::vector<std::size_t> next = style;
                // The element's index is its position in block.elements; opens and closes grow in
                // step with it, so the same index finds the delimiters.
                next.push_back(block.elements.size());
                block.elements.push_back({event.span == SpanKind::link});
                result.opens.emplace_back(source_.substr(open_[i].first, open_[i].second - open_[i].first));
                result.closes.emplace_back(
                    source_.substr(close_[i].first, close_[i].second - close_[i].first));
                set_style(std::move(next));
                break;
            }
            case Kind::leave: {
                std::vector<std::size_t> next = style;
                if (!next.empty()) next.pop_back();
                set_style(std::move(next));
                break;
            }
            case Kind::soft_break:
                run += ' ';
                break;
            case Kind::hard_break:
                add_atom(middle_[i].first, middle_[i].second, true);
                // The atom holds no text, so this space keeps the words on both sides of the break
                // apart.
                run += ' ';
                break;
            case Kind::text: {
                if (!event.in_source) {
                    if (event.text == TextKind::null_char) run += "\xEF\xBF\xBD";
                    else run += ' ';
                    break;
                }
                const std::string_view bytes = source_.substr(event.begin, event.end - event.begin);
                if (event.text == TextKind::normal) {
                    run += valid_utf8(bytes);
                } else if (event.text == TextKind::entity && decode_entity(bytes)) {
                    run += *decode_entity(bytes);
                } else if (event.text == TextKind::html) {
                    // Inline HTML over several lines is one atom.
                    std::size_t last = i;
                    // Continues while a line ending that md4c wrote itself is followed by more
                    // HTML from the source, two events at a time, so the atom ends with the last
                    // such piece.
                    while (last + 2 < n_ && !events_[last + 1].in_source && events_[last + 1].kind == Kind::text &&
                           events_[last + 1].text == TextKind::html && is_text_in_source(last + 2) &&
                           events_[last + 2].text == TextKind::html)
                        last += 2;
                    add_atom(event.begin, events_[last].end, false);
                    i = last;
                } else {
                    // Keeps what cannot be shown as text, such as a reference decode_entity does
                    // not know, as its exact source bytes.
                    add_atom(event.begin, event.end, false);
                }
                break;
            }
            }
        }
        // Text after the last style change is still pending and would otherwise be lost.
        flush();
        result.readable = true;
    }

    std::string_view source_;
    const std::vector<InlineEvent>& events_;
    // Must stay declared before the vectors, because members are initialised in declaration order
    // and the constructor sizes them with it.
    std::size_t n_;
    std::vector<std::size_t> partner_;
    std::vector<std::size_t> texts_;         // indices of the texts in the source
    std::vector<std::size_t> texts_before_;  // by event index: how many such texts come before it
    std::vector<std::pair<std::size_t, std::size_t>> open_, close_;  // by enter event: delimiter ranges
    std::vector<std::pair<std::size_t, std::size_t>> middle_;        // atoms and breaks between texts
    std::vector<bool> outside_;  // spans with no text before the first text or after the last
    std::vector<std::size_t> backticks_;
    std::vector<bool> code_space_, autolink_;
};

}  // namespace

// Ranges in the result are byte offsets into this source, so the caller must render against the
// same bytes.
InlineText read_inlines(std::string_view source, const std::vector<InlineEvent>& events) {
    return Reader(source, events).read();
}

}  // namespace nllb::documents::markdown
