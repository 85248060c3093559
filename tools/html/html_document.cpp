#include "html/html_document.h"

#include "html/html_flows.h"
#include "html/html_shape.h"
#include "html/html_tags.h"
#include "html/tag_context.h"
#include "html/xhtml_source.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <stdexcept>

namespace nllb::html {
namespace {

std::string_view piece(const GumboStringPiece& p) { return {p.data ? p.data : "", p.length}; }

// xml: for XHTML, which knows no &nbsp; and no control characters but tab
// and line ends.
std::string escape_text(std::string_view text, bool xml) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (xml && static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        if (xml && c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&#160;";
            ++i;
        } else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";  // no-break spaces stay visible in the markup
            ++i;
        } else out += c;
    }
    return out;
}

// Angle brackets are escaped too: a value is read as text only while the
// reader agrees where the element stands, and a browser running scripts reads
// the content of a noscript as text, in which a value's "</noscript>" would
// end it. xml: for XHTML, which allows no control characters but tab and line
// ends.
std::string escape_attribute(std::string_view value, bool xml = false) {
    std::string out;
    for (const char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (xml && static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        else out += c;
    }
    return out;
}

// A quoted value as written, its entities kept, with its angle brackets
// escaped (see escape_attribute).
std::string escape_angle_brackets(std::string_view quoted) {
    std::string out;
    out.reserve(quoted.size());
    for (const char c : quoted) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A DOCTYPE's identifier, which the parser reads without entities and which
// holds no '>' and at most one kind of quote: quoted with the other.
std::string quoted_identifier(std::string_view identifier) {
    const char quote = identifier.find('"') == std::string_view::npos ? '"' : '\'';
    return quote + std::string(identifier) + quote;
}

// A name the writer can put in a tag as it stands; malformed input can leave
// quotes or angle brackets in names, and such an attribute is dropped.
bool is_plain_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '.' || c >= 0x80;
    });
}

// xml: an unknown element keeps the case of its name, which XML tells apart.
std::string tag_name(const GumboElement& element, bool xml) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
            GumboStringPiece original = element.original_tag;
            gumbo_tag_from_original_text(&original);
            if (const char* svg = gumbo_normalize_svg_tagname(&original)) return svg;
        }
        return gumbo_normalized_tagname(element.tag);
    }
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    std::string name(piece(original));
    if (element.tag_namespace == GUMBO_NAMESPACE_HTML && !xml)
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The name read back from the source stops where a tag name never does
    // (at a vertical tab, say), so "<xmp\v>" would come back as a real xmp.
    const bool parses_alike = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
    if (parses_alike && is_plain_name(name)) return name;
    // A name that cannot be written becomes one the parser treats alike; in
    // SVG and MathML never an HTML name, which would end the foreign content.
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) return "g";
    if (element.tag_namespace == GUMBO_NAMESPACE_MATHML) return "mrow";
    return "span";
}

// Plaintext, or a script whose text ends inside "<!--<script>" (which only the
// end of the input ends): whatever is written after either becomes its text.
bool runs_to_end_of_input(const GumboElement& element) {
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    if (element.tag == GUMBO_TAG_PLAINTEXT) return true;
    if (element.tag != GUMBO_TAG_SCRIPT) return false;
    std::string text;
    for (unsigned i = 0; i < element.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) text += child->v.text.text;
    }
    return read_script_text(text, 0).ends_escaped;
}

// values: translated attribute values, by attribute. xml: XHTML's, where
// every attribute has a value and an empty element may close its own tag.
void write_start_tag(const GumboElement& element, const std::string& name, std::string& out,
                     const std::unordered_map<const void*, std::string>& values, bool xml,
                     bool self_closing = false) {
    out += '<';
    out += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const std::string_view attribute_name = piece(attribute->original_name);
        if (!is_plain_name(attribute_name)) continue;
        out += ' ';
        out += attribute_name;
        if (const auto translated = values.find(attribute); translated != values.end()) {
            out += "=\"" + escape_attribute(translated->second, xml) + '"';
            continue;
        }
        const std::string_view original = piece(attribute->original_value);
        const char quote = original.empty() ? '\0' : original.front();
        if (*attribute->value == '\0' && quote != '"' && quote != '\'') {  // no value (hidden)
            if (xml) out += "=\"\"";
            continue;
        }
        // A quoted value is kept as written (its entities too); an unquoted
        // one is quoted.
        if (original.size() >= 2 && (quote == '"' || quote == '\'') && original.back() == quote &&
            original.substr(1, original.size() - 2).find(quote) == std::string_view::npos) {
            out += '=';
            out += escape_angle_brackets(original);
        } else {
            out += "=\"" + escape_attribute(attribute->value, xml) + '"';
        }
    }
    out += self_closing ? "/>" : ">";
}

const GumboVector* children_of(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
    return nullptr;
}

bool starts_noscript_end(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "</" || text.size() - at < 10) return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + 2 + i])) != "noscript"[i])
            return false;
    return true;
}

// "--" cannot stand inside a comment, so each dash that follows a dash gets
// a space before it; one pass, however many dashes.
// In XML, a comment cannot end with a dash either. In a noscript, which a
// browser running scripts reads as text, "</noscript" would end it: it gets
// a space after its "<".
void write_comment(std::string_view text, std::string& out, bool xml, bool in_noscript) {
    out += "<!--";
    char previous = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-' && previous == '-') out += ' ';
        out += c;
        if (in_noscript && starts_noscript_end(text, i)) out += ' ';
        previous = c;
    }
    if (xml && previous == '-') out += ' ';
    out += "-->";
}

// Walks the tree without recursion, so that any depth can be measured.
std::size_t depth_of(const GumboNode* root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (const GumboVector* children = children_of(node))
            for (unsigned i = 0; i < children->length; ++i)
                stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
    }
    return deepest;
}

std::string nested_too_deep() {
    return "HTML elements are nested more than " + std::to_string(max_html_depth) + " deep";
}

}  // namespace

HtmlDocument::HtmlDocument(std::string_view html, Syntax syntax) : xml_(syntax == Syntax::xhtml) {
    if (xml_) {
        XhtmlSource xhtml = xhtml_for_html_parser(html);
        source_ = std::move(xhtml.html);
        declaration_ = std::move(xhtml.declaration);
    } else {
        source_ = html;
    }
    // Checked before parsing: the parser's work grows with the square of the
    // nesting, so measuring its tree afterwards would come too late.
    const HtmlShape shape = html_shape_bound(source_, {max_html_depth, max_html_elements});
    if (shape.depth > max_html_depth) throw HtmlError(nested_too_deep());
    if (shape.elements > max_html_elements)
        throw HtmlError("HTML makes more than " + std::to_string(max_html_elements) +
                        " elements (formatting elements left open are made again in every paragraph)");
    GumboOptions options = kGumboDefaultOptions;
    // Each parse error the parser records copies its stack of open elements:
    // none is needed, and hostile markup makes millions.
    options.max_errors = 0;
    options.userdata = &allocations_;
    options.allocator = [](void* userdata, size_t size) -> void* {
        // gumbo cannot fail an allocation, nor may an exception cross its C code.
        void* block = std::malloc(size);
        if (!block) std::abort();
        static_cast<Allocations*>(userdata)->live.insert(block);
        return block;
    };
    options.deallocator = [](void* userdata, void* block) {
        if (static_cast<Allocations*>(userdata)->live.erase(block)) std::free(block);
    };
    try {
        output_ = gumbo_parse_with_options(&options, source_.data(), source_.size());
        if (!output_) throw HtmlError("cannot parse the HTML");
        if (depth_of(output_->document) > max_html_depth)
            throw HtmlError(nested_too_deep());
        flows_ = std::make_unique<FlowCollection>(collect_flows(output_->document));
    } catch (...) {
        for (void* block : allocations_.live) std::free(block);
        throw;
    }
}

HtmlDocument::~HtmlDocument() {
    for (void* block : allocations_.live) std::free(block);
}

const std::vector<markup::Block>& HtmlDocument::blocks() const { return flows_->blocks; }

std::string HtmlDocument::render(const std::vector<markup::Projection>& projections) const {
    if (projections.size() != flows_->blocks.size())
        throw std::logic_error("one projection per block expected");
    Output output{projections, {}, {}, 0, {}, 0, 0, {}};
    for (const auto& [attribute, block] : flows_->attribute_blocks) {
        std::string value;
        for (const markup::Piece& piece : projections[block].pieces) value += piece.text;
        // A value the model gave no words for keeps its own.
        if (value.find_first_not_of(' ') != std::string::npos)
            output.attribute_values.emplace(attribute, std::move(value));
    }
    output.text.reserve(source_.size() + source_.size() / 4);
    write(output_->document, output);
    if (!output.held.empty()) {
        if (output.nodes_written == output.nodes_written_when_held) output.text.resize(output.held_at);
        output.text += output.held;
    }
    return std::move(output.text);
}

void HtmlDocument::write(const GumboNode* node, Output& output) const {
    ++output.nodes_written;
    std::string& out = output.text;
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT: {
        const GumboDocument& document = node->v.document;
        out += declaration_;
        if (document.has_doctype) {
            out += "<!DOCTYPE ";
            out += is_plain_name(document.name) ? document.name : "html";
            if (*document.public_identifier)
                out += " PUBLIC " + quoted_identifier(document.public_identifier);
            if (*document.system_identifier)
                out += (*document.public_identifier ? " " : " SYSTEM ") +
                       quoted_identifier(document.system_identifier);
            out += '>';
        }
        write_children(node, output);
        break;
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        write_element(node, output);
        break;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
        write_text(node, output);
        break;
    case GUMBO_NODE_CDATA:
        out += "<![CDATA[";
        out += node->v.text.text;
        out += "]]>";
        break;
    case GUMBO_NODE_COMMENT:
        write_comment(node->v.text.text, out, xml_, output.context.in_noscript);
        break;
    }
}

void HtmlDocument::write_element(const GumboNode* node, Output& output) const {
    std::string& out = output.text;
    const GumboElement& element = node->v.element;
    // The html, head and body elements the parser added around a fragment.
    const bool added = (node->parse_flags & GUMBO_INSERTION_BY_PARSER) != 0 && element.original_tag.length == 0 &&
                       (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_HEAD || element.tag == GUMBO_TAG_BODY);
    const std::string name = tag_name(element, xml_);
    const TagContext outer = output.context;
    if (!xml_ && !added && !reads_back_alike(outer, element, name)) {
        // Written as tags, it would be read back as another element or
        // elsewhere (html/tag_context.h): its content alone stands here.
        write_children(node, output);
        return;
    }
    if (runs_to_end_of_input(element)) {
        // Everything after <plaintext> is read as its text, even tags: only
        // its texts are written (the parser may have put formatting elements
        // around them), raw.
        std::string held;
        write_start_tag(element, name, held, output.attribute_values, xml_);
        write_raw_texts(node, held);
        output.held = std::move(held);
        output.held_at = out.size();
        output.nodes_written_when_held = output.nodes_written;
        return;
    }
    const bool empty_void = is_void_element(element) && element.children.length == 0;
    if (!added)
        write_start_tag(element, name, out, output.attribute_values, xml_, xml_ && empty_void);
    if (empty_void) return;
    output.context = context_inside(outer, element);
    write_children(node, output);
    output.context = outer;
    if (!added) out += "</" + name + '>';
}

void HtmlDocument::write_children(const GumboNode* node, Output& output) const {
    const GumboVector& children = *children_of(node);
    for (unsigned i = 0; i < children.length;) {
        if (const auto flow = flows_->flow_at.find({node, i}); flow != flows_->flow_at.end()) {
            write_flow(flow->second, output);
            i = flows_->flows[flow->second].end;
            continue;
        }
        write(static_cast<const GumboNode*>(children.data[i]), output);
        ++i;
    }
}

// Writes a flow's pieces, opening and closing its style elements as the
// style changes from piece to piece. A whole element once closed is not
// opened again (the projection keeps it contiguous; this holds across the
// lines of a flow too), and a verbatim element is written once, as it came,
// in place of the pieces that name it.
class HtmlDocument::FlowWriter {
public:
    FlowWriter(const HtmlDocument& document, const Flow& flow,
               const std::vector<markup::Element>& elements, Output& output)
        : document_(document),
          flow_(flow),
          elements_(elements),
          output_(output),
          closed_(flow.elements.size(), false),
          written_(flow.elements.size(), false) {}

    void text(const std::string& text, const std::vector<std::size_t>& style) {
        const std::size_t verbatim = move_to(style);
        if (verbatim == none) {
            output_.text += escape_text(text, document_.xml_);
        } else if (!written_[verbatim]) {
            written_[verbatim] = true;
            document_.write(flow_.elements[verbatim], output_);
        }
    }

    void object(const GumboNode* node, const std::vector<std::size_t>& style) {
        move_to(style);
        document_.write(node, output_);
    }

    void close_all() { move_to({}); }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    bool known(std::size_t element) const { return element < flow_.elements.size(); }

    // Makes the open elements the style's (up to a verbatim element, which
    // it returns; none otherwise).
    std::size_t move_to(const std::vector<std::size_t>& style) {
        std::vector<std::size_t> target;
        std::size_t verbatim = none;
        for (const std::size_t element : style) {
            if (!known(element) || closed_[element]) continue;
            if (flow_.verbatim[element]) {
                verbatim = element;
                break;
            }
            target.push_back(element);
        }
        std::size_t common = 0;
        while (common < open_.size() && common < target.size() && open_[common] == target[common])
            ++common;
        while (open_.size() > common) {
            const std::size_t element = open_.back();
            open_.pop_back();
            const OpenStyle& opened = outer_.back();
            if (opened.written)
                output_.text +=
                    "</" + tag_name(flow_.elements[element]->v.element, document_.xml_) + '>';
            output_.context = opened.outer;
            outer_.pop_back();
            if (element < elements_.size() && elements_[element].whole) closed_[element] = true;
        }
        for (std::size_t k = common; k < target.size(); ++k) {
            const GumboElement& element = flow_.elements[target[k]]->v.element;
            const std::string name = tag_name(element, document_.xml_);
            // As in write_element: what would be read back as another element
            // keeps its content without its tags.
            const bool written = document_.xml_ || reads_back_alike(output_.context, element, name);
            if (written)
                write_start_tag(element, name, output_.text, output_.attribute_values,
                                document_.xml_);
            outer_.push_back({output_.context, written});
            if (written) output_.context = context_inside(output_.context, element);
            open_.push_back(target[k]);
        }
        return verbatim;
    }

    const HtmlDocument& document_;
    const Flow& flow_;
    const std::vector<markup::Element>& elements_;
    Output& output_;
    // Each open style element's context outside it, and whether its tags are
    // written.
    struct OpenStyle {
        TagContext outer;
        bool written;
    };

    std::vector<std::size_t> open_;
    std::vector<OpenStyle> outer_;  // one for each of open_
    std::vector<bool> closed_;   // whole elements already written
    std::vector<bool> written_;  // verbatim elements already written
};

void HtmlDocument::write_flow(std::size_t index, Output& output) const {
    const Flow& flow = flows_->flows[index];
    ++output.nodes_written;
    output.text += escape_text(flow.leading, xml_);
    FlowWriter writer(*this, flow, flows_->blocks[flow.first_block].elements, output);
    for (std::size_t line = 0; line < flow.lines; ++line) {
        if (line > 0) {
            const auto& [line_break, style] = flow.line_breaks[line - 1];
            writer.object(line_break, style);
        }
        for (const markup::Piece& piece : output.projections[flow.first_block + line].pieces) {
            if (!piece.is_atom) writer.text(piece.text, piece.style);
            else if (piece.atom < flow.objects.size())
                writer.object(flow.objects[piece.atom], piece.style);
        }
    }
    writer.close_all();
    output.text += escape_text(flow.trailing, xml_);
}

void HtmlDocument::write_raw_texts(const GumboNode* node, std::string& out) const {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA)
        out += node->v.text.text;
    if (const GumboVector* children = children_of(node))
        for (unsigned i = 0; i < children->length; ++i)
            write_raw_texts(static_cast<const GumboNode*>(children->data[i]), out);
}

void HtmlDocument::write_text(const GumboNode* node, Output& output) const {
    std::string& out = output.text;
    if (output.context.raw_text) {
        const std::string_view text(node->v.text.text);
        out += text;
        return;
    }
    // Untranslated text is written as it came, so its entities stay; only when
    // the parser moved text away from where it stood (its source then holds
    // markup), or read a NUL (which means U+FFFD or nothing, depending on
    // where it stands), is the decoded text escaped instead.
    const std::string_view original = piece(node->v.text.original_text);
    if (!original.empty() && original.find('<') == std::string_view::npos &&
        original.find('\0') == std::string_view::npos) {
        for (const char c : original) {
            if (c == '>') out += "&gt;";
            else out += c;
        }
    } else {
        out += escape_text(node->v.text.text, xml_);
    }
}

}  // namespace nllb::html
