// libFuzzer entry point: the input is read as SubRip and as WebVTT. Refusals
// are expected; crashes, sanitizer reports, leaks and timeouts are findings,
// and so is an accepted file whose writing (each cue "translated" into
// itself) no longer reads as subtitles, or reads as more cues than it had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "documents/subtitles.h"
#include "html/identity_translation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const auto kind : {nllb::documents::Subtitles::Kind::srt, nllb::documents::Subtitles::Kind::vtt}) {
        std::string written;
        std::size_t cues = 0;
        try {
            const nllb::documents::Subtitles subtitles(kind, bytes);
            std::vector<nllb::markup::Projection> projections;
            for (const auto& block : subtitles.blocks())
                projections.push_back(nllb::markup::project(block, nllb::testing::identity_translation(block)));
            written = subtitles.render(projections);
            cues = subtitles.cue_count();
        } catch (const nllb::documents::SubtitleError&) {
            continue;
        }
        try {
            const nllb::documents::Subtitles again(kind, written);
            if (again.cue_count() > cues) std::abort();
        } catch (const nllb::documents::SubtitleError&) {
            std::abort();
        }
    }
    return 0;
}
