// An office document's zip container (.docx, .odt, .epub): its parts read by
// name under limits checked before anything is inflated, and the same
// archive written again with some parts replaced and every other entry's
// stored bytes copied as they were, in the same order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct zip;

namespace nllb::documents {

// An archive the package refuses; the message says what was wrong with it.
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackageLimits {
    std::uint64_t max_entries = 10000;
    // Declared uncompressed sizes of all entries together.
    std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
    // One part read into memory (the XML parts a format translates).
    std::uint64_t max_part_bytes = std::uint64_t{256} << 20;
    // Uncompressed to compressed, for entries above ratio_floor_bytes: XML
    // deflates about 10:1, a zip bomb a thousand times better.
    std::uint64_t max_ratio = 200;
    std::uint64_t ratio_floor_bytes = std::uint64_t{1} << 20;
};

class ZipPackage {
public:
    // Checks every entry's name (no absolute names, no ".." components, no
    // backslashes), that none is encrypted, and the limits. Throws PackageError.
    explicit ZipPackage(std::string_view bytes, const PackageLimits& limits = {});

    const std::vector<std::string>& names() const { return names_; }
    bool contains(std::string_view name) const;
    // The entry's uncompressed bytes; nothing when there is no such entry.
    // Throws PackageError for an entry that cannot be inflated, that is larger
    // than the limit or holds other bytes than it declares.
    std::optional<std::string> read(std::string_view name) const;

    // The archive with each named entry's contents replaced (deflated) and
    // every other entry copied without being inflated again.
    std::string write(const std::map<std::string, std::string>& replaced) const;

private:
    // Shared so that a moved package keeps the buffer its archive reads.
    std::shared_ptr<const std::string> bytes_;
    std::shared_ptr<zip> archive_;
    PackageLimits limits_;
    std::vector<std::string> names_;
    std::vector<std::uint64_t> sizes_;
    std::unordered_map<std::string, std::size_t> index_;  // by name: the first entry so named
};

}  // namespace nllb::documents
