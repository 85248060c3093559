// What nllb-translate and nllb-get-model show on standard error while they
// run: sentences after each batch and downloads, each bar with its rate and
// time left.
#include "progress/progress_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nllb::tools {
namespace {

// Collects what a ProgressWriter writes to its stream.
class CapturedStream {
public:
    CapturedStream() : stream_(open_memstream(&data_, &size_)) {}
    ~CapturedStream() {
        std::fclose(stream_);
        std::free(data_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* stream() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

TEST(SentenceProgress, ElsewhereThanATerminalPrintsOneLinePerUpdate) {
    CapturedStream captured;
    {
        ProgressWriter progress(captured.stream(), false, sentence_progress());
        progress.update(32, 40);
        progress.hide();
        progress.update(40, 40);
    }
    EXPECT_EQ(captured.text(), "32/40 sentences\n40/40 sentences\n");
}

TEST(SentenceProgress, OnATerminalABarWithTheRateAndTimeLeftIsRedrawnInPlaceAndEndsItsLine) {
    CapturedStream captured;
    double now = 0;
    {
        ProgressWriter progress(captured.stream(), true, sentence_progress(), [&] { return now; });
        // The first batch carries the model's start: the rate counts from it.
        progress.update(12, 40);
        now = 2;
        progress.update(24, 40);
        now = 6;
        progress.update(40, 40);
    }
    EXPECT_EQ(captured.text(),
              "\r[#########.....................] 12/40 sentences"
              "\r[##################............] 24/40 sentences  6.0 sentences/s  0:03 left"
              // Spaces wipe the end of the longer line before it.
              "\r[##############################] 40/40 sentences  4.7 sentences/s           \n");
}

TEST(SentenceProgress, AHiddenBarLeavesABlankLineStartAndComesBackAtTheNextUpdate) {
    CapturedStream captured;
    {
        ProgressWriter progress(captured.stream(), true, sentence_progress(), [] { return 0.0; });
        progress.update(1, 2);
        const std::size_t drawn = captured.text().size() - 1;  // without the leading \r
        progress.hide();
        std::string blank = "\r";
        blank.append(drawn, ' ');
        blank += '\r';
        EXPECT_EQ(captured.text().substr(drawn + 1), blank);
        progress.update(2, 2);
        EXPECT_TRUE(captured.text().ends_with("] 2/2 sentences"));
        progress.hide();
    }
    // The program wrote over the line it left: the end adds nothing to it.
    EXPECT_TRUE(captured.text().ends_with(" \r")) << captured.text();
}

TEST(DownloadProgress, ElsewhereThanATerminalPrintsALineASecondAndTheLastState) {
    CapturedStream captured;
    double now = 0;
    {
        ProgressWriter progress(captured.stream(), false, download_progress(), [&] { return now; });
        progress.update(0, 580'000'000);
        now = 0.5;
        progress.update(1'000'000, 580'000'000);  // within the second: not printed
        now = 1.0;
        progress.update(2'500'000, 580'000'000);
        now = 1.2;
        progress.update(580'000'000, 580'000'000);
        progress.finish();
    }
    EXPECT_EQ(captured.text(), "0.0/580.0 MB\n2.5/580.0 MB\n580.0/580.0 MB\n");
}

TEST(DownloadProgress, OnATerminalABarShowsTheRateOfThisTransferAndTheTimeLeft) {
    CapturedStream captured;
    double now = 10;
    {
        ProgressWriter progress(captured.stream(), true, download_progress(), [&] { return now; });
        // Resumed at 100 MB: the rate counts only what this run received.
        progress.update(100'000'000, 400'000'000);
        now = 12;
        progress.update(110'000'000, 400'000'000);
        // Within a tenth of a second: drawn only when the transfer ends.
        now = 12.05;
        progress.update(120'000'000, 400'000'000);
        progress.finish();
    }
    EXPECT_EQ(captured.text(),
              "\r[#######.......................] 100.0/400.0 MB"
              "\r[########......................] 110.0/400.0 MB  5.0 MB/s  0:58 left"
              "\r[#########.....................] 120.0/400.0 MB  9.7 MB/s  0:29 left\n");
}

TEST(DownloadProgress, WithoutAnAnnouncedSizeOnlyTheBytesAreShown) {
    CapturedStream captured;
    {
        ProgressWriter progress(captured.stream(), false, download_progress(), [] { return 0.0; });
        progress.update(1'234'567, 0);
        progress.finish();
    }
    EXPECT_EQ(captured.text(), "1.2 MB\n");
}

TEST(ProgressWriter, NothingReceivedPrintsNothing) {
    for (const bool terminal : {false, true}) {
        for (const ProgressStyle& style : {sentence_progress(), download_progress()}) {
            CapturedStream captured;
            {
                ProgressWriter progress(captured.stream(), terminal, style);
                progress.finish();
            }
            EXPECT_EQ(captured.text(), "") << terminal << " " << style.unit;
        }
    }
}

}  // namespace
}  // namespace nllb::tools
