// nllb-translate's source language: the one --source names, or with
// --source auto the language the text is written in, told by the detector
// the server uses (languages/language_detection.h) from the first texts that
// go to the model.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/span_translation.h"

namespace nllb::cli {

class SourceLanguage {
public:
    // given: a FLORES-200 code or auto_source; has: whether the model has a
    // FLORES-200 code; told: called once with the detected code.
    SourceLanguage(std::string given, std::function<bool(std::string_view)> has,
                   std::function<void(const std::string&)> told);

    // The source for these texts: the given one, or the one detected in the
    // first texts asked about, kept for all later ones. Throws nllb::Error
    // when those first texts are in none of the model's languages (or in
    // none CLD2 recognises: digits alone, a word or two).
    const std::string& of(const std::vector<std::string_view>& texts);

    // The requests with their source as of() says.
    std::vector<TextRequest> resolved(const std::vector<TextRequest>& requests);

private:
    std::optional<std::string> code_;
    std::function<bool(std::string_view)> has_;
    std::function<void(const std::string&)> told_;
};

}  // namespace nllb::cli
