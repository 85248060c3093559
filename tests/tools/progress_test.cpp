// What nllb-translate shows on standard error while it translates.
#include "translate/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nllb::cli {
namespace {

// Collects what a Progress writes to its stream.
class CapturedStream {
public:
    // open_memstream keeps the addresses of data_ and size_ and writes through them at each flush,
    // which is why the object must stay where it was built and copying is deleted below.
    CapturedStream() : stream_(open_memstream(&data_, &size_)) {}
    ~CapturedStream() {
        // Closing comes first, because it still flushes into the buffer; the buffer belongs to the
        // caller and outlives the stream, hence the free.
        std::fclose(stream_);
        std::free(data_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* stream() const { return stream_; }
    std::string text() {
        // data_ and size_ are current only after a flush.
        std::fflush(stream_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    // Declared last so that the initialisers of data_ and size_ run before open_memstream fills
    // them.
    std::FILE* stream_;
};

TEST(Progress, ElsewhereThanATerminalPrintsOneLinePerUpdate) {
    CapturedStream captured;
    {
        const auto progress = make_progress(captured.stream(), false);
        progress->update(32, 40);
        progress->hide();
        progress->update(40, 40);
    }
    EXPECT_EQ(captured.text(), "32/40 sentences\n40/40 sentences\n");
}

TEST(Progress, OnATerminalABarIsRedrawnInPlaceAndEndsItsLine) {
    CapturedStream captured;
    {
        // The closing newline is expected only once the inner block has destroyed progress. The
        // bar has 30 cells, so 12 of 40 fills 12 * 30 / 40 = 9.
        const auto progress = make_progress(captured.stream(), true);
        progress->update(12, 40);
        progress->update(40, 40);
    }
    EXPECT_EQ(captured.text(),
              "\r[#########.....................] 12/40 sentences"
              "\r[##############################] 40/40 sentences\n");
}

TEST(Progress, AHiddenBarLeavesABlankLineStartAndComesBackAtTheNextUpdate) {
    CapturedStream captured;
    const auto progress = make_progress(captured.stream(), true);
    progress->update(1, 2);
    const std::size_t drawn = captured.text().size() - 1;  // without the leading \r
    progress->hide();
    // Index 0 holds the first \r and the bar fills 1 to drawn, so drawn + 1 is where hide() began
    // writing.
    EXPECT_EQ(captured.text().substr(drawn + 1), "\r" + std::string(drawn, ' ') + "\r");
    progress->update(2, 2);
    EXPECT_TRUE(captured.text().ends_with("] 2/2 sentences"));
}

TEST(Progress, NothingShownEndsNoLine) {
    CapturedStream captured;
    { const auto progress = make_progress(captured.stream(), true); }
    EXPECT_EQ(captured.text(), "");
}

}  // namespace
}  // namespace nllb::cli
