#include "documents/docx/docx_document.h"

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "documents/formats.h"
#include "documents/office_xml.h"

namespace nllb::documents {
namespace {

constexpr std::string_view main_part = "word/document.xml";
constexpr std::string_view properties_part = "docProps/core.xml";
constexpr OfficeFormat docx_format{".docx", "Word document", main_part, "an old binary Word file",
                                   ".docx or .odt"};

// Where Word and LibreOffice keep the other paragraphs a reader sees.
bool is_story_part(std::string_view name) {
    if (name == "word/footnotes.xml" || name == "word/endnotes.xml" || name == "word/comments.xml")
        return true;
    for (const std::string_view prefix : {"word/header", "word/footer"}) {
        if (!name.starts_with(prefix) || !name.ends_with(".xml")) continue;
        const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

// Elements around runs inside a paragraph whose runs are translated. An
// inline content control (w:sdt) holds its runs in its w:sdtContent, a
// container inside the control's.
bool is_container(pugi::xml_node node) {
    return named(node, "w:hyperlink") || named(node, "w:ins") || named(node, "w:smartTag") ||
           named(node, "w:customXml") || named(node, "w:sdt") || named(node, "w:sdtContent");
}

// A paragraph's or a container's properties, written back with it.
bool is_properties(pugi::xml_node node) {
    return named(node, "w:pPr") || named(node, "w:smartTagPr") || named(node, "w:customXmlPr") ||
           named(node, "w:sdtPr") || named(node, "w:sdtEndPr");
}

// Every paragraph in document order, those of a text box (inside a
// drawing, an atom of its own paragraph) after the paragraph that holds it.
std::vector<pugi::xml_node> all_paragraphs(const pugi::xml_document& xml) {
    std::vector<pugi::xml_node> paragraphs;
    std::size_t depth = 0;
    for (pugi::xml_node node = xml.first_child(); node; node = next_node(node, xml, true, depth))
        if (named(node, "w:p")) paragraphs.push_back(node);
    return paragraphs;
}

}  // namespace

// What an element or atom of a paragraph's block was in the source.
struct ElementSource {
    bool container = false;  // around runs: a hyperlink, a tracked insertion, a smart tag
    pugi::xml_node node;     // the container, or the run's w:rPr (none: a run without properties)
};
struct AtomSource {
    pugi::xml_node node;
    bool inside_run = false;  // a run's child, written in a run with run_properties
    pugi::xml_node run_properties;
};
struct Paragraph {
    std::size_t block = 0;
    std::size_t field_depth = 0;  // of the complex fields open where it starts
    std::vector<ElementSource> elements;
    std::vector<AtomSource> atoms;
};

struct DocxDocument::Part {
    std::string name;
    pugi::xml_document xml;
    bool properties = false;            // docProps/core.xml: its title is the one block
    std::vector<Paragraph> paragraphs;  // by position among all_paragraphs
    std::vector<std::size_t> listed;    // indices into all_paragraphs
};

namespace {

// Reads one paragraph into a block. A complex field (w:fldChar begin ...
// end) can span paragraphs, so its depth is the part's.
class ParagraphReader {
public:
    ParagraphReader(Paragraph& paragraph, markup::Block& block, std::size_t& field_depth)
        : paragraph_(paragraph), block_(block), field_depth_(field_depth) {}

    void read(pugi::xml_node p) { read_children(p, {}, 0); }

private:
    // Runs are read in their containers (nested no deeper than the part's
    // depth limit); container is 0 for the paragraph, 1 + the element's index
    // for a container element.
    void read_children(pugi::xml_node parent, const std::vector<std::size_t>& outer,
                       std::size_t container) {
        for (pugi::xml_node child : parent.children()) {
            if (child.type() != pugi::node_element || is_properties(child) ||
                named(child, "w:proofErr"))
                continue;
            if (named(child, "w:r")) {
                read_run(child, outer, container);
            } else if (is_container(child)) {
                std::vector<std::size_t> style = outer;
                style.push_back(add_element(true, child));
                read_children(child, style, style.back() + 1);
            } else {
                add_atom({child, false, {}}, outer);
            }
        }
    }

    std::size_t add_element(bool container, pugi::xml_node node) {
        paragraph_.elements.push_back({container, node});
        // A container has an id or a target: written once, never split.
        block_.elements.push_back({container});
        return block_.elements.size() - 1;
    }

    void add_atom(AtomSource source, std::vector<std::size_t> style) {
        block_.atoms.push_back({size_, paragraph_.atoms.size(), std::move(style)});
        paragraph_.atoms.push_back(source);
    }

    void add_text(std::string text, std::vector<std::size_t> style) {
        if (text.empty()) return;
        if (separator_ && text.front() != ' ') {
            size_ += 1;
            block_.runs.push_back({" ", *separator_, false});
        }
        separator_.reset();
        size_ += text.size();
        last_ = text.back();
        block_.runs.push_back({std::move(text), std::move(style), false});
    }

    void read_run(pugi::xml_node run, const std::vector<std::size_t>& outer,
                  std::size_t container) {
        const pugi::xml_node properties = run.child("w:rPr");
        bool field = field_depth_ > 0;
        for (pugi::xml_node child : run.children()) {
            if (named(child, "w:instrText")) field = true;
            if (!named(child, "w:fldChar")) continue;
            field = true;
            const std::string_view type = child.attribute("w:fldCharType").value();
            if (type == "begin") ++field_depth_;
            else if (type == "end" && field_depth_ > 0) --field_depth_;
        }
        // A field's code and its result (a page number, a table of contents)
        // are the field's to write, not the translator's.
        if (field) {
            add_atom({run, false, {}}, outer);
            return;
        }
        const auto key = std::make_pair(container, serialized(properties));
        auto found = run_elements_.find(key);
        if (found == run_elements_.end())
            found = run_elements_.emplace(key, add_element(false, properties)).first;
        std::vector<std::size_t> style = outer;
        style.push_back(found->second);
        for (pugi::xml_node child : run.children()) {
            if (child.type() != pugi::node_element || named(child, "w:rPr") ||
                named(child, "w:lastRenderedPageBreak"))
                continue;
            if (named(child, "w:t")) {
                add_text(child.child_value(), style);
                continue;
            }
            add_atom({child, true, properties}, outer);
            // Words on both sides of a tab or a line break stay apart for
            // the translator.
            const bool separates =
                named(child, "w:tab") || named(child, "w:br") || named(child, "w:cr");
            if (separates && size_ > 0 && last_ != ' ') separator_ = style;
        }
    }

    Paragraph& paragraph_;
    markup::Block& block_;
    std::size_t& field_depth_;
    std::size_t size_ = 0;
    char last_ = ' ';
    std::optional<std::vector<std::size_t>> separator_;  // a space to put before the next word
    std::map<std::pair<std::size_t, std::string>, std::size_t> run_elements_;
};

std::unique_ptr<DocxDocument::Part> parse_part(const ZipPackage& package, const std::string& name) {
    auto part = std::make_unique<DocxDocument::Part>();
    part->name = name;
    load_office_part(part->xml, package, name, docx_format);
    return part;
}

}  // namespace

DocxDocument::~DocxDocument() = default;

DocxDocument::DocxDocument(std::string_view bytes)
    : package_(open_office_package(bytes, docx_format)) {
    std::vector<std::string> names{std::string(main_part)};
    for (const std::string& name : package_.names())
        if (is_story_part(name)) names.push_back(name);
    try {
        for (const std::string& name : names) {
            std::unique_ptr<Part> part = parse_part(package_, name);
            const std::vector<pugi::xml_node> paragraphs = all_paragraphs(part->xml);
            std::size_t field_depth = 0;
            for (std::size_t i = 0; i < paragraphs.size(); ++i) {
                Paragraph paragraph;
                paragraph.field_depth = field_depth;
                markup::Block block;
                ParagraphReader(paragraph, block, field_depth).read(paragraphs[i]);
                if (!has_visible_text(block)) continue;
                paragraph.block = blocks_.size();
                blocks_.push_back(std::move(block));
                part->paragraphs.push_back(std::move(paragraph));
                part->listed.push_back(i);
            }
            parts_.push_back(std::move(part));
        }
        if (package_.contains(properties_part)) {
            std::unique_ptr<Part> part = parse_part(package_, std::string(properties_part));
            part->properties = true;
            const pugi::xml_node title = core_title(part->xml);
            markup::Block block;
            block.runs.push_back({title.child_value(), {}, false});
            if (title && has_visible_text(block)) {
                part->paragraphs.push_back({blocks_.size(), 0, {}, {}});
                blocks_.push_back(std::move(block));
                parts_.push_back(std::move(part));
            }
        }
    } catch (const PackageError& error) {
        throw FormatError(std::string("the .docx file cannot be read: ") + error.what());
    }
}

namespace {

// Writes the projection after the paragraph's children, moving its atoms
// there (a drawing keeps the text box paragraphs written before it), then
// removes the children it replaced. The paragraph's elements and atoms are
// nodes of the tree being written.
void write_paragraph(pugi::xml_node p, const Paragraph& paragraph,
                     const markup::Projection& projection) {
    std::vector<pugi::xml_node> replaced;
    for (const pugi::xml_node child : p.children())
        if (!is_properties(child)) replaced.push_back(child);
    std::unordered_set<const void*> moved;
    const std::size_t count = projection.pieces.size();
    const std::vector<std::optional<std::size_t>> runs =
        runs_of_pieces(projection, [&](std::size_t element) {
            return element < paragraph.elements.size() && !paragraph.elements[element].container;
        });

    // The containers open around the current piece, outermost first, and
    // the nodes written for them.
    std::vector<std::pair<std::size_t, pugi::xml_node>> open;
    for (std::size_t i = 0; i < count; ++i) {
        const markup::Piece& piece = projection.pieces[i];
        const std::optional<std::size_t> run = runs[i];
        std::vector<std::size_t> containers;
        for (const std::size_t element : piece.style)
            if (element < paragraph.elements.size() && paragraph.elements[element].container)
                containers.push_back(element);
        std::size_t kept = 0;
        while (kept < open.size() && kept < containers.size() &&
               open[kept].first == containers[kept])
            ++kept;
        open.resize(kept);
        for (std::size_t c = kept; c < containers.size(); ++c) {
            const pugi::xml_node source = paragraph.elements[containers[c]].node;
            pugi::xml_node written =
                (open.empty() ? p : open.back().second).append_child(source.name());
            for (const pugi::xml_attribute attribute : source.attributes())
                written.append_copy(attribute);
            for (const pugi::xml_node child : source.children())
                if (is_properties(child)) written.append_copy(child);
            open.emplace_back(containers[c], written);
        }
        pugi::xml_node target = open.empty() ? p : open.back().second;
        if (piece.is_atom) {
            if (piece.atom >= paragraph.atoms.size()) continue;
            const AtomSource& atom = paragraph.atoms[piece.atom];
            if (!atom.inside_run) {
                target.append_move(atom.node);
                moved.insert(atom.node.internal_object());
                continue;
            }
            pugi::xml_node r = target.append_child("w:r");
            if (atom.run_properties) r.append_copy(atom.run_properties);
            r.append_move(atom.node);
            continue;
        }
        if (piece.text.empty()) continue;
        pugi::xml_node r = target.append_child("w:r");
        if (run && paragraph.elements[*run].node) r.append_copy(paragraph.elements[*run].node);
        pugi::xml_node t = r.append_child("w:t");
        t.append_attribute("xml:space") = "preserve";
        t.append_child(pugi::node_pcdata).set_value(piece.text.c_str());
    }
    for (const pugi::xml_node child : replaced)
        if (!moved.contains(child.internal_object())) p.remove_child(child);
}

}  // namespace

std::string DocxDocument::render(const std::vector<markup::Projection>& projections) const {
    if (projections.size() != blocks_.size())
        throw std::invalid_argument("a .docx document is rendered from one projection per block");
    std::map<std::string, std::string> replaced;
    for (const std::unique_ptr<Part>& part : parts_) {
        if (part->paragraphs.empty()) continue;
        pugi::xml_document xml;
        xml.reset(part->xml);
        if (part->properties) {
            const pugi::xml_node title = core_title(xml);
            title.text().set(text_of(projections[part->paragraphs.front().block]).c_str());
        } else {
            // Read again in the copy, so that the atoms moved are its nodes;
            // written last to first, so that a text box's paragraphs are
            // written before the paragraph whose drawing holds them moves it.
            const std::vector<pugi::xml_node> paragraphs = all_paragraphs(xml);
            std::vector<Paragraph> copies;
            for (std::size_t i = 0; i < part->paragraphs.size(); ++i) {
                Paragraph copy;
                markup::Block block;
                std::size_t field_depth = part->paragraphs[i].field_depth;
                ParagraphReader(copy, block, field_depth).read(paragraphs[part->listed[i]]);
                copies.push_back(std::move(copy));
            }
            for (std::size_t i = copies.size(); i-- > 0;)
                write_paragraph(paragraphs[part->listed[i]], copies[i],
                                projections[part->paragraphs[i].block]);
        }
        replaced.emplace(part->name, saved(xml));
    }
    return package_.write(replaced);
}

}  // namespace nllb::documents
