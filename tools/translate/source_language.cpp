/*
 * Settles on one source language and keeps it in code_. A given code is stored at construction;
 * for auto_source code_ stays empty until of() first detects a language. resolved() goes through
 * of() too, then fills copies of the requests.
 */
#include "translate/source_language.h"

#include <utility>

#include "error.h"
#include "languages/language_detection.h"
#include "translate/command_line.h"

namespace nllb::cli {

SourceLanguage::SourceLanguage(std::string given, std::function<bool(std::string_view)> has,
                               std::function<void(const std::string&)> told)
    : has_(std::move(has)), told_(std::move(told)) {
    if (given != auto_source) code_ = std::move(given);
}

const std::string& SourceLanguage::of(const std::vector<std::string_view>& texts) {
    if (code_) return *code_;
    std::string joined;
    for (const std::string_view text : texts) {
        joined += text;
        // The line break keeps the last word of one text from running into the first word of the
        // next.
        joined += '\n';
    }
    auto detected = languages::detect_language(joined, false, has_);
    if (!detected)
        throw Error(
            "cannot tell which of the model's languages the input is in; name it with --source");
    // Set only after a detection succeeded, so a call that threw leaves code_ empty and the next
    // one detects again.
    code_ = std::move(detected->flores);
    told_(*code_);
    return *code_;
}

std::vector<TextRequest> SourceLanguage::resolved(const std::vector<TextRequest>& requests) {
    std::vector<std::string_view> texts;
    for (const TextRequest& request : requests) texts.push_back(request.text);
    const std::string& source = of(texts);
    std::vector<TextRequest> with_source = requests;
    for (TextRequest& request : with_source) request.source_language = source;
    return with_source;
}

}  // namespace nllb::cli
