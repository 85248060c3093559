#include "html/html_shape.h"

#include "html/html_tags.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace nllb::html {
namespace {

// The tokenizer and tree-construction rules followed here are those of the
// HTML standard's parsing chapter, which the server's parser (gumbo) implements.

enum class Space { html, svg, math };

struct OpenElement {
    std::string name;  // ASCII lower case
    Space space = Space::html;
    bool html_integration = false;         // svg foreignObject/desc/title, some annotation-xml
    bool mathml_text_integration = false;  // mi, mo, mn, ms, mtext
    bool special = false;                  // the standard's "special" category
    std::size_t formatting_entry = 0;      // its entry in the formatting list (0: none)
    unsigned scope_bounds = 0;             // the Scope searches it ends
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (at > text.size() || text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[at + i]) != prefix[i]) return false;
    return true;
}

template <std::size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

constexpr std::string_view void_elements[] = {
    "area",  "base", "basefont", "bgsound", "br",   "col",  "embed", "frame",  "hr",
    "image", "img",  "input",    "keygen",  "link", "meta", "param", "source", "track"};
constexpr std::string_view formatting_elements[] = {"a",      "b",      "big",  "code", "em",
                                                    "font",   "i",      "nobr", "s",    "small",
                                                    "strike", "strong", "tt",   "u"};
constexpr std::string_view special_elements[] = {
    "address",    "applet",   "area",   "article",  "aside",   "base",      "basefont", "bgsound",
    "blockquote", "body",     "br",     "button",   "caption", "center",    "col",      "colgroup",
    "dd",         "details",  "dir",    "div",      "dl",      "dt",        "embed",    "fieldset",
    "figcaption", "figure",   "footer", "form",     "frame",   "frameset",  "h1",       "h2",
    "h3",         "h4",       "h5",     "h6",       "head",    "header",    "hgroup",   "hr",
    "html",       "iframe",   "img",    "input",    "isindex", "li",        "link",     "listing",
    "main",       "marquee",  "menu",   "menuitem", "meta",    "nav",       "noembed",  "noframes",
    "noscript",   "object",   "ol",     "p",        "param",   "plaintext", "pre",      "script",
    "section",    "select",   "source", "style",    "summary", "table",     "tbody",    "td",
    "template",   "textarea", "tfoot",  "th",       "thead",   "title",     "tr",       "track",
    "ul",         "wbr",      "xmp"};
// Start tags that close an open p first.
constexpr std::string_view closes_paragraph[] = {
    "address", "article", "aside",    "blockquote", "center",    "details", "dialog",  "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure",    "footer",  "header",  "hgroup",
    "main",    "menu",    "nav",      "ol",         "p",         "section", "summary", "ul",
    "h1",      "h2",      "h3",       "h4",         "h5",        "h6",      "pre",     "listing",
    "form",    "table",   "hr",       "xmp",        "plaintext", "li"};
// Start tags before which the parser does not reopen closed formatting
// elements (all others, and text, make it reopen them).
constexpr std::string_view keeps_formatting_closed[] = {
    "html",     "body",       "frameset",  "head",    "base",     "basefont", "bgsound", "link",
    "meta",     "script",     "style",     "title",   "noframes", "template", "address", "article",
    "aside",    "blockquote", "center",    "details", "dialog",   "dir",      "div",     "dl",
    "fieldset", "figcaption", "figure",    "footer",  "header",   "hgroup",   "main",    "menu",
    "nav",      "ol",         "p",         "section", "summary",  "ul",       "h1",      "h2",
    "h3",       "h4",         "h5",        "h6",      "pre",      "listing",  "form",    "li",
    "dd",       "dt",         "plaintext", "table",   "hr",       "iframe",   "noembed", "textarea",
    "param",    "source",     "track",     "caption", "col",      "colgroup", "frame",   "tbody",
    "td",       "tfoot",      "th",        "thead",   "tr",       "rb",       "rp",      "rt",
    "rtc"};
constexpr std::string_view headings[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
constexpr std::string_view table_sections[] = {"tbody", "thead", "tfoot", "tr", "td", "th"};

// The kinds of scope the tree builder searches for an element in, as bits
// of the elements that end each search.
enum Scope : unsigned { normal = 1, list_item = 2, button = 4, table = 8 };

unsigned html_scope_bounds(std::string_view name) {
    static constexpr std::string_view normal_bounds[] = {
        "applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"};
    unsigned bounds = 0;
    if (one_of(name, normal_bounds)) bounds |= normal | list_item | button;
    if (name == "ol" || name == "ul") bounds |= list_item;
    if (name == "button") bounds |= button;
    if (name == "html" || name == "table" || name == "template") bounds |= table;
    return bounds;
}

bool bounds_scope(const OpenElement& element, Scope scope) {
    return (element.scope_bounds & scope) != 0;
}

OpenElement html_element(std::string_view name) {
    OpenElement element{std::string(name)};
    element.special = one_of(name, special_elements);
    element.scope_bounds = html_scope_bounds(name);
    return element;
}

bool is_special(const OpenElement& element) { return element.special; }

// An attribute as the tokenizer read it; values keep their entities (the
// scan only compares them).
struct Attribute {
    std::string name;
    std::string_view value;
};

struct Tag {
    bool end = false;
    bool self_closing = false;
    std::string name;
    std::vector<Attribute> attributes;
};

std::string_view attribute(const Tag& tag, std::string_view name) {
    for (const auto& a : tag.attributes)
        if (a.name == name) return a.value;
    return {};
}

bool has_attribute(const Tag& tag, std::string_view name) {
    return std::any_of(tag.attributes.begin(), tag.attributes.end(),
                       [&](const Attribute& a) { return a.name == name; });
}

bool script_delimited(std::string_view html, std::size_t at) {
    return at < html.size() && (is_space(html[at]) || html[at] == '/' || html[at] == '>');
}

bool ends_script(std::string_view html, std::size_t at) {
    return html.substr(at, 2) == "</" && starts_with_nocase(html, at + 2, "script") &&
           script_delimited(html, at + 8);
}

}  // namespace

ScriptText read_script_text(std::string_view html, std::size_t from) {
    enum { plain, escaped, double_escaped } state = plain;
    int dashes = 0;  // of the run just read: "-->" leaves the escaped states
    for (std::size_t at = from; at < html.size(); ++at) {
        const char c = html[at];
        if (state == plain) {
            if (html.substr(at, 4) == "<!--") {
                state = escaped;
                dashes = 2;
                at += 3;
            } else if (ends_script(html, at)) {
                return {at, false};
            }
            continue;
        }
        if (c == '-') {
            ++dashes;
            continue;
        }
        const bool after_dashes = dashes >= 2;
        dashes = 0;
        if (c == '>' && after_dashes) {
            state = plain;
        } else if (state == escaped && ends_script(html, at)) {
            return {at, false};
        } else if (state == escaped && c == '<' && starts_with_nocase(html, at + 1, "script") &&
                   script_delimited(html, at + 7)) {
            state = double_escaped;
            at += 6;
        } else if (state == double_escaped && ends_script(html, at)) {
            state = escaped;
            at += 7;
        }
    }
    return {html.size(), state == double_escaped};
}

namespace {

// An entry of the parser's list of active formatting elements.
struct Formatting {
    std::string key;  // tag name, '\0', then its attributes
    std::size_t id;
    bool open;  // its element is on the stack
};

class NestingScan {
public:
    NestingScan(std::string_view html, const HtmlShape& stop_above)
        : html_(html), stop_above_(stop_above) {}

    HtmlShape run() {
        while (pos_ < html_.size() && !stopped_) {
            const std::size_t lt = std::min(html_.find('<', pos_), html_.size());
            if (lt > pos_ && text_goes_to_html()) reconstruct_formatting();
            pos_ = lt;
            if (pos_ < html_.size()) markup();
        }
        return {deepest_, elements_};
    }

private:
    // The parser's own html, head and body elements, which no tag opens here.
    static constexpr std::size_t implied_elements = 3;

    // At '<' in the data state.
    void markup() {
        if (starts_with_nocase(html_, pos_, "<!--")) return comment();
        if (starts_with_nocase(html_, pos_, "<![cdata[") && in_foreign_content(false)) {
            const std::size_t end = html_.find("]]>", pos_ + 9);
            pos_ = end == std::string_view::npos ? html_.size() : end + 3;
            return;
        }
        const char next = pos_ + 1 < html_.size() ? html_[pos_ + 1] : '\0';
        if (next == '!' || next == '?') return bogus_comment(pos_ + 2);
        if (next == '/') {
            const char after = pos_ + 2 < html_.size() ? html_[pos_ + 2] : '\0';
            if (is_letter(after)) {
                pos_ += 2;
                Tag tag = read_tag(true);
                if (complete_) end_tag(tag);
                return;
            }
            if (after == '>') {
                pos_ += 3;
                return;
            }
            if (pos_ + 2 >= html_.size()) {
                pos_ = html_.size();
                return;
            }
            return bogus_comment(pos_ + 2);
        }
        if (is_letter(next)) {
            pos_ += 1;
            Tag tag = read_tag(false);
            if (complete_) start_tag(tag);
            return;
        }
        pos_ += 1;  // a '<' that is text
    }

    // Moves past `closing` when it stands at `at`.
    bool close_at(std::size_t at, std::string_view closing) {
        if (html_.substr(std::min(at, html_.size()), closing.size()) != closing) return false;
        pos_ = at + closing.size();
        return true;
    }

    // "<!--" up to "-->", "--!>", or the abrupt ends "<!-->" and "<!--->".
    void comment() {
        const std::size_t start = pos_ + 4;
        if (close_at(start, ">") || close_at(start, "->")) return;
        for (std::size_t at = start; at < html_.size(); ++at) {
            if (html_.substr(at, 2) != "--") continue;
            std::size_t after = at + 2;
            while (after < html_.size() && html_[after] == '-') ++after;  // "--->" also ends it
            if (close_at(after, ">") || close_at(after, "!>")) return;
            at = after - 1;
        }
        pos_ = html_.size();
    }

    void bogus_comment(std::size_t from) {
        const std::size_t end = html_.find('>', from);
        pos_ = end == std::string_view::npos ? html_.size() : end + 1;
    }

    // Reads a tag from its name (pos_ at its first letter) to its '>'; a tag
    // cut by the end of the text is no tag (complete_ false).
    Tag read_tag(bool end) {
        Tag tag;
        tag.end = end;
        complete_ = false;
        const std::size_t name_start = pos_;
        while (pos_ < html_.size() && !is_space(html_[pos_]) && html_[pos_] != '/' &&
               html_[pos_] != '>')
            ++pos_;
        tag.name = lowercase(html_.substr(name_start, pos_ - name_start));
        while (pos_ < html_.size()) {
            const char c = html_[pos_];
            if (is_space(c)) {
                ++pos_;
            } else if (c == '>') {
                ++pos_;
                complete_ = true;
                return tag;
            } else if (c == '/') {
                ++pos_;
                if (pos_ < html_.size() && html_[pos_] == '>') {
                    ++pos_;
                    tag.self_closing = true;
                    complete_ = true;
                    return tag;
                }
            } else {
                read_attribute(tag);
            }
        }
        return tag;
    }

    void read_attribute(Tag& tag) {
        const std::size_t name_start = pos_;
        ++pos_;  // the first character belongs to the name, even '='
        while (pos_ < html_.size() && !is_space(html_[pos_]) && html_[pos_] != '/' &&
               html_[pos_] != '>' && html_[pos_] != '=')
            ++pos_;
        Attribute attribute{lowercase(html_.substr(name_start, pos_ - name_start)), {}};
        std::size_t look = pos_;
        while (look < html_.size() && is_space(html_[look])) ++look;
        if (look < html_.size() && html_[look] == '=') {
            pos_ = look + 1;
            while (pos_ < html_.size() && is_space(html_[pos_])) ++pos_;
            if (pos_ < html_.size() && (html_[pos_] == '"' || html_[pos_] == '\'')) {
                const char quote = html_[pos_];
                const std::size_t close = html_.find(quote, pos_ + 1);
                const std::size_t end = close == std::string_view::npos ? html_.size() : close;
                attribute.value = html_.substr(pos_ + 1, end - pos_ - 1);
                pos_ = close == std::string_view::npos ? html_.size() : close + 1;
            } else {
                const std::size_t value_start = pos_;
                while (pos_ < html_.size() && !is_space(html_[pos_]) && html_[pos_] != '>') ++pos_;
                attribute.value = html_.substr(value_start, pos_ - value_start);
            }
        }
        tag.attributes.push_back(std::move(attribute));
    }

    bool text_goes_to_html() const {
        return open_.empty() || open_.back().space == Space::html ||
               open_.back().html_integration || open_.back().mathml_text_integration;
    }

    // Whether the next token goes by the foreign-content rules; a start tag
    // at an integration point goes by HTML's.
    bool in_foreign_content(bool start_tag, std::string_view name = {}) const {
        if (open_.empty() || open_.back().space == Space::html) return false;
        if (!start_tag) return true;
        const OpenElement& top = open_.back();
        if (top.html_integration) return false;
        if (top.mathml_text_integration && name != "mglyph" && name != "malignmark") return false;
        if (top.space == Space::math && top.name == "annotation-xml" && name == "svg") return false;
        return true;
    }

    void start_tag(const Tag& tag) {
        if (in_foreign_content(true, tag.name)) {
            const bool breakout = breaks_out_of_foreign_content(
                tag.name, has_attribute(tag, "color") || has_attribute(tag, "face") ||
                              has_attribute(tag, "size"));
            if (!breakout) {
                if (tag.self_closing) return note_element_made();
                push(foreign_element(tag, open_.back().space));
                return;
            }
            while (!open_.empty() && open_.back().space != Space::html &&
                   !open_.back().html_integration && !open_.back().mathml_text_integration)
                pop_to(open_.size() - 1);
        }
        html_start_tag(tag);
    }

    static OpenElement foreign_element(const Tag& tag, Space space) {
        OpenElement element{tag.name, space};
        element.special = tag.name == "annotation-xml";
        if (space == Space::svg)
            element.html_integration =
                tag.name == "foreignobject" || tag.name == "desc" || tag.name == "title";
        if (space == Space::math) {
            element.mathml_text_integration = tag.name == "mi" || tag.name == "mo" ||
                                              tag.name == "mn" || tag.name == "ms" ||
                                              tag.name == "mtext";
            const std::string encoding = lowercase(attribute(tag, "encoding"));
            element.html_integration =
                tag.name == "annotation-xml" &&
                (encoding == "text/html" || encoding == "application/xhtml+xml");
        }
        element.special |= element.html_integration || element.mathml_text_integration;
        // Their integration points and annotation-xml end every search but
        // the table's, which only HTML's html, table and template end; all
        // foreign elements end it here, to keep the scan simple (they only
        // make it count more elements open).
        element.scope_bounds = element.special ? (normal | list_item | button | table) : table;
        return element;
    }

    void html_start_tag(const Tag& tag) {
        const std::string& name = tag.name;
        if (name == "html" || name == "head" || name == "body" || name == "frameset") return;
        if (name == "svg" || name == "math") {
            reconstruct_formatting();
            if (tag.self_closing) return note_element_made();
            push(foreign_element(tag, name == "svg" ? Space::svg : Space::math));
            return;
        }
        if (name == "li" || name == "dd" || name == "dt") {
            for (std::size_t i = open_.size(); i-- > 0;) {
                const OpenElement& e = open_[i];
                const bool same =
                    name == "li" ? e.name == "li" : (e.name == "dd" || e.name == "dt");
                if (e.space == Space::html && same) {
                    pop_to(i);
                    break;
                }
                if (is_special(e) && e.name != "address" && e.name != "div" && e.name != "p") break;
            }
        }
        if (one_of(name, closes_paragraph) || name == "dd" || name == "dt")
            close_in_scope("p", Scope::button);
        if (one_of(name, headings) && !open_.empty() && one_of(open_.back().name, headings))
            pop_to(open_.size() - 1);
        if (name == "button") close_in_scope("button", Scope::normal);
        if (name == "option" || name == "optgroup") {
            if (top_is("option")) pop_to(open_.size() - 1);
            if (name == "optgroup" && top_is("optgroup")) pop_to(open_.size() - 1);
        }
        if (one_of(name, table_sections) && !table_start_tag(name)) return;
        if (one_of(name, void_elements)) {
            if (name == "col" && nearest_table_part() == "table") push(html_element("colgroup"));
            if (!one_of(name, keeps_formatting_closed)) reconstruct_formatting();
            return note_element_made();
        }
        if (!one_of(name, keeps_formatting_closed)) reconstruct_formatting();
        OpenElement element = html_element(name);
        if (one_of(name, formatting_elements)) element.formatting_entry = add_formatting(tag);
        push(std::move(element));
        switch_tokenizer(name);
    }

    // tbody, thead, tfoot, tr, td, th: closes the parts they end and opens the
    // ones the parser adds (a tr for a td straight under a tbody, ...).
    // False when the tag opens nothing (outside a table the parser drops it).
    bool table_start_tag(std::string_view name) {
        const bool cell = name == "td" || name == "th";
        const bool row = name == "tr";
        if (const auto part = nearest_table_part(); part == "td" || part == "th")
            close_nearest({"td", "th"});
        if (row && nearest_table_part() == "tr") close_nearest({"tr"});
        if (!cell && !row) {
            const auto part = nearest_table_part();
            if (part == "tr") close_nearest({"tr"});
            if (const auto section = nearest_table_part(); section != "table")
                close_nearest({"tbody", "thead", "tfoot"});
        }
        const std::string part(nearest_table_part());
        if (part.empty()) return false;
        if (cell && part == "table") push(html_element("tbody"));
        if (cell && part != "tr") push(html_element("tr"));
        if (row && part == "table") push(html_element("tbody"));
        return true;
    }

    // The innermost of table, its sections, rows and cells within the
    // current table ("" when there is none).
    std::string_view nearest_table_part() const {
        for (std::size_t i = open_.size(); i-- > 0;) {
            const OpenElement& e = open_[i];
            if (e.space != Space::html) return {};
            if (one_of(e.name, table_sections) || e.name == "table") return e.name;
            if (e.name == "html" || e.name == "template") return {};
        }
        return {};
    }

    void close_nearest(std::initializer_list<std::string_view> names) {
        for (std::size_t i = open_.size(); i-- > 0;) {
            const OpenElement& e = open_[i];
            if (e.space == Space::html &&
                std::find(names.begin(), names.end(), e.name) != names.end()) {
                pop_to(i);
                return;
            }
            if (bounds_scope(e, Scope::table)) return;
        }
    }

    void close_in_scope(std::string_view name, Scope scope) {
        for (std::size_t i = open_.size(); i-- > 0;) {
            const OpenElement& e = open_[i];
            if (e.space == Space::html && e.name == name) {
                pop_to(i);
                return;
            }
            if (bounds_scope(e, scope)) return;
        }
    }

    bool top_is(std::string_view name) const {
        return !open_.empty() && open_.back().space == Space::html && open_.back().name == name;
    }

    void end_tag(const Tag& tag) {
        const std::string& name = tag.name;
        if (in_foreign_content(false)) {
            for (std::size_t i = open_.size(); i-- > 0 && open_[i].space != Space::html;) {
                if (open_[i].name == name) {
                    pop_to(i);
                    return;
                }
            }
        }
        if (name == "html" || name == "head" || name == "body" || name == "br") return;
        if (name == "p") return close_in_scope("p", Scope::button);
        if (name == "li") return close_in_scope("li", Scope::list_item);
        if (one_of(name, table_sections) || name == "table")
            return close_in_scope(name, Scope::table);
        if (one_of(name, formatting_elements)) return end_formatting(name);
        if (name == "form") return remove_form();
        if (one_of(name, special_elements)) return close_in_scope(name, Scope::normal);
        for (std::size_t i = open_.size(); i-- > 0;) {
            const OpenElement& e = open_[i];
            if (e.space == Space::html && e.name == name) {
                pop_to(i);
                return;
            }
            if (is_special(e)) return;
        }
    }

    // The parser takes the form element alone off the stack, wherever it
    // stands, and leaves what it holds open.
    void remove_form() {
        for (std::size_t i = open_.size(); i-- > 0;) {
            if (open_[i].space == Space::html && open_[i].name == "form") {
                open_.erase(open_.begin() +
                            static_cast<std::ptrdiff_t>(i));  // a form is never formatting
                return;
            }
            if (bounds_scope(open_[i], Scope::normal)) return;
        }
    }

    // The parser's adoption agency: a formatting element closed where
    // special elements stand above it keeps the stack as deep as it was, and
    // may put elements back later from its list of formatting elements, which
    // is counted whole here. Only a clean close leaves that list.
    void end_formatting(std::string_view name) {
        for (std::size_t i = open_.size(); i-- > 0;) {
            const OpenElement& e = open_[i];
            if (e.space == Space::html && e.name == name) {
                const std::size_t entry = e.formatting_entry;
                pop_to(i);
                remove_formatting(entry);
                return;
            }
            if (is_special(e)) return;
        }
    }

    // The list keeps at most three entries of one tag with the same
    // attributes (the parser's rule), so repeated bold text does not add up.
    // Returns the new entry's id.
    std::size_t add_formatting(const Tag& tag) {
        std::string key = tag.name + '\0';
        for (const auto& a : tag.attributes) key += a.name + '=' + std::string(a.value) + '\0';
        if (std::count_if(formatting_.begin(), formatting_.end(),
                          [&](const Formatting& f) { return f.key == key; }) >= 3)
            remove_formatting(
                std::find_if(formatting_.begin(), formatting_.end(), [&](const Formatting& f) {
                    return f.key == key;
                })->id);
        formatting_.push_back({std::move(key), ++last_formatting_id_, true});
        return last_formatting_id_;
    }

    Formatting* find_formatting(std::size_t id) {
        for (auto f = formatting_.rbegin(); f != formatting_.rend(); ++f)
            if (f->id == id) return &*f;
        return nullptr;
    }

    void remove_formatting(std::size_t id) {
        if (Formatting* f = find_formatting(id)) {
            if (!f->open) --closed_formatting_;
            formatting_.erase(formatting_.begin() + (f - formatting_.data()));
        }
    }

    // What the parser does before most start tags and text: the formatting
    // elements closed since the last open one are opened again, each a new
    // element.
    void reconstruct_formatting() {
        std::size_t first = formatting_.size();
        while (first > 0 && !formatting_[first - 1].open) --first;
        for (std::size_t i = first; i < formatting_.size(); ++i) {
            formatting_[i].open = true;
            --closed_formatting_;
            OpenElement element =
                html_element(formatting_[i].key.substr(0, formatting_[i].key.find('\0')));
            element.formatting_entry = formatting_[i].id;
            push(std::move(element));
        }
    }

    void push(OpenElement element) {
        open_.push_back(std::move(element));
        ++elements_;
        note_shape();
    }

    // An element made and closed at once (a void or self-closing one).
    void note_element_made() {
        ++elements_;
        note_shape();
    }

    void pop_to(std::size_t size) {
        while (open_.size() > size) {
            if (Formatting* f = open_.back().formatting_entry
                                    ? find_formatting(open_.back().formatting_entry)
                                    : nullptr) {
                if (f->open) ++closed_formatting_;
                f->open = false;
            }
            open_.pop_back();
        }
    }

    void note_shape() {
        deepest_ = std::max(deepest_, implied_elements + open_.size() + closed_formatting_);
        if (deepest_ > stop_above_.depth || elements_ > stop_above_.elements) stopped_ = true;
    }

    // After an HTML start tag whose content the tokenizer reads as text.
    void switch_tokenizer(std::string_view name) {
        if (name == "plaintext") {
            pos_ = html_.size();
        } else if (name == "script") {
            script_data();
        } else if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
                   name == "noframes" || name == "textarea" || name == "title") {
            pos_ = text_end(name, pos_);
            if (pos_ < html_.size())
                pop_to(open_.size() - 1);  // its end tag follows at pos_ and is read next
        }
    }

    // Where "</name" followed by a space, '/' or '>' starts, from `from`.
    std::size_t text_end(std::string_view name, std::size_t from) const {
        for (std::size_t at = html_.find("</", from); at != std::string_view::npos;
             at = html_.find("</", at + 1)) {
            if (!starts_with_nocase(html_, at + 2, name)) continue;
            const std::size_t after = at + 2 + name.size();
            if (after < html_.size() &&
                (is_space(html_[after]) || html_[after] == '/' || html_[after] == '>'))
                return at;
        }
        return html_.size();
    }

    void script_data() {
        const ScriptText text = read_script_text(html_, pos_);
        pos_ = text.end;
        if (pos_ < html_.size()) pop_to(open_.size() - 1);  // its end tag is read next
    }

    std::string_view html_;
    HtmlShape stop_above_;
    std::size_t pos_ = 0;
    bool complete_ = false;
    std::vector<OpenElement> open_;
    std::vector<Formatting> formatting_;
    std::size_t last_formatting_id_ = 0;
    std::size_t closed_formatting_ = 0;  // entries whose element is not open
    std::size_t deepest_ = implied_elements;
    std::size_t elements_ = 0;
    bool stopped_ = false;
};

}  // namespace

HtmlShape html_shape_bound(std::string_view html, const HtmlShape& stop_above) {
    return NestingScan(html, stop_above).run();
}

}  // namespace nllb::html
