#include "documents/epub/epub_layout.h"

#include <pugixml.hpp>

#include <unordered_set>

#include "documents/epub/epub_xml.h"
#include "documents/formats.h"

namespace nllb::documents {
namespace {

constexpr std::string_view container_part = "META-INF/container.xml";
constexpr std::string_view encryption_part = "META-INF/encryption.xml";
constexpr std::string_view epub_type = "application/epub+zip";

std::string read_part(const ZipPackage& package, std::string_view name, std::string_view what) {
    std::optional<std::string> bytes = package.read(name);
    if (!bytes) throw FormatError("the .epub file holds no " + std::string(name) + " (" + std::string(what) + ")");
    return std::move(*bytes);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void check_type(const ZipPackage& package) {
    std::string type = read_part(package, "mimetype", "the file naming its type");
    // Some tools end the line; nothing else may differ.
    while (!type.empty() && (type.back() == '\n' || type.back() == '\r' || type.back() == ' ')) type.pop_back();
    if (type != epub_type)
        throw FormatError("the .epub file says its type is \"" + type.substr(0, 64) + "\", not " +
                          std::string(epub_type));
}

std::string package_file_name(const ZipPackage& package) {
    const std::string name(container_part);
    const std::string bytes = read_part(package, container_part, "which names the package file");
    pugi::xml_document xml;
    load_epub_xml(xml, bytes, name);
    pugi::xml_node chosen;
    for (pugi::xml_node rootfiles : xml.document_element().children()) {
        if (local_name(rootfiles) != "rootfiles") continue;
        for (pugi::xml_node rootfile : rootfiles.children()) {
            if (local_name(rootfile) != "rootfile" || !rootfile.attribute("full-path")) continue;
            if (std::string_view(rootfile.attribute("media-type").value()) == "application/oebps-package+xml") {
                chosen = rootfile;
                break;
            }
            if (!chosen) chosen = rootfile;
        }
        if (chosen) break;
    }
    if (!chosen) throw FormatError("the .epub file's " + name + " names no package file");
    const std::optional<std::string> opf = archive_name("", chosen.attribute("full-path").value());
    if (!opf || !package.contains(*opf))
        throw FormatError("the .epub file's package file \"" + std::string(chosen.attribute("full-path").value()) +
                          "\" is not in the archive");
    return *opf;
}

void check_not_encrypted(const ZipPackage& package, const EpubLayout& layout) {
    if (!package.contains(encryption_part)) return;
    const std::string name(encryption_part);
    const std::string bytes = read_part(package, encryption_part, "");
    pugi::xml_document xml;
    load_epub_xml(xml, bytes, name);
    std::unordered_set<std::string> texts(layout.content_documents.begin(), layout.content_documents.end());
    texts.insert(layout.package_file);
    if (layout.ncx) texts.insert(*layout.ncx);
    // Fonts may be obfuscated (a publisher's licence), and are only copied;
    // an encrypted text is under DRM.
    for (const pugi::xpath_node& found : xml.select_nodes("//*[local-name()='CipherReference']")) {
        const std::optional<std::string> target = archive_name("", found.node().attribute("URI").value());
        if (target && texts.contains(*target))
            throw FormatError("the .epub file's " + *target +
                              " is encrypted (DRM): only a book without DRM can be translated");
    }
}

}  // namespace

std::optional<std::string> archive_name(std::string_view base, std::string_view href) {
    href = href.substr(0, href.find_first_of("?#"));
    const std::size_t scheme = href.find(':');
    if (scheme != std::string_view::npos && href.substr(0, scheme).find('/') == std::string_view::npos)
        return std::nullopt;
    if (href.starts_with('/'))
        throw FormatError("the .epub file names \"" + std::string(href.substr(0, 200)) +
                          "\", an absolute path, where a name inside the book belongs");
    const std::string path = std::string(base.substr(0, base.rfind('/') + 1)) + percent_decoded(href);
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") {
            if (segments.empty())
                throw FormatError("the .epub file names \"" + std::string(href.substr(0, 200)) +
                                  "\", which climbs out of the book");
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string name;
    for (const std::string_view segment : segments) {
        if (!name.empty()) name += '/';
        name += segment;
    }
    return name;
}

EpubLayout read_epub_layout(const ZipPackage& package) {
    check_type(package);
    EpubLayout layout;
    layout.package_file = package_file_name(package);
    layout.package_bytes = read_part(package, layout.package_file, "the package file");
    pugi::xml_document opf;
    load_epub_xml(opf, layout.package_bytes, layout.package_file);
    if (local_name(opf.document_element()) != "package")
        throw FormatError("the .epub file's " + layout.package_file + " is not a package file");
    std::unordered_set<std::string> listed;
    for (pugi::xml_node manifest : opf.document_element().children()) {
        if (local_name(manifest) != "manifest") continue;
        for (pugi::xml_node item : manifest.children()) {
            if (local_name(item) != "item") continue;
            const std::string_view href = item.attribute("href").value();
            const std::string_view type = item.attribute("media-type").value();
            const std::optional<std::string> name = archive_name(layout.package_file, href);
            const bool xhtml = type == "application/xhtml+xml";
            if (!xhtml && type != "application/x-dtbncx+xml") continue;
            if (!name || !package.contains(*name)) {
                // A table of contents the reader cannot find is the book's
                // own fault, and it is not translated; a missing chapter is
                // a broken book.
                if (!xhtml) continue;
                throw FormatError("the .epub file's " + layout.package_file + " lists \"" +
                                  std::string(href.substr(0, 200)) + "\", which is not in the book");
            }
            if (!listed.insert(*name).second) continue;
            if (xhtml) layout.content_documents.push_back(*name);
            else if (!layout.ncx) layout.ncx = *name;
        }
    }
    check_not_encrypted(package, layout);
    return layout;
}

}  // namespace nllb::documents
