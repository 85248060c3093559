/*
 * Builds a two-way map between token strings and int32 ids, where an id is the token's position in
 * the list. Loading picks a file, splits or parses it into strings and hands them to the
 * constructor, which checks them, adds the unknown token if needed and then indexes them. The
 * index keys are views into the stored strings, so it has to be rebuilt whenever those strings are
 * copied.
 */
#include "model/vocabulary.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "error.h"
#include "format/json_reader.h"
#include "format/text_file.h"
#include "format/utf8_path.h"
#include "text/utf8.h"

namespace nllb {

namespace {

// One token per line; a final line ending does not start a token. A trailing
// '\r' is part of the line ending only when every line has one
// (docs/model-format.md, Vocabulary).
std::vector<std::string> split_vocabulary_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        // When no newline is left, this steps past the end and stops the loop. "a\n\nb\n" yields
        // "a", "" and "b", so an empty line in the middle still takes an id.
        start = end + 1;
    }
    bool all_crlf = !lines.empty();
    // A single empty or bare-LF line turns stripping off for the whole file, and each '\r' then
    // stays part of its token.
    for (const auto& line : lines) all_crlf = all_crlf && !line.empty() && line.back() == '\r';
    if (all_crlf)
        for (auto& line : lines) line.pop_back();
    return lines;
}

}  // namespace

Vocabulary::Vocabulary(std::vector<std::string> tokens, const std::string& unk_token) : tokens_(std::move(tokens)) {
    if (tokens_.empty()) throw Error("empty vocabulary");
    for (const auto& token : tokens_)
        if (!is_valid_utf8(token)) throw Error("vocabulary token is not valid UTF-8");
    if (std::find(tokens_.begin(), tokens_.end(), unk_token) == tokens_.end()) tokens_.push_back(unk_token);
    // Ids are int32_t and -1 marks an absent token, so each position must fit before the index
    // casts it.
    if (tokens_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw Error("vocabulary too large");
    // Must follow the push_back above, which may relocate the strings and leave earlier views
    // dangling.
    rebuild_index();
    unk_id_ = find(unk_token);
}

Vocabulary::Vocabulary(const Vocabulary& other) : tokens_(other.tokens_), unk_id_(other.unk_id_) { rebuild_index(); }

Vocabulary& Vocabulary::operator=(const Vocabulary& other) {
    if (this != &other) {
        tokens_ = other.tokens_;
        unk_id_ = other.unk_id_;
        rebuild_index();
    }
    return *this;
}

// Needs tokens_ in its final state; clearing first drops views into strings that an assignment has
// replaced.
void Vocabulary::rebuild_index() {
    ids_.clear();
    ids_.reserve(tokens_.size());
    // emplace keeps the first position of a repeated token.
    for (size_t i = 0; i < tokens_.size(); ++i) ids_.emplace(tokens_[i], static_cast<int32_t>(i));
}

Vocabulary Vocabulary::load(const std::filesystem::path& dir, const std::string& unk_token) {
    const auto json_path = dir / "shared_vocabulary.json";
    const auto txt_path = dir / "shared_vocabulary.txt";
    std::error_code error;
    try {
        // With the error_code overload a failed check counts as absent, so the search moves on
        // instead of throwing a filesystem exception.
        if (std::filesystem::exists(json_path, error))
            return Vocabulary(parse_json_string_array(read_text_file(json_path)), unk_token);
        if (std::filesystem::exists(txt_path, error))
            return Vocabulary(split_vocabulary_lines(read_text_file(txt_path)), unk_token);
    } catch (const Error& failure) {
        throw Error("vocabulary of " + utf8_of(dir) + ": " + failure.what());
    }
    throw Error("no shared_vocabulary.json or shared_vocabulary.txt in " + utf8_of(dir));
}

int32_t Vocabulary::id(std::string_view token) const {
    const int32_t found = find(token);
    return found >= 0 ? found : unk_id_;
}

int32_t Vocabulary::find(std::string_view token) const {
    const auto it = ids_.find(token);
    return it == ids_.end() ? -1 : it->second;
}

}  // namespace nllb
