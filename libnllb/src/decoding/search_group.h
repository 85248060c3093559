// One group of sentences searched side by side in a decode (decoding/
// running_decode.h): the sentences of one translate_batch call, or of one
// request joining a decode that is already running. The decode runs the
// decoder for the rows of every group at once; each group turns its own rows'
// logits into its hypotheses, by greedy or beam search, exactly as it would
// alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoding/search.h"
#include "decoding/search_context.h"

namespace nllb {

class SearchGroup {
public:
    virtual ~SearchGroup() = default;

    const SearchContext& context() const { return context_; }
    // Decoder rows the group has now: its live hypotheses, grouped by
    // sentence in sentence order (a sentence's beams side by side).
    virtual int64_t rows() const = 0;
    bool done() const { return rows() == 0; }
    // The sentence (0 .. sentences-1) each row belongs to, in row order.
    virtual void row_sentences(std::vector<int64_t>& sentences) const = 0;
    // Appends each row's next input token, in row order.
    virtual void append_inputs(std::vector<int32_t>& inputs) const = 0;

    // Takes the step's raw logits of the group's rows ([rows(), vocab], edited
    // in place) and, with alignment, where each row's alignment attention
    // went; advances every sentence by one token; appends to origins, for each
    // row the group has after the step, the row it continues, counted from
    // first_row (the group's first row in the decode).
    virtual void advance(float* logits, const SourceAlignment* alignments, int64_t first_row,
                         std::vector<int64_t>& origins) = 0;

    // Each sentence's hypotheses, best first, once done(); with
    // replace_unknowns or return_alignment each carries its alignment (ids not
    // replaced yet).
    virtual std::vector<std::vector<Hypothesis>> results() = 0;

protected:
    explicit SearchGroup(SearchContext context) : context_(std::move(context)) {}
    // Steps the group has taken: every sentence of it joined at once.
    int64_t step_ = 0;
    SearchContext context_;
};

// By the options' beam size: greedy search for 1, beam search otherwise.
std::unique_ptr<SearchGroup> make_search_group(SearchContext context);

// The concrete searches (decoding/greedy_search.cpp, decoding/beam_search.cpp).
std::unique_ptr<SearchGroup> make_greedy_group(SearchContext context);
std::unique_ptr<SearchGroup> make_beam_group(SearchContext context);

}  // namespace nllb
