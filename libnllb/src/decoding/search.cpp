// translate_batch: one group decoded alone (decoding/running_decode.h checks
// and prepares the sources, docs/model-format.md, Decoding).
#include "decoding/search.h"

#include "decoding/running_decode.h"

namespace nllb {

std::vector<std::vector<Hypothesis>> translate_batch(const Model& model,
                                        const std::vector<std::vector<int32_t>>& sources,
                                        const std::vector<std::vector<int32_t>>& target_prefixes,
                                        const SearchOptions& options) {
    // A decode of its own, sized for this call alone.
    RunningDecode decode(model, {});
    const int64_t id = decode.add(sources, target_prefixes, options);
    while (!decode.idle()) decode.step();
    return decode.take(id);
}

}  // namespace nllb
