#include "api/shared_decode.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "api/model_work.h"
#include "api/span_sources.h"
#include "error.h"
#include "kernels/thread_pool.h"

namespace nllb {

// One caller's texts: its sentences waiting (by source index, so that one sent
// back to wait goes in its place) and decoding (by decode group, the youngest
// last).
struct SharedDecode::Caller {
    Caller(const Tokenizer& tokenizer, const std::vector<TextRequest>& requests,
           const TranslationOptions& options, const Model& model, std::size_t max_parts)
        : work(tokenizer, requests, options.return_alignment, max_parts),
          search(search_options(options, model)) {
        for (std::size_t s = 0; s < work.sources().size(); ++s) waiting.insert(s);
    }
    int64_t beam() const { return search.beam_size; }
    int64_t rows_held() const { return static_cast<int64_t>(decoding.size()) * beam(); }
    bool active() const { return !waiting.empty() || !decoding.empty(); }

    SpanWork work;
    SearchOptions search;
    std::set<std::size_t> waiting;
    std::vector<int64_t> decoding;
};

SharedDecode::SharedDecode(const Model& model, const Tokenizer& tokenizer,
                           SharedDecodeLimits limits)
    : model_(model), tokenizer_(tokenizer), limits_(limits) {
    if (limits.max_rows < 1 || limits.shared_rows < 1)
        throw Error("a shared decode needs at least one row");
    if (limits.threads < 0) throw Error("threads must not be negative");
}

SharedDecode::~SharedDecode() = default;

int64_t SharedDecode::submit(const std::vector<TextRequest>& requests,
                             const TranslationOptions& options, std::size_t max_parts) {
    validate(options);
    if (options.beam_size > limits_.max_rows)
        throw Error("beam size " + std::to_string(options.beam_size) + " exceeds the decode's " +
                    std::to_string(limits_.max_rows) + " rows");
    auto caller = std::make_unique<Caller>(tokenizer_, requests, options, model_, max_parts);
    const int64_t ticket = next_ticket_++;
    callers_.emplace(ticket, std::move(caller));
    return ticket;
}

std::size_t SharedDecode::active_callers() const {
    return static_cast<std::size_t>(
        std::count_if(callers_.begin(), callers_.end(),
                      [](const auto& entry) { return entry.second->active(); }));
}

int64_t SharedDecode::share_of(const Caller& caller, std::size_t active) const {
    if (active <= 1) return limits_.max_rows;
    return std::max(caller.beam(), limits_.shared_rows / static_cast<int64_t>(active));
}

namespace {

// One sentence as a decode group of its own: it joins alone and leaves as
// soon as it is done.
struct SentenceCall {
    std::vector<std::vector<int32_t>> sources;
    std::vector<std::vector<int32_t>> prefixes;
    SearchOptions options;
};

SentenceCall sentence_call(const SpanSource& source, const SearchOptions& search) {
    SentenceCall call{{source.ids}, {{source.target_id}}, search};
    call.options.max_decoding_lengths = {source.max_decoding_length};
    return call;
}

}  // namespace

bool SharedDecode::admit_one(int64_t ticket, Caller& caller, std::size_t active) {
    if (caller.waiting.empty() || caller.rows_held() + caller.beam() > share_of(caller, active))
        return false;
    const std::size_t source = *caller.waiting.begin();
    const SentenceCall call = sentence_call(caller.work.sources()[source], caller.search);
    if (!decode_)
        decode_ = std::make_unique<RunningDecode>(model_, RunningDecodeLimits{limits_.max_rows, 0});
    RunningDecode::Needs needs = decode_->needs(call.sources, call.options);
    if (needs.steps > decode_steps_) {
        // The decode's step limit is set when it starts: a longer sentence
        // waits until the decode is idle, which then starts again for it.
        if (!decode_->idle()) return false;
        decode_steps_ = std::max<int64_t>(needs.steps, DecodingOptions{}.max_decoding_length);
        decode_ = std::make_unique<RunningDecode>(
            model_, RunningDecodeLimits{limits_.max_rows, decode_steps_});
    }
    if (!decode_->fits(needs)) return false;
    const int64_t id = decode_->add(call.sources, call.prefixes, call.options);
    caller.waiting.erase(caller.waiting.begin());
    if (decode_->finished(id)) {
        caller.work.add(source, std::move(decode_->take(id).front()));
    } else {
        caller.decoding.push_back(id);
        groups_[id] = {ticket, source};
    }
    return true;
}

void SharedDecode::make_room(std::size_t active) {
    // When a caller has sentences waiting within its share, every caller
    // above its own gives back its youngest sentences down to its share, so
    // that the newcomer joins at once and the steps it decodes in are short.
    const bool newcomer = std::any_of(callers_.begin(), callers_.end(), [&](const auto& entry) {
        const Caller& caller = *entry.second;
        return !caller.waiting.empty() &&
               caller.rows_held() + caller.beam() <= share_of(caller, active);
    });
    if (!newcomer) return;
    for (auto& [ticket, caller] : callers_) {
        const int64_t share = share_of(*caller, active);
        while (!caller->decoding.empty() && caller->rows_held() > share) {
            const int64_t id = caller->decoding.back();
            caller->decoding.pop_back();
            decode_->cancel(id);
            caller->waiting.insert(groups_.at(id).second);
            groups_.erase(id);
        }
    }
}

void SharedDecode::admit() {
    if (callers_.empty()) return;
    // Counted once per step boundary: admitting and giving back rows leave a
    // caller active, except one whose last sentences had nothing to decode,
    // which then counts until the next step.
    const std::size_t active = active_callers();
    make_room(active);
    // Round robin: one sentence per caller per turn, starting after the
    // caller that was admitted last, until no caller can take another.
    bool admitted = true;
    while (admitted) {
        admitted = false;
        auto it = callers_.lower_bound(next_turn_);
        for (std::size_t n = 0; n < callers_.size(); ++n, ++it) {
            if (it == callers_.end()) it = callers_.begin();
            if (admit_one(it->first, *it->second, active)) {
                admitted = true;
                next_turn_ = it->first + 1;
            }
        }
    }
}

void SharedDecode::step() {
    const kernels::ScopedThreadCount thread_limit(limits_.threads);
    admit();
    if (!decode_ || decode_->idle()) return;
    decode_->step();
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (!decode_->finished(it->first)) {
            ++it;
            continue;
        }
        const auto [ticket, source] = it->second;
        std::vector<std::vector<Hypothesis>> hypotheses = decode_->take(it->first);
        count_model_work(hypotheses, 1);  // the prefix is the target language's token
        Caller& caller = *callers_.at(ticket);
        caller.decoding.erase(std::find(caller.decoding.begin(), caller.decoding.end(), it->first));
        caller.work.add(source, std::move(hypotheses.front()));
        it = groups_.erase(it);
    }
}

bool SharedDecode::idle() const { return active_callers() == 0; }

bool SharedDecode::done(int64_t ticket) const {
    const auto it = callers_.find(ticket);
    return it != callers_.end() && it->second->work.done();
}

std::size_t SharedDecode::spans_done(int64_t ticket) const {
    const auto it = callers_.find(ticket);
    return it == callers_.end() ? 0 : it->second->work.spans_done();
}

std::size_t SharedDecode::spans_total(int64_t ticket) const {
    const auto it = callers_.find(ticket);
    return it == callers_.end() ? 0 : it->second->work.spans_total();
}

std::vector<TextTranslation> SharedDecode::take(int64_t ticket) {
    const auto it = callers_.find(ticket);
    if (it == callers_.end() || !it->second->work.done())
        throw Error("no finished translation has this ticket");
    std::vector<TextTranslation> results = it->second->work.take_results();
    callers_.erase(it);
    return results;
}

void SharedDecode::cancel(int64_t ticket) {
    const auto it = callers_.find(ticket);
    if (it == callers_.end()) return;
    for (int64_t id : it->second->decoding) {
        decode_->cancel(id);
        groups_.erase(id);
    }
    callers_.erase(it);
}

int64_t SharedDecode::rows() const { return decode_ ? decode_->rows_held() : 0; }

std::size_t SharedDecode::waiting() const {
    std::size_t count = 0;
    for (const auto& [ticket, caller] : callers_) count += caller->waiting.size();
    return count;
}

}  // namespace nllb
