/*
 * Reads parts of a zip archive held in memory through libzip and writes a copy of it with some
 * parts replaced. The constructor checks each entry's name, encryption, declared size and ratio
 * before any contents are inflated, and fills names_, sizes_ and index_, which share libzip's
 * entry numbers. read() looks a name up there and inflates that entry through the archive kept
 * open over bytes_. write() works on a fresh copy of those bytes, so the package itself does not
 * change and can be written again.
 */
#include "documents/zip_package.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nllb::documents {
namespace {

// zip_discard drops the archive without writing pending changes, so leaving write() by an
// exception never stores half of the replacements.
struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscarder>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;
using Source = std::unique_ptr<zip_source_t, SourceFreer>;

// The 0 tells libzip that it does not own the buffer, so the bytes must outlive the source and
// every archive opened on it.
Source buffer_source(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) throw PackageError("out of memory while opening the archive");
    return Source(source);
}

// The same over a copy of the bytes that libzip owns, for writing: when the
// entries replaced come after a long unchanged start, libzip (1.7) keeps
// that start of the buffer in the archive it writes and frees it with that
// archive, which it must not do to bytes it was only lent.
Source owned_buffer_source(const std::string& bytes) {
    // Allocated with malloc because libzip releases the buffer with free. malloc(0) may return
    // null, which would look like running out of memory, hence the single byte for an empty
    // archive.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!copy) throw PackageError("out of memory while writing the archive");
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(copy, bytes.size(), 1, &error);
    zip_error_fini(&error);
    if (!source) {
        std::free(copy);
        throw PackageError("out of memory while writing the archive");
    }
    return Source(source);
}

// libzip checks each local header against the central directory
// (ZIP_CHECKCONS), so the two cannot describe an entry differently.
Archive open_archive(zip_source_t* source, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, flags, &error);
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive) throw PackageError("the file is not a readable zip archive: " + message);
    // A successful open takes over the caller's reference. The extra one lets the caller's Source
    // and the archive each release their own; without it the source would be freed twice, and
    // write() could not read the result after zip_close.
    zip_source_keep(source);
    return Archive(archive);
}

void check_name(const std::string& name) {
    if (name.empty() || name.starts_with('/'))
        throw PackageError("the archive holds an entry with an absolute or empty name: \"" + name +
                           "\"");
    if (name.find('\\') != std::string::npos)
        throw PackageError("the archive holds an entry with a backslash in its name: \"" + name +
                           "\"");
    // Compares whole components between slashes: "a/../b" is refused at its second component,
    // while "a..b" passes. When no slash is left, substr(0, npos) takes the remainder, so a
    // trailing ".." is caught too.
    std::string_view rest(name);
    for (;;) {
        const std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..")
            throw PackageError("the archive holds an entry that climbs out of its folder: \"" +
                               name + "\"");
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

ZipPackage::ZipPackage(std::string_view bytes, const PackageLimits& limits)
    : bytes_(std::make_shared<const std::string>(bytes)), limits_(limits) {
    // The local Source may go at the end of the constructor because the archive holds its own
    // reference; the bytes stay alive in bytes_, which is declared before archive_ and so
    // destroyed after it.
    const Source source = buffer_source(*bytes_);
    Archive archive = open_archive(source.get(), ZIP_RDONLY | ZIP_CHECKCONS);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits_.max_entries)
        throw PackageError("the archive holds " + std::to_string(count) +
                           " entries, more than the " + std::to_string(limits_.max_entries) +
                           " a document may have");
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) !=
                0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) ||
            !(stat.valid & ZIP_STAT_COMP_SIZE))
            throw PackageError("the archive's entry " + std::to_string(i) + " cannot be read");
        const std::string name = stat.name;
        check_name(name);
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            throw PackageError("the archive's entry \"" + name + "\" is encrypted");
        // The size is tested alone as well as in the sum because the sum can wrap: 10 plus 2^64 -
        // 5 gives 5, which would pass the limit on the total.
        total += stat.size;
        if (stat.size > limits_.max_total_bytes || total > limits_.max_total_bytes)
            throw PackageError("the archive declares more than " +
                               std::to_string(limits_.max_total_bytes) +
                               " bytes of contents; refused as a zip bomb");
        // Dividing avoids the overflow that comp_size * max_ratio could have. With the default
        // limits, 2,000,000 declared bytes divided by 200 give 10,000, so 9,999 compressed bytes
        // are refused and 10,000 accepted.
        if (stat.size > limits_.ratio_floor_bytes && stat.size / limits_.max_ratio > stat.comp_size)
            throw PackageError("the archive's entry \"" + name + "\" inflates " +
                               std::to_string(stat.comp_size) + " bytes to " +
                               std::to_string(stat.size) + "; refused as a zip bomb");
        // emplace keeps the first entry of a repeated name, while names_ and sizes_ grow for each
        // entry so that their positions stay equal to libzip's indexes.
        index_.emplace(name, names_.size());
        names_.push_back(name);
        sizes_.push_back(stat.size);
    }
    archive_ = std::shared_ptr<zip>(archive.release(), ArchiveDiscarder());
}

bool ZipPackage::contains(std::string_view name) const {
    return index_.contains(std::string(name));
}

std::optional<std::string> ZipPackage::read(std::string_view name) const {
    const auto found = index_.find(std::string(name));
    if (found == index_.end()) return std::nullopt;
    const std::size_t index = found->second;
    const std::string shown(name);
    const std::uint64_t size = sizes_[index];
    // Tested here and not in the constructor, so a package may hold a larger part as long as
    // nobody reads it.
    if (size > limits_.max_part_bytes)
        throw PackageError("the archive's part \"" + shown + "\" holds " + std::to_string(size) +
                           " bytes, more than the " + std::to_string(limits_.max_part_bytes) +
                           " read at most");
    const Entry entry(zip_fopen_index(archive_.get(), index, 0));
    if (!entry)
        throw PackageError("the archive's part \"" + shown +
                           "\" cannot be opened: " + zip_strerror(archive_.get()));
    // One byte more than declared, to tell an entry that holds more.
    std::string contents(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < contents.size()) {
        const zip_int64_t n =
            zip_fread(entry.get(), contents.data() + filled, contents.size() - filled);
        if (n < 0)
            throw PackageError("the archive's part \"" + shown + "\" cannot be inflated: " +
                               zip_error_strerror(zip_file_get_error(entry.get())));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // For an entry declaring 100 bytes the buffer has 101: a count of 101 means it holds more, and
    // a count below 100 that the data ended early.
    if (filled != size)
        throw PackageError("the archive's part \"" + shown + "\" does not hold the " +
                           std::to_string(size) + " bytes it declares");
    contents.resize(filled);
    return contents;
}

std::string ZipPackage::write(const std::map<std::string, std::string>& replaced) const {
    const Source source = owned_buffer_source(*bytes_);
    {
        Archive archive = open_archive(source.get(), 0);
        for (const auto& [name, contents] : replaced) {
            const auto found = index_.find(name);
            if (found == index_.end())
                throw PackageError("the archive has no part \"" + name + "\" to replace");
            const auto index = static_cast<zip_int64_t>(found->second);
            zip_error_t error;
            zip_error_init(&error);
            // libzip reads these lent bytes during zip_close, so replaced must stay unchanged
            // until then.
            zip_source_t* part =
                zip_source_buffer_create(contents.data(), contents.size(), 0, &error);
            zip_error_fini(&error);
            if (!part) throw PackageError("out of memory while writing the archive");
            if (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(index), part, 0) != 0) {
                zip_source_free(part);
                throw PackageError(std::string("cannot replace \"") + name +
                                   "\": " + zip_strerror(archive.get()));
            }
            zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     ZIP_CM_DEFLATE, 0);
        }
        if (zip_close(archive.get()) != 0)
            throw PackageError(std::string("cannot write the archive: ") +
                               zip_strerror(archive.get()));
        // A successful zip_close has already freed the archive, so the deleter must not run. After
        // a failed one the archive still exists and the deleter discards it.
        archive.release();
    }
    // zip_close wrote the new archive into the buffer source (or left it as
    // it was when nothing changed).
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source.get(), &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        zip_source_open(source.get()) != 0)
        throw PackageError("cannot read back the written archive");
    std::string out(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t n = zip_source_read(source.get(), out.data(), out.size());
    zip_source_close(source.get());
    if (n < 0 || static_cast<std::uint64_t>(n) != stat.size)
        throw PackageError("cannot read back the written archive");
    return out;
}

}  // namespace nllb::documents
