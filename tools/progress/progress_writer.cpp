/*
 * Turns a stream of done and total counts into a redrawn terminal bar or into plain lines. Each
 * update stores the counts and, when enough time has passed, calls show, which prints bar_text or
 * amount_text and notes when it did so. The drawn width tells hide, finish and the next drawing
 * whether a bar is on the terminal and how much to wipe. A run lasts from the first update to
 * finish, which also prints counts the time limit held back. No lock is taken, so one writer must
 * not be used from two threads at once.
 */
#include "progress/progress_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace nllb::tools {
namespace {

constexpr std::size_t bar_width = 30;

// Rounds up, so that work still to do never reads as 0:00. 3725.2 seconds become 3726, which is 1
// hour, 62 % 60 = 2 minutes and 6 seconds: "1:02:06". 59.1 seconds give "1:00".
std::string duration_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
    const std::uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(
            text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
            static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(rest));
    return text;
}

}  // namespace

// A steady clock does not jump when the system time is set, so the differences taken from it never
// turn negative.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The figure is left empty for the constructor to fill, and both intervals stay 0, so no update is
// held back.
ProgressStyle sentence_progress() {
    ProgressStyle style;
    style.unit = "sentences";
    style.rate_figure = [](double rate) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", rate);
        return std::string(text);
    };
    return style;
}

ProgressStyle download_progress() {
    return {.unit = "MB",
            .figure = megabytes,
            .rate_figure = [](double rate) { return megabytes(static_cast<std::uint64_t>(rate)); },
            .line_seconds = 1.0,
            .bar_seconds = 0.1};
}

std::string megabytes(std::uint64_t bytes) {
    // Tenths of a megabyte, rounded down so that a file short of complete
    // never reads as complete.
    const std::uint64_t tenths = bytes / 100000;
    // 580399999 bytes are 5803 tenths, shown as "580.3".
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

ProgressWriter::ProgressWriter(std::FILE* stream, bool is_terminal, ProgressStyle style,
                               Clock clock)
    : stream_(stream),
      is_terminal_(is_terminal),
      style_(std::move(style)),
      clock_(std::move(clock)) {
    // Filled in here so that the drawing code can call both without a test; calling an empty
    // std::function throws.
    if (!style_.figure) style_.figure = [](std::uint64_t n) { return std::to_string(n); };
    if (!style_.rate_figure)
        style_.rate_figure = [](double rate) {
            return std::to_string(static_cast<std::uint64_t>(rate));
        };
}

ProgressWriter::~ProgressWriter() { finish(); }

void ProgressWriter::update(std::uint64_t done, std::uint64_t total) {
    const double now = clock_();
    // The first counts of a run are its baseline. A download resumed at 400 of 1000 bytes has
    // start_done_ 400, and only what comes after it enters the rate.
    if (!running_) {
        running_ = true;
        shown_in_run_ = false;
        start_done_ = done;
        start_time_ = now;
    }
    done_ = done;
    total_ = total;
    // Marks these counts as pending; if the time limit below holds them back, finish still shows
    // them.
    shown_ = false;
    // A hidden bar comes back at once.
    const bool on_stream = is_terminal_ ? drawn_width_ > 0 : shown_in_run_;
    if (on_stream && now - shown_at_ < (is_terminal_ ? style_.bar_seconds : style_.line_seconds))
        return;
    show(now);
}

// Leaves running_ and the counts alone, so the run goes on. Off a terminal the width is always 0
// and this returns at once.
void ProgressWriter::hide() {
    if (drawn_width_ == 0) return;
    std::string text = "\r";
    text.append(drawn_width_, ' ');
    text += '\r';
    std::fputs(text.c_str(), stream_);
    std::fflush(stream_);
    drawn_width_ = 0;
}

void ProgressWriter::finish() {
    // Makes a second call harmless, as when the destructor follows an explicit finish.
    if (!running_) return;
    running_ = false;
    // A hidden bar stays hidden: the program has written over its line.
    if (is_terminal_ && drawn_width_ == 0) return;
    if (!shown_) show(clock_());
    if (!is_terminal_) return;
    std::fputc('\n', stream_);
    std::fflush(stream_);
    drawn_width_ = 0;
}

void ProgressWriter::show(double now) {
    if (is_terminal_) {
        const std::string line = bar_text(now);
        std::fputc('\r', stream_);
        std::fputs(line.c_str(), stream_);
        // Spaces wipe what is left of a longer earlier line.
        for (std::size_t i = line.size(); i < drawn_width_; ++i) std::fputc(' ', stream_);
        // Counts bytes as columns, which is right as long as the style's texts are ASCII.
        drawn_width_ = line.size();
    } else {
        std::fputs(amount_text().c_str(), stream_);
        std::fputc('\n', stream_);
    }
    std::fflush(stream_);
    shown_ = true;
    shown_in_run_ = true;
    shown_at_ = now;
}

std::string ProgressWriter::amount_text() const {
    std::string text = style_.figure(done_);
    if (total_ > 0) {
        text += '/';
        text += style_.figure(total_);
    }
    text += ' ';
    text += style_.unit;
    return text;
}

std::string ProgressWriter::bar_text(double now) const {
    // 12 of 40 fill 12 * 30 / 40 = 9 cells. The minimum keeps a done beyond total from overrunning
    // the bar, which would make the count of dots below wrap around; an unknown total draws an
    // empty bar.
    const std::size_t filled =
        total_ == 0 ? 0 : static_cast<std::size_t>(std::min(done_, total_) * bar_width / total_);
    std::string line = "[";
    line.append(filled, '#');
    line.append(bar_width - filled, '.');
    line += "] ";
    line += amount_text();
    const double elapsed = now - start_time_;
    // Keeps the rate above zero, since the time left is divided by it. From 10 to 22 sentences in
    // 4 seconds is 3.0 a second, so with 40 in total the remaining 18 take "0:06".
    if (elapsed > 0 && done_ > start_done_) {
        // The rate of this run only, not of what a resumed run had before.
        const double rate = static_cast<double>(done_ - start_done_) / elapsed;
        line += "  ";
        line += style_.rate_figure(rate);
        line += ' ';
        line += style_.unit;
        line += "/s";
        if (total_ > done_) {
            line += "  ";
            line += duration_text(static_cast<double>(total_ - done_) / rate);
            line += " left";
        }
    }
    return line;
}

}  // namespace nllb::tools
