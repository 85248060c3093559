/*
 * Turns byte counts of a running download into text on a stream, either as separate lines or as a
 * bar redrawn in place. make_download_progress picks the form; the caller then calls update() as
 * bytes arrive and finish() once at the end. Both classes store the newest counts before they
 * decide whether enough time has passed to print, so finish() can show the state that the last
 * updates left out. Time comes from the Clock passed in, in seconds.
 */
#include "get_model/download_progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace nllb::get_model {
namespace {

constexpr std::size_t bar_width = 30;

std::string amount_text(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return megabytes(done) + " MB";
    return megabytes(done) + "/" + megabytes(total) + " MB";
}

// Rounds up, so that a remainder under a second does not show as 0:00: 3725.2 becomes 3726 and
// reads "1:02:06", and 59.1 reads "1:00".
std::string duration_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
    const std::uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(rest));
    return text;
}

class ProgressLines : public DownloadProgress {
public:
    ProgressLines(std::FILE* stream, Clock clock) : stream_(stream), clock_(std::move(clock)) {}

    void update(std::uint64_t done, std::uint64_t total) override {
        updated_ = true;
        done_ = done;
        total_ = total;
        const double now = clock_();
        if (printed_ && now - printed_at_ < 1.0) return;
        print(now);
    }

    void finish() override {
        // Prints the last counts if the one-second limit held them back; when they were already
        // printed, or update() never ran, nothing is added.
        if (updated_ && (!printed_ || printed_done_ != done_)) print(clock_());
    }

private:
    void print(double now) {
        std::fputs((amount_text(done_, total_) + "\n").c_str(), stream_);
        std::fflush(stream_);
        printed_ = true;
        printed_at_ = now;
        printed_done_ = done_;
    }

    std::FILE* stream_;
    Clock clock_;
    std::uint64_t done_ = 0, total_ = 0, printed_done_ = 0;
    bool updated_ = false, printed_ = false;
    double printed_at_ = 0;
};

class ProgressBar : public DownloadProgress {
public:
    ProgressBar(std::FILE* stream, Clock clock) : stream_(stream), clock_(std::move(clock)) {}

    void update(std::uint64_t done, std::uint64_t total) override {
        const double now = clock_();
        if (!started_) {
            // The rate counts this transfer only, not what a resumed one had.
            started_ = true;
            start_done_ = done;
            start_time_ = now;
        }
        done_ = done;
        total_ = total;
        if (drawn_ && now - drawn_at_ < 0.1) return;
        draw(now);
    }

    void finish() override {
        if (!started_) return;
        draw(clock_());
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }

private:
    void draw(double now) {
        // Capped at total_ so that filled stays within bar_width and the '#' run cannot overwrite
        // the closing bracket or lengthen the line.
        const std::uint64_t shown = total_ == 0 ? 0 : std::min(done_, total_);
        // Multiplies before dividing, since shown / total_ alone would be 0 until the end: 50 of
        // 200 bytes gives 1500 / 200 = 7 marks.
        const std::size_t filled = total_ == 0 ? 0 : static_cast<std::size_t>(shown * bar_width / total_);
        std::string line(bar_width + 2, '.');
        line.front() = '[';
        line.replace(1, filled, filled, '#');
        line.back() = ']';
        line += ' ' + amount_text(done_, total_);
        const double elapsed = now - start_time_;
        // Both conditions keep the rate above zero, which the division for the time left needs. A
        // transfer resumed at 400 MB that reaches 500 MB after 10 seconds shows 10.0 MB/s, and
        // with a total of 1000 MB "0:50 left".
        if (elapsed > 0 && done_ > start_done_) {
            const double rate = static_cast<double>(done_ - start_done_) / elapsed;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", rate / 1e6);
            line += "  " + std::string(text) + " MB/s";
            if (total_ > done_) line += "  " + duration_text(static_cast<double>(total_ - done_) / rate) + " left";
        }
        // Spaces wipe what is left of a longer earlier line.
        const std::size_t wipe = drawn_width_ > line.size() ? drawn_width_ - line.size() : 0;
        std::fputs(("\r" + line + std::string(wipe, ' ')).c_str(), stream_);
        std::fflush(stream_);
        drawn_ = true;
        drawn_at_ = now;
        drawn_width_ = line.size();
    }

    std::FILE* stream_;
    Clock clock_;
    bool started_ = false, drawn_ = false;
    std::uint64_t start_done_ = 0, done_ = 0, total_ = 0;
    double start_time_ = 0, drawn_at_ = 0;
    std::size_t drawn_width_ = 0;
};

}  // namespace

// Unaffected by changes to the system's wall clock, so the intervals cannot run backwards.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<DownloadProgress> make_download_progress(std::FILE* stream, bool is_terminal, Clock clock) {
    if (is_terminal) return std::make_unique<ProgressBar>(stream, std::move(clock));
    return std::make_unique<ProgressLines>(stream, std::move(clock));
}

std::string megabytes(std::uint64_t bytes) {
    // Tenths of a megabyte, rounded down so that a file short of complete
    // never reads as complete.
    const std::uint64_t tenths = bytes / 100000;
    // 580,399,999 bytes give 5803 tenths and read "580.3".
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace nllb::get_model
