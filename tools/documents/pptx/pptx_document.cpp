#include "documents/pptx/pptx_document.h"

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "documents/formats.h"
#include "documents/office_xml.h"

namespace nllb::documents {
namespace {

constexpr std::string_view main_part = "ppt/presentation.xml";
constexpr std::string_view properties_part = "docProps/core.xml";
constexpr OfficeFormat pptx_format{".pptx", "PowerPoint presentation", main_part,
                                   "an old binary PowerPoint file", ".pptx or .odp"};
constexpr std::string_view slide_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
constexpr std::string_view notes_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide";

// The part a relationship of the part in folder (ending in '/') names:
// relative to the folder, or from the package's root after a '/'. Nothing
// for a name that climbs out of the package.
std::optional<std::string> resolve(std::string_view folder, std::string_view target) {
    std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(folder) + std::string(target);
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string resolved;
    for (const std::string& segment : segments) resolved += (resolved.empty() ? "" : "/") + segment;
    return resolved;
}

std::string folder_of(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "ppt/slides/slide3.xml" -> "ppt/slides/_rels/slide3.xml.rels"
std::string relationships_of(std::string_view part) {
    const std::string folder = folder_of(part);
    return folder + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

// The number in a name such as ppt/slides/slide12.xml, or nothing for
// another name.
std::optional<std::size_t> numbered(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(".xml")) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoul(std::string(digits));
}

}  // namespace

// A paragraph's block and what its elements and atoms were in the source:
// each element a run's a:rPr, each atom a break, a field, an empty run or
// anything else that is not a run with text.
struct Paragraph {
    std::size_t block = 0;
    std::vector<pugi::xml_node> run_properties;  // by element; none: a run without a:rPr
    std::vector<pugi::xml_node> atoms;
};

struct PptxDocument::Part {
    std::string name;
    pugi::xml_document xml;
    bool properties = false;            // docProps/core.xml: its title is the one block
    std::vector<Paragraph> paragraphs;  // by position among the part's a:p
    std::vector<std::size_t> listed;    // indices into the part's a:p
};

namespace {

// Kept in place when a paragraph is written: its properties first, the
// properties of its end last.
bool is_kept(pugi::xml_node node) { return named(node, "a:pPr") || named(node, "a:endParaRPr"); }

// A link in a run's properties makes them one whole element: its words come
// back together, under one target.
bool links(pugi::xml_node run_properties) {
    return run_properties.child("a:hlinkClick") || run_properties.child("a:hlinkMouseOver");
}

class ParagraphReader {
public:
    ParagraphReader(Paragraph& paragraph, markup::Block& block)
        : paragraph_(paragraph), block_(block) {}

    void read(pugi::xml_node p) {
        for (pugi::xml_node child : p.children()) {
            if (child.type() != pugi::node_element || is_kept(child)) continue;
            std::string text;
            if (named(child, "a:r"))
                for (pugi::xml_node t : child.children("a:t")) text += t.child_value();
            if (text.empty()) {
                // Words on both sides of a line break stay apart for the
                // translator: a space ends the line, where it does not show.
                if (named(child, "a:br") && last_ != ' ' && last_style_)
                    add_text(" ", *last_style_);
                add_atom(child);
                continue;
            }
            add_text(std::move(text), style_of(child.child("a:rPr")));
        }
    }

private:
    std::size_t style_of(pugi::xml_node properties) {
        const std::string key = serialized(properties);
        if (links(properties)) {
            // The same link's runs one after another share their element;
            // the same link further on is another one.
            if (last_style_ && last_key_ == key && block_.elements[*last_style_].whole)
                return *last_style_;
            last_key_ = key;
            return add_element(properties, true);
        }
        last_key_ = key;
        const auto found = shared_.find(key);
        if (found != shared_.end()) return found->second;
        return shared_.emplace(key, add_element(properties, false)).first->second;
    }

    std::size_t add_element(pugi::xml_node properties, bool whole) {
        paragraph_.run_properties.push_back(properties);
        block_.elements.push_back({whole});
        return block_.elements.size() - 1;
    }

    void add_atom(pugi::xml_node node) {
        block_.atoms.push_back({size_, paragraph_.atoms.size(), {}});
        paragraph_.atoms.push_back(node);
    }

    void add_text(std::string text, std::size_t style) {
        size_ += text.size();
        last_ = text.back();
        last_style_ = style;
        block_.runs.push_back({std::move(text), {style}, false});
    }

    Paragraph& paragraph_;
    markup::Block& block_;
    std::size_t size_ = 0;
    char last_ = ' ';
    std::optional<std::size_t> last_style_;
    std::string last_key_;
    std::map<std::string, std::size_t> shared_;
};

std::unique_ptr<PptxDocument::Part> parse_part(const ZipPackage& package, const std::string& name) {
    auto part = std::make_unique<PptxDocument::Part>();
    part->name = name;
    load_office_part(part->xml, package, name, pptx_format);
    return part;
}

// The targets of the part's relationships of that type, in their order;
// none when the part has no relationships.
std::vector<std::string> related(const ZipPackage& package, std::string_view part,
                                 std::string_view type) {
    const std::string name = relationships_of(part);
    std::vector<std::string> targets;
    if (!package.contains(name)) return targets;
    pugi::xml_document xml;
    load_office_part(xml, package, name, pptx_format);
    for (const pugi::xml_node relationship : xml.document_element().children("Relationship")) {
        if (std::string_view(relationship.attribute("TargetMode").value()) == "External" ||
            relationship.attribute("Type").value() != type)
            continue;
        if (const auto target = resolve(folder_of(part), relationship.attribute("Target").value()))
            targets.push_back(*target);
    }
    return targets;
}

// The slides in the order the presentation shows them (its p:sldIdLst, each
// r:id resolved through its relationships), each followed by its notes; then
// the slides and notes neither reached, by number, so that a presentation
// whose lists are broken is still translated whole. Each part once.
std::vector<std::string> story_parts(const ZipPackage& package,
                                     const pugi::xml_document& presentation) {
    std::map<std::string, std::string> slide_ids;  // r:id -> part
    {
        const std::string name = relationships_of(main_part);
        if (package.contains(name)) {
            pugi::xml_document xml;
            load_office_part(xml, package, name, pptx_format);
            for (const pugi::xml_node relationship :
                 xml.document_element().children("Relationship")) {
                if (relationship.attribute("Type").value() != slide_type) continue;
                if (const auto target =
                        resolve(folder_of(main_part), relationship.attribute("Target").value()))
                    slide_ids.emplace(relationship.attribute("Id").value(), *target);
            }
        }
    }
    std::vector<std::string> order;
    std::set<std::string> seen;
    const auto add = [&](const std::string& name) {
        if (package.contains(name) && name.ends_with(".xml") && seen.insert(name).second)
            order.push_back(name);
    };
    const pugi::xml_node list = presentation.document_element().child("p:sldIdLst");
    for (const pugi::xml_node slide : list.children("p:sldId")) {
        const auto found = slide_ids.find(slide.attribute("r:id").value());
        if (found == slide_ids.end() || seen.contains(found->second) ||
            !package.contains(found->second))
            continue;
        add(found->second);
        for (const std::string& notes : related(package, found->second, notes_type)) add(notes);
    }
    std::vector<std::pair<std::size_t, std::string>> rest[2];
    for (const std::string& name : package.names()) {
        if (const auto number = numbered(name, "ppt/slides/slide"))
            rest[0].emplace_back(*number, name);
        else if (const auto notes = numbered(name, "ppt/notesSlides/notesSlide"))
            rest[1].emplace_back(*notes, name);
    }
    for (auto& names : rest) {
        std::sort(names.begin(), names.end());
        for (const auto& [number, name] : names) add(name);
    }
    return order;
}

}  // namespace

PptxDocument::~PptxDocument() = default;

PptxDocument::PptxDocument(std::string_view bytes)
    : package_(open_office_package(bytes, pptx_format)) {
    try {
        pugi::xml_document presentation;
        load_office_part(presentation, package_, std::string(main_part), pptx_format);
        for (const std::string& name : story_parts(package_, presentation)) {
            std::unique_ptr<Part> part = parse_part(package_, name);
            const std::vector<pugi::xml_node> paragraphs = outer_elements(part->xml, "a:p");
            for (std::size_t i = 0; i < paragraphs.size(); ++i) {
                Paragraph paragraph;
                markup::Block block;
                ParagraphReader(paragraph, block).read(paragraphs[i]);
                if (!has_visible_text(block)) continue;
                paragraph.block = blocks_.size();
                blocks_.push_back(std::move(block));
                part->paragraphs.push_back(std::move(paragraph));
                part->listed.push_back(i);
            }
            if (!part->paragraphs.empty()) parts_.push_back(std::move(part));
        }
        if (package_.contains(properties_part)) {
            std::unique_ptr<Part> part = parse_part(package_, std::string(properties_part));
            part->properties = true;
            const pugi::xml_node title = core_title(part->xml);
            markup::Block block;
            block.runs.push_back({title.child_value(), {}, false});
            if (title && has_visible_text(block)) {
                part->paragraphs.push_back({blocks_.size(), {}, {}});
                blocks_.push_back(std::move(block));
                parts_.push_back(std::move(part));
            }
        }
    } catch (const PackageError& error) {
        throw FormatError(std::string("the .pptx file cannot be read: ") + error.what());
    }
}

namespace {

void write_paragraph(pugi::xml_node p, const Paragraph& paragraph,
                     const markup::Projection& projection) {
    pugi::xml_node end;  // a:endParaRPr stays the paragraph's last child
    for (pugi::xml_node child = p.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (named(child, "a:endParaRPr")) end = child;
        else if (!is_kept(child)) p.remove_child(child);
        child = next;
    }
    const auto add = [&](const char* name) {
        return end ? p.insert_child_before(name, end) : p.append_child(name);
    };
    const std::vector<std::optional<std::size_t>> runs = runs_of_pieces(
        projection, [&](std::size_t element) { return element < paragraph.run_properties.size(); });
    for (std::size_t i = 0; i < projection.pieces.size(); ++i) {
        const markup::Piece& piece = projection.pieces[i];
        if (piece.is_atom) {
            if (piece.atom >= paragraph.atoms.size()) continue;
            const pugi::xml_node atom = paragraph.atoms[piece.atom];
            end ? p.insert_copy_before(atom, end) : p.append_copy(atom);
            continue;
        }
        if (piece.text.empty()) continue;
        pugi::xml_node r = add("a:r");
        if (runs[i] && paragraph.run_properties[*runs[i]])
            r.append_copy(paragraph.run_properties[*runs[i]]);
        r.append_child("a:t").append_child(pugi::node_pcdata).set_value(piece.text.c_str());
    }
}

}  // namespace

std::string PptxDocument::render(const std::vector<markup::Projection>& projections) const {
    if (projections.size() != blocks_.size())
        throw std::invalid_argument("a .pptx document is rendered from one projection per block");
    std::map<std::string, std::string> replaced;
    for (const std::unique_ptr<Part>& part : parts_) {
        pugi::xml_document xml;
        xml.reset(part->xml);
        if (part->properties) {
            core_title(xml).text().set(
                text_of(projections[part->paragraphs.front().block]).c_str());
        } else {
            const std::vector<pugi::xml_node> paragraphs = outer_elements(xml, "a:p");
            for (std::size_t i = 0; i < part->paragraphs.size(); ++i)
                write_paragraph(paragraphs[part->listed[i]], part->paragraphs[i],
                                projections[part->paragraphs[i].block]);
        }
        replaced.emplace(part->name, saved(xml));
    }
    return package_.write(replaced);
}

}  // namespace nllb::documents
