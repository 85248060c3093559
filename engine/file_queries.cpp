/*
 * Answers both existence questions from one platform query, so a missing entry fails both.
 */
#include "file_queries.h"

#include "platform/operating_system.h"

bool FileExists(const std::u16string& APath) {
    return platform::QueryEntry(APath) == platform::TEntryKind::File;
}

bool DirectoryExists(const std::u16string& APath) {
    return platform::QueryEntry(APath) == platform::TEntryKind::Directory;
}
