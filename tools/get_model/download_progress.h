// Shows how far a download is, on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace nllb::get_model {

class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    // done bytes of the file are on disk; total is what the server announced
    // for the whole file, 0 when it announced nothing. The first call of a
    // transfer gives the bytes a resumed transfer starts from.
    virtual void update(std::uint64_t done, std::uint64_t total) = 0;
    // The transfer ended (or failed): shows the last state and ends the line.
    virtual void finish() = 0;
};

// Seconds from any fixed point, so that tests can set the time.
using Clock = std::function<double()>;
double steady_seconds();

// On a terminal, a bar redrawn in place at most ten times a second with the
// megabytes, the rate of this transfer and the time left; elsewhere, such as a
// log file, an "N/M MB" line at most once a second and at the end.
std::unique_ptr<DownloadProgress> make_download_progress(std::FILE* stream, bool is_terminal,
                                                         Clock clock = steady_seconds);

// Bytes as megabytes (10^6 bytes) with one decimal: "580.3".
std::string megabytes(std::uint64_t bytes);

}  // namespace nllb::get_model
