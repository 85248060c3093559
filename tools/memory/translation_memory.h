// The translation memory: pairs of a source sentence (or a whole text) and
// the translation a person gave for it, per language pair, in an SQLite
// database. Lookups read the database's pages as they need them (nothing is
// copied into RAM at open), so a memory of millions of pairs opens at once.
//
// Whose pairs a lookup sees, the one rule: every pair has an owner, the
// shared memory ("") or one API key. A lookup for a key finds that key's
// pair first and the shared one after; a pair stored for a key is never
// seen by another key and never replaces a shared pair or another key's.
// A server without keys, and nllb-translate, read and write the shared memory.
//
// Safe from any thread. Writes go through one connection, one transaction at
// a time; other processes writing the same file wait for SQLite's lock
// (write-ahead log, so readers never wait for a writer).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nllb::memory {

// A memory file that cannot be opened, read or written; the message names
// the file and says why (not a memory, damaged, locked by another program).
class MemoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest source or translation stored, in bytes: a sentence or a
// paragraph, not a book.
inline constexpr std::size_t max_entry_bytes = 64 * 1024;

struct MemoryEntry {
    std::string source_language;  // FLORES-200 codes
    std::string target_language;
    std::string source;       // as given (valid UTF-8)
    std::string translation;  // as given (valid UTF-8)
    std::string owner;        // "" shared; else memory_owner(key)
};

// Why the memory does not take the entry, or nothing when it does: its
// source and translation must be valid UTF-8 of at most max_entry_bytes with
// more than white space, and without control characters other than tab and
// line breaks (a TMX file cannot hold them).
std::optional<std::string> entry_refusal(const MemoryEntry& entry);

// The owner name of an API key's pairs: a digest, so that the file never
// holds the key itself.
std::string memory_owner(std::string_view api_key);

class TranslationMemory {
public:
    // Opens the memory at file, creating an empty one when no file is there.
    // Throws MemoryError for a file that is not an SQLite database, that is
    // damaged, that is another program's database or a newer version's, or
    // that another program keeps locked for longer than lock_wait (the
    // longest any access waits for another program's lock).
    explicit TranslationMemory(const std::filesystem::path& file,
                               std::chrono::milliseconds lock_wait = std::chrono::seconds(5));
    ~TranslationMemory();
    TranslationMemory(const TranslationMemory&) = delete;
    TranslationMemory& operator=(const TranslationMemory&) = delete;

    // For each source (valid UTF-8), the translation stored for it from
    // source_language into target_language, owner's own first, then the
    // shared one. Throws MemoryError.
    std::vector<std::optional<std::string>> recall(const std::vector<std::string_view>& sources,
                                                   std::string_view source_language,
                                                   std::string_view target_language,
                                                   std::string_view owner) const;

    // Stores the entries in one transaction, each replacing the pair its
    // owner had for the same source and languages. Throws MemoryError (and
    // stores nothing) for an entry with an entry_refusal, or when the file
    // cannot be written.
    void remember(const std::vector<MemoryEntry>& entries);

    // Every pair, shared ones first, in a stable order. Throws MemoryError.
    void for_each(const std::function<void(const MemoryEntry&)>& visit) const;

    std::size_t size() const;

    const std::filesystem::path& file() const;

private:
    struct Connections;
    std::unique_ptr<Connections> connections_;
};

}  // namespace nllb::memory
