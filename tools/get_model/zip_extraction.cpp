/*
 * Unpacks a zip archive in two passes over the same open handle. checked_entries first judges each
 * entry's name, type and declared size and records them as EntryInfo, so a refusal there leaves
 * the disk untouched. extract_archive then creates the folders and has write_entry stream each
 * file, holding the real bytes to the recorded size and checksum. ArchiveError means the archive
 * itself is at fault, FetchError that the machine failed, and fetch_model deletes the archive only
 * for the former.
 */
#include "get_model/zip_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "get_model/fetch_error.h"

namespace nllb::get_model {
namespace {

// A model directory holds a handful of files; millions of empty entries would
// only fill the disk's tables.
constexpr zip_int64_t max_entries = 10000;

// zip_discard frees the handle without writing anything back and, unlike zip_close, has no failure
// to report.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// What the archive declares about one entry, kept from the checking pass so that the writing pass
// can compare the real bytes with it.
struct EntryInfo {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool is_directory = false;
};

Archive open_archive(const std::filesystem::path& path) {
    int code = 0;
    // ZIP_CHECKCONS compares each local header with the central directory, so
    // the two cannot tell different stories about an entry.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Copied into a string because zip_error_fini releases the text the pointer refers to.
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        // Failing to open or read the file says nothing about its contents, so it must not become
        // an ArchiveError, which would make the caller delete the archive.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ)
            throw FetchError("cannot read " + path.string() + ": " + message);
        throw ArchiveError(path.string() + " is not a valid zip archive: " + message);
    }
    return Archive(archive);
}

void check_name(const std::string& name) {
    if (name.empty() || name.starts_with('/'))
        throw ArchiveError("the archive holds an entry with an absolute or empty name: \"" + name + "\"");
    // A zero byte in a raw entry name cannot reach here: libzip hands names
    // over as C strings, which end at it, and the shorter name is the one
    // checked and written.
    if (name.find('\\') != std::string::npos)
        throw ArchiveError("the archive holds an entry with a backslash in its name: \"" + name + "\"");
    // Walks the name one component at a time and compares whole components: "a/../b" is refused at
    // its second one, while "a..b" passes.
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        if (component == "..")
            throw ArchiveError("the archive holds an entry that climbs out of its folder: \"" + name + "\"");
        // Without a further slash this was the last component. A name such as "dir/" ends through
        // the loop condition instead, with nothing left.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
}

// Unix file types are kept in the upper half of the external attributes of
// archives made on Unix; a link would point the next entries anywhere.
void check_type(zip_t* archive, zip_uint64_t index, const std::string& name, bool is_directory) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX)
        return;
    // A Unix mode of 0xA1FF in the upper half shifts down and masks to 0xA000, which is S_IFLNK.
    const mode_t type = (attributes >> 16) & S_IFMT;
    // Type 0 means that no file type was recorded. A folder type is accepted only with a trailing
    // slash in the name, because the name alone decides later whether a folder or a file is made.
    if (type == 0 || type == S_IFREG || (type == S_IFDIR && is_directory)) return;
    if (type == S_IFLNK)
        throw ArchiveError("the archive holds a symbolic link, which a model never needs: \"" + name + "\"");
    throw ArchiveError("the archive holds a special file, which a model never needs: \"" + name + "\"");
}

// Adds exactly one element per archive index, or throws; extract_archive relies on this to use a
// position in the vector as the libzip index.
std::vector<EntryInfo> checked_entries(zip_t* archive, std::uint64_t max_content_bytes) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > max_entries)
        throw ArchiveError("the archive holds " + std::to_string(count) + " entries, far more than a model needs");
    std::vector<EntryInfo> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip fills only the fields flagged in valid, so name, size and checksum are each
        // confirmed before use.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_CRC))
            throw ArchiveError("the archive's entry " + std::to_string(i) + " cannot be read: " +
                               zip_strerror(archive));
        EntryInfo entry{stat.name, stat.size, stat.crc, false};
        check_name(entry.name);
        entry.is_directory = entry.name.ends_with('/');
        check_type(archive, index, entry.name, entry.is_directory);
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            throw ArchiveError("the archive holds an encrypted entry: \"" + entry.name + "\"");
        if (entry.is_directory && entry.size != 0)
            throw ArchiveError("the archive holds a folder entry with contents: \"" + entry.name + "\"");
        // The entry's own size is tested as well as the sum because the addition can wrap: a total
        // of 1 plus a size of 2^64 - 1 gives 0, which would pass the second test alone.
        total += entry.size;
        if (entry.size > max_content_bytes || total > max_content_bytes)
            throw ArchiveError("the archive declares more than " + std::to_string(max_content_bytes) +
                               " bytes of contents, far more than a model needs; refused as a zip bomb");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string system_message(int error) { return std::strerror(error); }

void write_entry(zip_t* archive, zip_uint64_t index, const EntryInfo& entry, const std::filesystem::path& path) {
    const Entry source(zip_fopen_index(archive, index, 0));
    if (!source) throw ArchiveError("cannot read the archive's entry \"" + entry.name + "\": " + zip_strerror(archive));
    // O_EXCL: an entry repeated under the same name is refused, not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // The target folder starts out empty, so a path that exists was made by an earlier entry
        // of this same archive.
        if (errno == EEXIST) throw ArchiveError("the archive holds \"" + entry.name + "\" twice");
        throw FetchError("cannot write " + path.string() + ": " + system_message(errno));
    }
    // Closes the descriptor on each way out, including the throws below.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    std::vector<char> buffer(1 << 16);
    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        const zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            zip_error_t* error = zip_file_get_error(source.get());
            // libzip compares the checksum itself on reaching the end of an entry, so a mismatch
            // can surface as a failed read before the comparison after the loop.
            if (zip_error_code_zip(error) == ZIP_ER_CRC)
                throw ArchiveError("the archive's entry \"" + entry.name + "\" is corrupt: its checksum does not match");
            throw ArchiveError("the archive's entry \"" + entry.name + "\" cannot be unpacked: " +
                               zip_error_strerror(error));
        }
        if (n == 0) break;
        const auto bytes = static_cast<std::uint64_t>(n);
        // Tested before the chunk is written, so no file outgrows its declared size and the total
        // checked beforehand also bounds the disk space used.
        if (written + bytes > entry.size)
            throw ArchiveError("the archive's entry \"" + entry.name + "\" holds more than the " +
                               std::to_string(entry.size) + " bytes it declares");
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
        // write may take only part of a chunk: if 40000 of 65536 bytes go out, the next call
        // starts at offset 40000 with 25536 left.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t put = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (put < 0 && errno == EINTR) continue;
            // errno is set only when write returns -1. A return of 0 is reported as a full disk,
            // since retrying it could loop forever.
            if (put <= 0) throw FetchError("cannot write " + path.string() + ": " + system_message(put < 0 ? errno : ENOSPC));
            done += put;
        }
        written += bytes;
    }
    // An excess has already thrown inside the loop, so this catches an entry that ends early.
    if (written != entry.size)
        throw ArchiveError("the archive's entry \"" + entry.name + "\" holds " + std::to_string(written) +
                           " bytes, not the " + std::to_string(entry.size) + " it declares");
    if (static_cast<std::uint32_t>(crc) != entry.crc)
        throw ArchiveError("the archive's entry \"" + entry.name + "\" is corrupt: its checksum does not match");
    // Forces the data out so that a delayed write error is reported here, before the caller moves
    // the model into place and removes the archive.
    if (::fsync(fd) != 0) throw FetchError("cannot write " + path.string() + ": " + system_message(errno));
}

}  // namespace

void extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& into,
                     std::uint64_t max_content_bytes) {
    const Archive archive = open_archive(archive_path);
    const std::vector<EntryInfo> entries = checked_entries(archive.get(), max_content_bytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryInfo& entry = entries[i];
        const std::filesystem::path path = into / entry.name;
        std::error_code error;
        // An archive may list "m/model.bin" without an entry for "m/", so a file's parent folders
        // are made here too; folders that already exist are no error.
        std::filesystem::create_directories(entry.is_directory ? path : path.parent_path(), error);
        if (error) {
            // A file entry earlier in the archive named like this folder.
            if (error == std::errc::file_exists || error == std::errc::not_a_directory)
                throw ArchiveError("the archive holds \"" + entry.name + "\" under a name that is also a file");
            throw FetchError("cannot create a folder in " + into.string() + ": " + error.message());
        }
        if (!entry.is_directory) write_entry(archive.get(), i, entry, path);
    }
}

}  // namespace nllb::get_model
