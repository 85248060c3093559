// Shows how far a translation run is, on standard error.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace nllb::cli {

class Progress {
public:
    virtual ~Progress() = default;
    // done of total sentences are translated.
    virtual void update(std::size_t done, std::size_t total) = 0;
    // Clears what is drawn before other text goes to the same terminal; the next
    // update draws it again.
    virtual void hide() {}
};

// On a terminal, a bar redrawn in place whose line is ended when the object is
// destroyed (also when the run failed, before the error is printed); elsewhere,
// such as a log file, one "N/M sentences" line per update.
std::unique_ptr<Progress> make_progress(std::FILE* stream, bool is_terminal);

}  // namespace nllb::cli
