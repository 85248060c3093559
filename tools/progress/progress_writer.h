// Shows how far a long run is, on standard error: on a terminal a bar redrawn
// in place with the rate and the time left, elsewhere (a log file, a pipe)
// plain "N/M unit" lines. The one progress display of every program in tools/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace nllb::tools {

// Seconds from any fixed point, so that tests can set the time.
using Clock = std::function<double()>;
double steady_seconds();

// A program's wording of its figures and how often they are shown.
struct ProgressStyle {
    std::string unit;  // after the figures: "12/40 sentences"
    // A figure as text; empty: its digits.
    std::function<std::string(std::uint64_t)> figure;
    // The amount per second as text, for the bar's rate of this run ("5.0
    // MB/s", "2.5 sentences/s"), which the time left follows; empty: its
    // whole digits.
    std::function<std::string(double)> rate_figure;
    double line_seconds = 0;  // least time between two lines; 0: a line per update
    double bar_seconds = 0;   // least time between two drawings of the bar
};

// nllb-translate's: sentences (the rate with one decimal), a line per batch.
ProgressStyle sentence_progress();
// nllb-get-model's: megabytes (bytes / 10^6, one decimal), the rate and the time
// left on the bar, a line at most once a second.
ProgressStyle download_progress();

// Bytes as megabytes (10^6 bytes) with one decimal, rounded down: "580.3".
std::string megabytes(std::uint64_t bytes);

class ProgressWriter {
public:
    ProgressWriter(std::FILE* stream, bool is_terminal, ProgressStyle style,
                   Clock clock = steady_seconds);
    // Ends the bar's line (also when the run failed, before the error is printed).
    ~ProgressWriter();
    ProgressWriter(const ProgressWriter&) = delete;
    ProgressWriter& operator=(const ProgressWriter&) = delete;

    // done of total; total 0: not known. The first update after the start or
    // after finish begins a run: what it gives as done (the bytes a resumed
    // download starts from) does not count in the rate.
    void update(std::uint64_t done, std::uint64_t total);
    // Clears the bar before other text goes to the same terminal; the next
    // update draws it again. Does nothing to lines.
    void hide();
    // Shows the last update where it is not shown yet and ends the bar's line.
    void finish();

private:
    void show(double now);
    std::string amount_text() const;
    std::string bar_text(double now) const;

    std::FILE* stream_;
    bool is_terminal_;
    ProgressStyle style_;
    Clock clock_;
    bool running_ = false;  // updated since the start or the last finish
    std::uint64_t done_ = 0, total_ = 0;
    std::uint64_t start_done_ = 0;
    double start_time_ = 0;
    bool shown_ = false;         // the last update is on the stream
    bool shown_in_run_ = false;  // a line or the bar was shown since the run began
    double shown_at_ = 0;
    std::size_t drawn_width_ = 0;  // the bar's width on the terminal's line; 0: none there
};

}  // namespace nllb::tools
