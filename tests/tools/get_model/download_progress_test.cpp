// What nllb-get-model shows on standard error while it downloads.
#include "get_model/download_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nllb::get_model {
namespace {

// Drives the progress writer through fixed updates and compares the whole text it leaves on a
// temporary stream, carriage returns included. Where timing matters, a clock lambda replaces real
// time, so no test sleeps. Each test lets the progress object go before it calls written(), which
// flushes, rewinds, reads to the end and closes the stream. A stream can therefore be read back
// only once.
std::string written(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fclose(stream);
    return text;
}

TEST(DownloadProgress, ElsewhereThanATerminalPrintsALineASecondAndTheLastState) {
    std::FILE* stream = std::tmpfile();
    double now = 0;
    {
        // The clock captures now by reference, so each assignment to now moves time for the
        // writer.
        const auto progress = make_download_progress(stream, false, [&] { return now; });
        progress->update(0, 580'000'000);
        now = 0.5;
        progress->update(1'000'000, 580'000'000);  // within the second: not printed
        now = 1.0;
        progress->update(2'500'000, 580'000'000);
        now = 1.2;
        // Only 0.2 s after the line printed at 1.0, yet this state must appear because it is the
        // last.
        progress->update(580'000'000, 580'000'000);
        progress->finish();
    }
    EXPECT_EQ(written(stream), "0.0/580.0 MB\n2.5/580.0 MB\n580.0/580.0 MB\n");
}

TEST(DownloadProgress, OnATerminalABarShowsTheRateOfThisTransferAndTheTimeLeft) {
    std::FILE* stream = std::tmpfile();
    double now = 10;
    {
        const auto progress = make_download_progress(stream, true, [&] { return now; });
        // Resumed at 100 MB: the rate counts only what this run received.
        progress->update(100'000'000, 400'000'000);
        now = 12;
        // 10 MB in 2 s gives 5.0 MB/s, and the remaining 290 MB at that rate take 58 s. The bar
        // has 30 cells: 110/400 of them is 8.25, shown as 8.
        progress->update(110'000'000, 400'000'000);
        progress->finish();
    }
    EXPECT_EQ(written(stream),
              "\r[#######.......................] 100.0/400.0 MB"
              "\r[########......................] 110.0/400.0 MB  5.0 MB/s  0:58 left"
              "\r[########......................] 110.0/400.0 MB  5.0 MB/s  0:58 left\n");
}

TEST(DownloadProgress, WithoutAnAnnouncedSizeOnlyTheBytesAreShown) {
    std::FILE* stream = std::tmpfile();
    {
        const auto progress = make_download_progress(stream, false, [] { return 0.0; });
        progress->update(1'234'567, 0);
        progress->finish();
    }
    EXPECT_EQ(written(stream), "1.2 MB\n");
}

TEST(DownloadProgress, NothingReceivedPrintsNothing) {
    for (const bool terminal : {false, true}) {
        std::FILE* stream = std::tmpfile();
        make_download_progress(stream, terminal)->finish();
        EXPECT_EQ(written(stream), "") << terminal;
    }
}

}  // namespace
}  // namespace nllb::get_model
