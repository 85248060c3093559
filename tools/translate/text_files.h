// Reading the text to translate and writing its translation.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nllb::cli {

// A file the program cannot read or write; the message names it and says why.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole content of the file at path. Throws FileError.
std::string read_file(const std::filesystem::path& path);

// Everything on standard input. Throws FileError.
std::string read_standard_input();

// Writes to standard output. Throws FileError (a closed pipe, a full disk).
void write_standard_output(std::string_view bytes);

// A file written in a temporary file beside it and renamed over it only by
// commit(), so that a failed run leaves the earlier file as it was, never a
// truncated or half-written one.
class AtomicFile {
public:
    // Creates the temporary file, so that an unwritable place fails before any
    // work is done. Throws FileError.
    explicit AtomicFile(const std::filesystem::path& target);
    // Removes the temporary file unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view bytes);  // throws FileError
    void commit();                       // throws FileError

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace nllb::cli
