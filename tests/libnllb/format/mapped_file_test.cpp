// The read-only mapping of a model file, and giving pages of it back.
#include <gtest/gtest.h>

#include <string>

#include "format/mapped_file.h"
#include "temp_dir.h"

namespace nllb {
namespace {

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    return bytes;
}

// Released pages are read again from the file, so the bytes never change;
// ranges outside the mapping, empty or within one page are ignored.
TEST(MappedFile, ReleasedPagesStillReadTheFile) {
    testing::TempDir dir;
    const std::string bytes = pattern(5 * 4096 + 123);
    dir.write("model.bin", bytes);
    const MappedFile file(dir / "model.bin");
    const auto view = file.bytes();
    ASSERT_EQ(view.size(), bytes.size());

    file.release(view.data() + 100, 3 * 4096);  // the pages wholly inside
    file.release(view.data() + 10, 20);         // inside one page: nothing
    file.release(view.data(), 0);
    file.release(view.data() + view.size() - 10, 4096);  // runs past the end: ignored
    const std::string other(4096, 'x');
    file.release(reinterpret_cast<const uint8_t*>(other.data()), other.size());  // not ours: ignored

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), bytes);
    file.release(view.data(), view.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), bytes);
}

}  // namespace
}  // namespace nllb
