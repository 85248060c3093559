/*
 * Keeps sentence pairs in one SQLite file and answers lookups from it. Opening checks or creates
 * the file on the single write connection, and only then can readers be opened, since their
 * prepared lookup needs the table to exist. Lookups borrow a read-only connection from a pool and
 * hand it back after a clean commit, while writes queue on a mutex and commit as one batch. Both
 * sides reduce a source to the same white-space-normalised key, so a change to that normalisation
 * would leave stored pairs unfindable. SQLite failures become MemoryError.
 */
#include "memory/translation_memory.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <mutex>
#include <utility>

#include "memory/memory_key.h"
#include "text/utf8.h"

namespace nllb::memory {
namespace {

// PRAGMA application_id: marks the file as a memory of this program, so that
// another program's database is refused instead of written into.
constexpr int application_id = 0x4E4C4D31;  // "NLM1"
// PRAGMA user_version: the layout below. A later layout gets a higher number
// and an upgrade step; a file of a number above this one is refused.
constexpr int schema_version = 1;

// source_key holds the normalised text that lookups compare, and source the text as given, which
// for_each hands out. WITHOUT ROWID stores the rows in the primary key's own tree, so a lookup by
// languages, key and owner needs no second index.
constexpr const char* schema =
    "CREATE TABLE entries ("
    " source_language TEXT NOT NULL,"
    " target_language TEXT NOT NULL,"
    " source_key TEXT NOT NULL,"  // memory_key.h
    " owner TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " translation TEXT NOT NULL,"
    " PRIMARY KEY (source_language, target_language, source_key, owner)"
    ") WITHOUT ROWID";

// The owner's own pair sorts before the shared one ('' is only equal to itself).
constexpr const char* lookup_sql =
    "SELECT translation FROM entries WHERE source_language = ?1 AND target_language = ?2"
    " AND source_key = ?3 AND owner IN (?4, '') ORDER BY owner = '' LIMIT 1";

// A conflict on the whole primary key replaces the row, so the owner is part of what must match: a
// key's pair leaves the shared one alone. When one batch holds the same key twice, the later entry
// wins.
constexpr const char* insert_sql =
    "INSERT OR REPLACE INTO entries"
    " (source_language, target_language, source_key, owner, source, translation)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Owns one prepared statement. It must be destroyed before its connection, so it is declared after
// the connection wherever both live in one scope or struct.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, const std::string& where) {
        // SQLite sets the handle to null when preparing fails, so throwing here leaks nothing
        // although the destructor will not run.
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            throw MemoryError(where + ": " + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }

    // SQLITE_STATIC makes SQLite keep the pointer and copy nothing: the text must stay alive and
    // unchanged until the statement has been stepped for the last time with it. Indexes count from
    // 1, as in ?1.
    void bind(int index, std::string_view text) const {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string column_text(sqlite3_stmt* statement, int column) {
    // The text is fetched before its byte count, the order SQLite asks for, because fetching may
    // convert the value and change its length. A null pointer, as for an SQL NULL, becomes an
    // empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return bytes ? std::string(bytes,
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

// One SQLite connection, closed with it.
class Connection {
public:
    Connection(const std::filesystem::path& file, int flags, std::chrono::milliseconds lock_wait)
        : file_(file.string()) {
        // NOMUTEX turns off SQLite's own locking of the connection, so two threads must never use
        // one at the same time. write_mutex ensures that for the writer, and a reader belongs to
        // one call while it is out of the pool.
        const int status =
            sqlite3_open_v2(file_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (status != SQLITE_OK) {
            // A failed open usually still yields a handle, which holds the message and must be
            // closed; it is null only when SQLite could not allocate one. The reason is copied
            // before the close frees it, and the close is done here because the destructor does
            // not run after a throwing constructor.
            const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
            sqlite3_close(db_);
            throw MemoryError("cannot open the translation memory " + file_ + ": " + reason);
        }
        sqlite3_busy_timeout(db_, static_cast<int>(lock_wait.count()));
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }

    // The message for a failed call: the file, what was done and SQLite's
    // reason, with advice where the reason alone does not say what to do.
    [[noreturn]] void fail(const std::string& doing) const {
        // Code and message describe the connection's latest call, so fail must run before any
        // other call on it, a ROLLBACK included.
        const int code = sqlite3_errcode(db_);
        std::string message =
            "translation memory " + file_ + ": cannot " + doing + ": " + sqlite3_errmsg(db_);
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
            message += " (the file is damaged or is not a translation memory)";
        else if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            message += " (another program holds the file locked)";
        throw MemoryError(message);
    }

    void execute(const char* sql, const std::string& doing) const {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(doing);
    }

    // The first column of the query's first row, as a number.
    int integer_pragma(const char* sql, const std::string& doing) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) fail(doing);
        const int status = sqlite3_step(statement);
        const int value = status == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
        // Finalised before fail can throw, since nothing else owns this raw statement; the value
        // was read first because the row goes away with it.
        sqlite3_finalize(statement);
        if (status != SQLITE_ROW) fail(doing);
        return value;
    }

    // Runs a query whose answer is not needed (a pragma that answers a row).
    void query(const char* sql, const std::string& doing) const { integer_pragma(sql, doing); }

    const std::string& name() const { return file_; }

private:
    std::string file_;
    sqlite3* db_ = nullptr;
};

// A reading connection with its lookup prepared once.
struct Reader {
    // The connection is declared before the lookup, so it is opened first and closed last.
    Reader(const std::filesystem::path& file, std::chrono::milliseconds lock_wait)
        : connection(file, SQLITE_OPEN_READONLY, lock_wait),
          lookup(connection.db(), lookup_sql, "cannot read " + file.string()) {}
    Connection connection;
    Statement lookup;
};

// The cheap length check comes first, so the scans below run over at most 65536 bytes, and the
// text is known to be valid UTF-8 before it is normalised.
std::optional<std::string> text_refusal(std::string_view text, const char* what) {
    const std::string name = what;
    if (text.size() > max_entry_bytes)
        return name + " is longer than " + std::to_string(max_entry_bytes) + " bytes";
    if (!is_valid_utf8(text)) return name + " is not valid UTF-8";
    if (normalise_white_space(text).empty()) return name + " is empty";
    // The cast matters where char is signed: the byte 0xC3, the first of "é", would read as -61
    // and be refused as a control character.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return name + " holds a control character";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> entry_refusal(const MemoryEntry& entry) {
    if (auto refusal = text_refusal(entry.source, "the source")) return refusal;
    return text_refusal(entry.translation, "the translation");
}

// The SHA-256 digest in hexadecimal after "key:", 4 + 64 = 68 characters. The prefix also means
// that no key's owner name can equal the empty name of the shared memory.
std::string memory_owner(std::string_view api_key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(api_key.data(), api_key.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string owner = "key:";
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 gives 'a' and then '7'.
        owner.push_back(hex[digest[i] >> 4]);
        owner.push_back(hex[digest[i] & 15]);
    }
    return owner;
}

// The state behind a TranslationMemory. The two mutexes are separate, so taking or returning a
// reader never waits for a write. Members are destroyed in reverse order, so the idle readers
// close before the writer.
struct TranslationMemory::Connections {
    Connections(const std::filesystem::path& path, std::chrono::milliseconds wait)
        : file(path),
          lock_wait(wait),
          writer(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, wait) {}

    std::filesystem::path file;
    std::chrono::milliseconds lock_wait;
    std::mutex write_mutex;
    Connection writer;
    std::mutex readers_mutex;
    std::vector<std::unique_ptr<Reader>>
        idle_readers;  // opened on demand, kept for the next lookup

    // The pool has no fixed size: when three lookups overlap, up to three readers are opened and
    // all are kept. Opening happens after the lock is released, so a slow open does not hold up
    // other threads.
    std::unique_ptr<Reader> take_reader() {
        {
            const std::lock_guard lock(readers_mutex);
            if (!idle_readers.empty()) {
                auto reader = std::move(idle_readers.back());
                idle_readers.pop_back();
                return reader;
            }
        }
        return std::make_unique<Reader>(file, lock_wait);
    }

    // Takes back only a reader with no open transaction and its lookup reset, since the next
    // caller begins a new transaction on it at once.
    void give_back(std::unique_ptr<Reader> reader) {
        const std::lock_guard lock(readers_mutex);
        idle_readers.push_back(std::move(reader));
    }

    // Makes a new file a memory, or checks that an existing one is one of
    // ours, of a layout this program reads; then checks that the file can
    // be written now (not held by another program).
    void prepare() {
        // The first read of the file: garbage fails here as "not a database".
        const int id = writer.integer_pragma("PRAGMA application_id", "read its header");
        const int version = writer.integer_pragma("PRAGMA user_version", "read its header");
        const int tables =
            writer.integer_pragma("SELECT count(*) FROM sqlite_schema", "read its tables");
        // A file just created has no tables and an application id of 0. A database with tables but
        // no id is somebody else's and falls through to the refusal below.
        if (tables == 0 && id == 0) {
            // Set before BEGIN, because SQLite cannot change to or from a write-ahead log inside a
            // transaction.
            writer.query("PRAGMA journal_mode = WAL", "use a write-ahead log");
            writer.execute("BEGIN IMMEDIATE", "start writing");
            try {
                // Table, id and version are committed together, so an interrupted creation does
                // not leave a table without its mark.
                writer.execute(schema, "create its table");
                writer.execute(
                    ("PRAGMA application_id = " + std::to_string(application_id)).c_str(),
                    "mark it as a translation memory");
                writer.execute(("PRAGMA user_version = " + std::to_string(schema_version)).c_str(),
                               "set its version");
                writer.execute("COMMIT", "create it");
            } catch (...) {
                sqlite3_exec(writer.db(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            return;
        }
        if (id != application_id)
            throw MemoryError(
                "translation memory " + writer.name() +
                ": the file is an SQLite database of another program, not a translation memory");
        if (version > schema_version)
            throw MemoryError("translation memory " + writer.name() +
                              ": the file has layout version " + std::to_string(version) +
                              ", made by a newer version of this program (this one reads " +
                              std::to_string(schema_version) + ")");
        writer.query("PRAGMA journal_mode = WAL", "use a write-ahead log");
        // Reads the table's first page, where a cut or overwritten file shows.
        // (A query, finished before the lock below: a connection still
        // reading would be refused the write lock at once, without waiting.)
        writer.query("SELECT count(*) FROM (SELECT 1 FROM entries LIMIT 1)", "read its entries");
        // A lock held for longer than the busy timeout now would hold every
        // suggestion later: say so at start.
        writer.execute("BEGIN IMMEDIATE", "lock it for writing");
        writer.execute("ROLLBACK", "lock it for writing");
    }
};

TranslationMemory::TranslationMemory(const std::filesystem::path& file,
                                     std::chrono::milliseconds lock_wait)
    : connections_(std::make_unique<Connections>(file, lock_wait)) {
    // If this throws, the connections_ member is already built and is destroyed with its open
    // writer.
    connections_->prepare();
}

TranslationMemory::~TranslationMemory() = default;

const std::filesystem::path& TranslationMemory::file() const { return connections_->file; }

std::vector<std::optional<std::string>> TranslationMemory::recall(
    const std::vector<std::string_view>& sources, std::string_view source_language,
    std::string_view target_language, std::string_view owner) const {
    std::vector<std::optional<std::string>> found(sources.size());
    if (sources.empty()) return found;
    std::unique_ptr<Reader> reader = connections_->take_reader();
    sqlite3_stmt* lookup = reader->lookup.get();
    reader->lookup.bind(1, source_language);
    reader->lookup.bind(2, target_language);
    reader->lookup.bind(4, owner);
    // One read transaction for the whole batch: one snapshot, one lock.
    reader->connection.execute("BEGIN", "start reading");
    // Any failure drops the reader instead of returning it to the pool, so a connection in an
    // unknown state is not used again.
    try {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string key = normalise_white_space(sources[i]);
            // A source that cannot have a stored pair keeps its empty slot, so found[i] still
            // answers sources[i].
            if (key.empty() || key.size() > max_entry_bytes) continue;
            reader->lookup.bind(3, key);
            const int status = sqlite3_step(lookup);
            if (status == SQLITE_ROW) found[i] = column_text(lookup, 0);
            else if (status != SQLITE_DONE) reader->connection.fail("look up a sentence");
            // The statement must be reset before the next key can be bound, and its read must end
            // before the COMMIT below.
            sqlite3_reset(lookup);
        }
    } catch (...) {
        sqlite3_reset(lookup);
        sqlite3_exec(reader->connection.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // The bound pointers refer to the caller's text and to a key that is already gone, so they are
    // cleared before the reader goes back to the pool.
    sqlite3_clear_bindings(lookup);
    reader->connection.execute("COMMIT", "finish reading");
    connections_->give_back(std::move(reader));
    return found;
}

void TranslationMemory::remember(const std::vector<MemoryEntry>& entries) {
    // Every entry is checked before the lock is taken, so one refused entry costs no transaction.
    for (const MemoryEntry& entry : entries)
        if (const auto refusal = entry_refusal(entry)) throw MemoryError("not stored: " + *refusal);
    Connections& c = *connections_;
    const std::lock_guard lock(c.write_mutex);
    // Declared after the lock, so it is finalised while the writer is still held.
    Statement insert(c.writer.db(), insert_sql,
                     "translation memory " + c.writer.name() + ": cannot write");
    // IMMEDIATE takes the write lock now, so the wait for another process happens here and not at
    // the first insert.
    c.writer.execute("BEGIN IMMEDIATE", "start writing");
    try {
        for (const MemoryEntry& entry : entries) {
            const std::string key = normalise_white_space(entry.source);
            insert.bind(1, entry.source_language);
            insert.bind(2, entry.target_language);
            insert.bind(3, key);
            insert.bind(4, entry.owner);
            insert.bind(5, entry.source);
            insert.bind(6, entry.translation);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) c.writer.fail("store a pair");
            sqlite3_reset(insert.get());
        }
        // Inside the try, because a COMMIT that fails as busy leaves the transaction open and the
        // ROLLBACK must end it.
        c.writer.execute("COMMIT", "store the pairs");
    } catch (...) {
        // Its result is ignored: the exception in flight already carries the first error's
        // message.
        sqlite3_exec(c.writer.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Streams the rows, so visit sees one reused entry and must copy what it wants to keep. Neither
// mutex is held during the calls. The reader is closed on return, also when visit throws.
void TranslationMemory::for_each(const std::function<void(const MemoryEntry&)>& visit) const {
    const std::unique_ptr<Reader> reader = connections_->take_reader();
    Statement all(reader->connection.db(),
                  "SELECT source_language, target_language, source, translation, owner FROM entries"
                  " ORDER BY owner, source_language, target_language, source_key",
                  "translation memory " + reader->connection.name() + ": cannot read");
    MemoryEntry entry;
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(all.get())) == SQLITE_ROW) {
        entry.source_language = column_text(all.get(), 0);
        entry.target_language = column_text(all.get(), 1);
        entry.source = column_text(all.get(), 2);
        entry.translation = column_text(all.get(), 3);
        entry.owner = column_text(all.get(), 4);
        visit(entry);
    }
    // The loop ends on any status but a row, so a read error must be told apart from the end here,
    // or a partial listing would pass for a whole one.
    if (status != SQLITE_DONE) reader->connection.fail("read its pairs");
}

std::size_t TranslationMemory::size() const {
    const std::unique_ptr<Reader> reader = connections_->take_reader();
    return static_cast<std::size_t>(
        reader->connection.integer_pragma("SELECT count(*) FROM entries", "count its pairs"));
}

}  // namespace nllb::memory
