// Token strings <-> ids of a model's shared vocabulary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nllb {

class Vocabulary {
public:
    // Reads shared_vocabulary.json, else shared_vocabulary.txt, from dir. The unk
    // token is appended when missing. Throws nllb::Error.
    static Vocabulary load(const std::filesystem::path& dir, const std::string& unk_token);

    Vocabulary() = default;
    Vocabulary(std::vector<std::string> tokens, const std::string& unk_token);
    // The index holds views into tokens_, so a copy rebuilds it; a move keeps
    // the strings where they are and the views stay valid.
    Vocabulary(const Vocabulary& other);
    Vocabulary& operator=(const Vocabulary& other);
    Vocabulary(Vocabulary&&) noexcept = default;
    Vocabulary& operator=(Vocabulary&&) noexcept = default;

    int64_t size() const { return static_cast<int64_t>(tokens_.size()); }
    const std::string& token(int32_t id) const { return tokens_.at(static_cast<size_t>(id)); }
    // First position of token, or unk_id() when absent.
    int32_t id(std::string_view token) const;
    // First position of token, or -1 when absent.
    int32_t find(std::string_view token) const;
    int32_t unk_id() const { return unk_id_; }

private:
    void rebuild_index();

    std::vector<std::string> tokens_;
    std::unordered_map<std::string_view, int32_t> ids_;  // views into tokens_
    int32_t unk_id_ = 0;
};

}  // namespace nllb
