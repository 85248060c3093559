// Where an e-book's translatable files are in its zip package: the package
// file (OPF) META-INF/container.xml names, the XHTML documents and the NCX
// table of contents the package file's manifest lists, after the checks that
// refuse a book this program must not or cannot rewrite (no e-book type, an
// encrypted text, a path out of the archive).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/zip_package.h"

namespace nllb::documents {

struct EpubLayout {
    std::string package_file;                 // the OPF's name in the archive
    std::string package_bytes;                // its contents
    std::vector<std::string> content_documents;  // application/xhtml+xml, in manifest order
    std::optional<std::string> ncx;              // application/x-dtbncx+xml
};

// Throws FormatError naming what is wrong.
EpubLayout read_epub_layout(const ZipPackage& package);

// href (a URL relative to the file at base, percent-encoded) as a name in the
// archive; nothing for a URL with a scheme (not in the archive). Throws
// FormatError for an absolute path or one climbing out of the archive.
std::optional<std::string> archive_name(std::string_view base, std::string_view href);

}  // namespace nllb::documents
