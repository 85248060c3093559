// A decode that groups of sentences join between any two steps and leave as
// soon as they are done: the server's requests share the model's steps
// instead of waiting for each other's batches. A group is what one
// translate_batch call would decode (decoding/search.h), with its own options;
// its results are exactly those of the call alone, whatever else decodes
// beside it and whenever it joined.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "decoding/search.h"
#include "layers/decoder.h"
#include "memory/large_array.h"
#include "model/model.h"

namespace nllb {

class SearchGroup;

struct RunningDecodeLimits {
    // Rows decoding at once (a group needs sentences x beam size); 0: what
    // the first group needs.
    int64_t max_rows = 0;
    // Every sentence's step limit must be within this; 0: the first group's
    // longest. The decoder's self-attention cache holds this many steps of
    // every row.
    int64_t max_steps = 0;
};

class RunningDecode {
public:
    RunningDecode(const Model& model, RunningDecodeLimits limits);
    ~RunningDecode();
    RunningDecode(const RunningDecode&) = delete;
    RunningDecode& operator=(const RunningDecode&) = delete;

    // The rows a group of these sources would hold at most, and the steps
    // its longest sentence may take; nothing when the call would be refused.
    struct Needs {
        int64_t rows = 0;
        int64_t steps = 0;
    };
    Needs needs(const std::vector<std::vector<int32_t>>& sources, const SearchOptions& options) const;
    // Whether a group with these needs may join now: its rows fit beside the
    // rows the groups decoding may still hold, and its steps within the limit.
    bool fits(const Needs& needs) const;

    // Checks the sources as translate_batch does, encodes them and has them
    // join at the next step; returns the group's id. Throws nllb::Error for
    // a call translate_batch refuses, or a group that does not fit; the
    // decode is unchanged then.
    int64_t add(const std::vector<std::vector<int32_t>>& sources,
                const std::vector<std::vector<int32_t>>& target_prefixes, const SearchOptions& options);

    // Whether no group is decoding.
    bool idle() const { return groups_.empty(); }
    // The rows the decoding groups may hold at most (fits counts with them).
    int64_t rows_held() const;
    // One decoder step for the rows of every group; groups that finish leave
    // the decode and their results wait for take.
    void step();

    // Whether the group's results are ready.
    bool finished(int64_t id) const { return finished_.count(id) != 0; }
    // A finished group's results, as translate_batch returns them; throws
    // nllb::Error for an id with no results waiting.
    std::vector<std::vector<Hypothesis>> take(int64_t id);
    // Drops a group whether or not it finished (its caller is gone): its rows
    // leave the decode before the next step.
    void cancel(int64_t id);

private:
    struct Group;

    void finish(Group& group);

    const Model& model_;
    Decoder decoder_;
    RunningDecodeLimits limits_;
    std::optional<DecoderState> state_;
    int64_t next_id_ = 0;
    // In the order they joined, which is the order of their rows.
    std::vector<std::unique_ptr<Group>> groups_;
    std::map<int64_t, std::vector<std::vector<Hypothesis>>> finished_;
    // A step's buffers, sized for max_rows.
    std::vector<int32_t> inputs_;
    std::vector<int64_t> origins_;
    std::vector<SourceAlignment> alignments_;
    LargeArray<float> logits_;
    int64_t logits_rows_ = 0;
};

}  // namespace nllb
