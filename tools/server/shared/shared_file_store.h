// Translated files kept in the Redis that replicas share, so that any
// replica serves any download: the bytes and the download name under the
// file's random id, both expiring by Redis' own clock at the end of the
// file's lifetime.
//
// The limits (--stored-files, --stored-size) count every replica's files:
// a sorted set holds each file's id by its expiry time and a hash its size,
// and one script drops what has expired and takes room for a new file
// atomically. Unlike a replica's own store, nothing is deleted early to
// make room: a file that does not fit is refused with the time until the
// oldest expires (503 with Retry-After), or at once when it is larger than
// the whole store (413). A replica started with another --stored-size or
// --stored-files than its peers holds its own uploads to its own numbers,
// counted against everyone's files.
//
// An upload goes to Redis in chunks of one MiB under a name of its own
// (expiring too), and becomes the file in one MULTI/EXEC: a connection lost
// mid-upload leaves no file, only a part that expires, and its room is given
// back when Redis can still be told.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/file_store.h"
#include "server/shared/shared_storage.h"

namespace nllb::server {

class SharedFileStore : public TranslatedFiles {
public:
    SharedFileStore(SharedStorage& storage, std::chrono::milliseconds lifetime,
                    FileStoreLimits limits);

    // Throws StoreRefusal, StorageUnavailable and StorageError besides.
    std::string put(std::string_view download_name, std::string_view bytes) override;
    // Throws StorageUnavailable and StorageError.
    std::optional<Found> get(std::string_view public_name) const override;

    static constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

private:
    SharedStorage& storage_;
    std::chrono::milliseconds lifetime_;
    FileStoreLimits limits_;
};

}  // namespace nllb::server
