/*
 * Parses two JSON shapes in one forward pass: an object whose members become key and scalar pairs,
 * and an array of strings. Both entry points drive a JsonParser, whose single position moves
 * through the text as tokens are consumed. Nested arrays and objects inside an object are checked
 * for syntax and then dropped, leaving only a kind that marks them. Any error throws from fail
 * with the byte position reached, so no partial result is returned.
 */
#include "format/json_reader.h"

#include <charconv>
#include <cmath>

#include "error.h"
#include "text/utf8.h"

namespace nllb {

namespace {

// Picks the shortest encoding for the code point: U+20AC falls in the three-byte range and becomes
// E2 82 AC. It does not check for surrogates itself; parse_escape rejects or combines them before
// calling.
void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// A recursive descent parser over a view, so the text must outlive it. Between tokens whitespace
// is skipped by peek, while code inside a string, number or word reads text_ directly, where a
// space is significant.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // tolerate a UTF-8 byte order mark
    }

    void skip_whitespace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    char peek() {
        skip_whitespace();
        if (pos_ >= text_.size()) fail("unexpected end of input");
        return text_[pos_];
    }

    // Leaves the position on the next token when it differs, so callers can try another branch. At
    // the end of the input it throws through peek instead of returning false.
    bool consume(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    void expect(char c) {
        if (!consume(c)) fail(std::string("expected '") + c + "'");
    }

    void expect_end() {
        skip_whitespace();
        if (pos_ != text_.size()) fail("unexpected data after the JSON value");
    }

    std::string parse_string() {
        expect('"');
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) fail("unterminated string");
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                ++pos_;
                parse_escape(out);
                continue;
            }
            // Where char is signed, bytes from 0x80 up are negative; without the cast every
            // non-ASCII character would be taken for a control character.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
            // Copies a whole character at a time, so malformed sequences are refused and a
            // multi-byte character is never split.
            const size_t length = decode_utf8(text_, pos_).length;
            if (length == 0) fail("invalid UTF-8 in string");
            out.append(text_.substr(pos_, length));
            pos_ += length;
        }
    }

    // Walks the JSON number grammar by hand first, then converts exactly the span it accepted.
    // from_chars alone would not do, since it also accepts forms such as "inf" and leading zeros.
    double parse_number() {
        skip_whitespace();
        const size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        // A leading zero ends the integer part: in "012" the number is 0 and the caller then fails
        // on the 1.
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else if (!skip_digits()) {
            fail("invalid number");
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!skip_digits()) fail("invalid number");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!skip_digits()) fail("invalid number");
        }
        double value = 0.0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        const auto result = std::from_chars(first, last, value);
        // A value such as 1e999 does not fit a double and is refused here, not turned into
        // infinity.
        if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) fail("number out of range");
        return value;
    }

    // Chooses the kind from the first character. Whatever is no string, bracket or known word goes
    // to parse_number, so a stray character is reported as an invalid number.
    JsonScalar parse_scalar() {
        JsonScalar scalar;
        const char c = peek();
        if (c == '"') {
            scalar.kind = JsonScalar::Kind::string;
            scalar.string = parse_string();
        } else if (c == '{' || c == '[') {
            scalar.kind = JsonScalar::Kind::nested;
            // Depth starts at 1 because the value already sits inside the object being read.
            skip_value(1);
        } else if (consume_word("null")) {
            scalar.kind = JsonScalar::Kind::null;
        } else if (consume_word("true")) {
            scalar.kind = JsonScalar::Kind::boolean;
            scalar.boolean = true;
        } else if (consume_word("false")) {
            scalar.kind = JsonScalar::Kind::boolean;
        } else {
            scalar.kind = JsonScalar::Kind::number;
            scalar.number = parse_number();
        }
        return scalar;
    }

    // Checks the syntax of one value; depth counts enclosing arrays and objects.
    void skip_value(int depth) {
        // Bounds the recursion, so deeply nested input ends in an error and not in an exhausted
        // stack.
        if (depth > max_json_depth) fail("nesting too deep");
        const char c = peek();
        if (c == '[') {
            ++pos_;
            // Empty arrays are settled before the loop, which needs a value after each comma;
            // "[1,]" therefore fails when the bracket is read as a number.
            if (consume(']')) return;
            do {
                skip_value(depth + 1);
            } while (consume(','));
            expect(']');
        } else if (c == '{') {
            ++pos_;
            if (consume('}')) return;
            do {
                parse_string();
                expect(':');
                skip_value(depth + 1);
            } while (consume(','));
            expect('}');
        } else {
            // Brackets were handled above, so this cannot recurse back into skip_value; the scalar
            // is parsed only for its syntax checks.
            parse_scalar();
        }
    }

    // Being noreturn lets callers use it as the end of a branch without returning a value
    // afterwards.
    [[noreturn]] void fail(const std::string& message) const {
        throw Error("invalid JSON at byte " + std::to_string(pos_) + ": " + message);
    }

private:
    bool skip_digits() {
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    // Expects the position to be on the word already, which the peek in parse_scalar ensures. It
    // does not look at what follows: "nullx" matches here, and the caller fails on the x.
    bool consume_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    uint32_t parse_hex4() {
        // Checking for four characters up front lets the loop index without testing the end each
        // time.
        if (text_.size() - pos_ < 4) fail("truncated \\u escape");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
            else fail("invalid \\u escape");
        }
        return value;
    }

    void parse_escape(std::string& out) {
        if (pos_ >= text_.size()) fail("truncated escape");
        const char c = text_[pos_++];
        switch (c) {
            case '"': out += '"'; return;
            case '\\': out += '\\'; return;
            case '/': out += '/'; return;
            case 'b': out += '\b'; return;
            case 'f': out += '\f'; return;
            case 'n': out += '\n'; return;
            case 'r': out += '\r'; return;
            case 't': out += '\t'; return;
            case 'u': break;
            default: fail("invalid escape");
        }
        uint32_t code_point = parse_hex4();
        // A low surrogate is valid only as the second half of a pair, which is consumed below, so
        // one met here stands alone.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) fail("unpaired low surrogate");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // Characters past U+FFFF arrive as a high/low surrogate pair.
            if (text_.substr(pos_, 2) != "\\u") fail("unpaired high surrogate");
            pos_ += 2;
            const uint32_t low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("unpaired high surrogate");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code_point);
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

// Members keep their order in the text, and a repeated key is kept as a further entry, so the
// caller decides which one counts.
std::vector<std::pair<std::string, JsonScalar>> parse_json_object(std::string_view text) {
    JsonParser parser(text);
    std::vector<std::pair<std::string, JsonScalar>> members;
    parser.expect('{');
    if (!parser.consume('}')) {
        do {
            std::string key = parser.parse_string();
            parser.expect(':');
            members.emplace_back(std::move(key), parser.parse_scalar());
        } while (parser.consume(','));
        parser.expect('}');
    }
    // Without this, text after the closing brace, such as a second object, would be silently
    // ignored.
    parser.expect_end();
    return members;
}

std::vector<std::string> parse_json_string_array(std::string_view text) {
    JsonParser parser(text);
    std::vector<std::string> strings;
    parser.expect('[');
    if (!parser.consume(']')) {
        do {
            // peek also skips the whitespace before the element, so the reported position is that
            // of the offending value.
            if (parser.peek() != '"') parser.fail("expected a string");
            strings.push_back(parser.parse_string());
        } while (parser.consume(','));
        parser.expect(']');
    }
    parser.expect_end();
    return strings;
}

}  // namespace nllb
