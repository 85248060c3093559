/*
 * Reports sentence counts on a stream, either as one line per update or as a bar that overwrites
 * itself, as the is_terminal flag picks. The bar keeps the width of its last drawn line, which
 * update, hide and the destructor share to wipe or end that line. Both forms flush on each update,
 * so the count shows while the run goes on.
 */
#include "translate/progress.h"

#include <string>

namespace nllb::cli {
namespace {

constexpr std::size_t bar_width = 30;

std::string count_text(std::size_t done, std::size_t total) {
    return std::to_string(done) + "/" + std::to_string(total) + " sentences";
}

class ProgressLines : public Progress {
public:
    explicit ProgressLines(std::FILE* stream) : stream_(stream) {}

    void update(std::size_t done, std::size_t total) override {
        std::fputs((count_text(done, total) + "\n").c_str(), stream_);
        std::fflush(stream_);
    }

private:
    std::FILE* stream_;
};

class ProgressBar : public Progress {
public:
    explicit ProgressBar(std::FILE* stream) : stream_(stream) {}
    ~ProgressBar() override {
        if (drawn_width_ == 0) return;
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::size_t done, std::size_t total) override {
        // Multiplying before dividing keeps the fraction: 7 of 20 gives 210 / 20 = 10 marks, where
        // 7 / 20 would give 0. The min keeps filled within bar_width, as the unsigned subtraction
        // below would wrap otherwise; a total of 0 draws a full bar.
        const std::size_t filled = total == 0 ? bar_width : std::min(done, total) * bar_width / total;
        std::string line = "[";
        line.append(filled, '#');
        line.append(bar_width - filled, '.');
        line += "] ";
        line += count_text(done, total);
        // Spaces wipe what is left of a longer earlier line.
        const std::size_t wipe = drawn_width_ > line.size() ? drawn_width_ - line.size() : 0;
        std::string text = "\r";
        text += line;
        text.append(wipe, ' ');
        std::fputs(text.c_str(), stream_);
        std::fflush(stream_);
        drawn_width_ = line.size();
    }

    void hide() override {
        if (drawn_width_ == 0) return;
        std::string text = "\r";
        text.append(drawn_width_, ' ');
        // Back to column 0, so that the next text does not start after the blanks.
        text += '\r';
        std::fputs(text.c_str(), stream_);
        std::fflush(stream_);
        drawn_width_ = 0;
    }

private:
    std::FILE* stream_;
    std::size_t drawn_width_ = 0;  // 0 when nothing is on the terminal's line
};

}  // namespace

std::unique_ptr<Progress> make_progress(std::FILE* stream, bool is_terminal) {
    if (is_terminal) return std::make_unique<ProgressBar>(stream);
    return std::make_unique<ProgressLines>(stream);
}

}  // namespace nllb::cli
