// The exported C functions: argument checks, then the translator facade. No
// exception crosses this boundary; every failure becomes the documented value
// and a message for nllb_last_error.
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <cmath>
#include <limits>

#include "api/c_options.h"
#include "api/handle_registry.h"
#include "api/last_error.h"
#include "api/output_buffer.h"
#include "api/translator.h"
#include "error.h"
#include "format/utf8_path.h"
#include "nllb/nllb.h"

// The alternatives handed to the caller, owned by them until nllb_result_free.
struct nllb_result {
    std::vector<nllb::Alternative> alternatives;
    // Runs parallel to alternatives: an index checked against one is used for the other, so both
    // must have the same length.
    std::vector<std::vector<nllb_aligned_piece>> alignments;  // per alternative
};

namespace {

// Negative, so it cannot be mistaken for the length of a translation, not even an empty one.
constexpr int32_t error_result = -1;

nllb::HandleRegistry& registry() {
    // Built on the first call, and only once even if several threads make that call together. All
    // entry points share it, so a handle made on one thread is found from another.
    static nllb::HandleRegistry instance;
    return instance;
}

// Records the exception in flight as this thread's error.
void record_current_exception() {
    // Rethrowing lets the type choose the message. Call this only inside a catch block: a bare
    // throw with no exception in flight ends the process. The bad_alloc handler must stay before
    // std::exception, its base class, or it would never be reached.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        nllb::set_last_error("out of memory");
    } catch (const std::exception& error) {
        nllb::set_last_error(error.what());
    } catch (...) {
        nllb::set_last_error("unknown failure");
    }
}

// The first NULL among a translation call's pointer arguments, as a message.
const char* null_argument(const char* text, const char* source_lang, const char* target_lang) {
    if (text == nullptr) return "text is NULL";
    if (source_lang == nullptr) return "source_lang is NULL";
    if (target_lang == nullptr) return "target_lang is NULL";
    return nullptr;
}

// The live translator of a handle, with both language codes known to its
// model; throws nllb::Error saying which argument is wrong.
std::shared_ptr<const nllb::Translator> checked_translator(void* translator, const char* source_lang,
                                                           const char* target_lang) {
    if (translator == nullptr) throw nllb::Error("translator is NULL");
    // The handle is looked up, not cast to a translator, so an address the registry does not hold
    // ends in the error below.
    auto handle = registry().find(translator);
    if (!handle) throw nllb::Error("translator is not a live handle from nllb_init");
    handle->check_languages(source_lang, target_lang);
    // The caller becomes a co-owner, so the translator outlives the call even if the handle is
    // removed from the registry meanwhile.
    return handle;
}

}  // namespace

extern "C" {

NLLB_API void* nllb_init(const char* model_dir, const char* spm_model_path) {
    if (model_dir == nullptr || spm_model_path == nullptr) {
        nllb::set_last_error(model_dir == nullptr ? "model_dir is NULL" : "spm_model_path is NULL");
        return nullptr;
    }
    try {
        // The translator is fully built before add runs, so a model that fails to load leaves
        // nothing registered.
        void* handle = registry().add(std::make_unique<nllb::Translator>(
            nllb::path_from_utf8(model_dir), nllb::path_from_utf8(spm_model_path)));
        nllb::clear_last_error();
        return handle;
    } catch (...) {
        record_current_exception();
        return nullptr;
    }
}

NLLB_API void nllb_translate(void* translator, const char* text, const char* source_lang,
                             const char* target_lang, char* output, int32_t output_size) {
    // With nullptr for the options, read_c_options yields the defaults. The result is dropped, but
    // the message stays for nllb_last_error.
    nllb_translate_with_options(translator, text, source_lang, target_lang, nullptr, output,
                                output_size);
}

NLLB_API void nllb_uninit(void* translator) {
    if (translator == nullptr) {
        nllb::clear_last_error();
        return;
    }
    try {
        // There is no return value to carry a failure, so a handle that remove does not find shows
        // only through the message.
        if (registry().remove(translator)) {
            nllb::clear_last_error();
        } else {
            nllb::set_last_error("translator is not a live handle from nllb_init");
        }
    } catch (...) {
        record_current_exception();
    }
}

// Needs no try block, unlike nllb_options_defaults: the size passed is the fixed 24, which
// check_size accepts.
NLLB_API void nllb_default_options(nllb_options* options) {
    if (options == nullptr) {
        nllb::set_last_error("options is NULL");
        return;
    }
    // Only the first version's bytes: the caller's struct may end there.
    nllb::write_default_c_options(options, nllb::first_options_size);
    nllb::clear_last_error();
}

NLLB_API void nllb_options_defaults(nllb_options* options, int32_t size) {
    if (options == nullptr) {
        nllb::set_last_error("options is NULL");
        return;
    }
    // Here size is the caller's, and check_size throws on a bad one before a byte of options is
    // written.
    try {
        nllb::write_default_c_options(options, size);
        nllb::clear_last_error();
    } catch (...) {
        record_current_exception();
    }
}

NLLB_API int32_t nllb_translate_with_options(void* translator, const char* text,
                                             const char* source_lang, const char* target_lang,
                                             const nllb_options* options, char* output,
                                             int32_t output_size) {
    // Comes first so that every early return below leaves an empty string. It therefore runs
    // before output and output_size are checked and has to accept NULL and sizes of 0 or less. It
    // also means text must not share memory with output, which is emptied before text is read.
    nllb::clear_output(output, output_size);
    if (output == nullptr || output_size <= 0) {
        nllb::set_last_error(output == nullptr ? "output is NULL"
                                               : nllb::with_number("output_size must be positive, not ", output_size));
        return error_result;
    }
    if (const char* message = null_argument(text, source_lang, target_lang)) {
        nllb::set_last_error(message);
        return error_result;
    }
    try {
        // Handle and languages are checked before the options are read, so with several bad
        // arguments the message names the handle or language.
        const auto handle = checked_translator(translator, source_lang, target_lang);
        const std::string translation =
            handle->translate(text, source_lang, target_lang, nllb::read_c_options(options));
        // The length is that of the whole translation, even when cut: 10 bytes into an output_size
        // of 8 return 10, and a second call with 11 bytes gets everything.
        const int32_t length = nllb::write_output(translation, output, output_size);
        nllb::clear_last_error();
        return length;
    } catch (...) {
        record_current_exception();
        // Repeated because the exception may come after output was written to.
        nllb::clear_output(output, output_size);
        return error_result;
    }
}

NLLB_API nllb_result* nllb_translate_result(void* translator, const char* text, const char* source_lang,
                                            const char* target_lang, const nllb_options* options) {
    if (const char* message = null_argument(text, source_lang, target_lang)) {
        nllb::set_last_error(message);
        return nullptr;
    }
    try {
        const auto handle = checked_translator(translator, source_lang, target_lang);
        // Held by a unique_ptr until the end, so an exception while the alignments are copied
        // frees the half-built result.
        auto result = std::make_unique<nllb_result>();
        result->alternatives =
            handle->translate_alternatives(text, source_lang, target_lang, nllb::read_c_options(options));
        for (const nllb::Alternative& alternative : result->alternatives) {
            // Added even when the alternative has no pairs, which keeps alignments as long as
            // alternatives.
            auto& pieces = result->alignments.emplace_back();
            for (const nllb::AlignedPiece& pair : alternative.alignment)
                pieces.push_back({static_cast<int64_t>(pair.target.begin),
                                  static_cast<int64_t>(pair.target.end),
                                  static_cast<int64_t>(pair.source.begin),
                                  static_cast<int64_t>(pair.source.end)});
        }
        nllb::clear_last_error();
        // From here the caller owns the result; nothing in the library keeps track of it.
        return result.release();
    } catch (...) {
        record_current_exception();
        return nullptr;
    }
}

NLLB_API int32_t nllb_result_count(const nllb_result* result) {
    // The 0 for NULL is what protects the functions below: no index passes their range check, so
    // they never dereference a NULL result.
    return result == nullptr ? 0 : static_cast<int32_t>(result->alternatives.size());
}

NLLB_API const char* nllb_result_text(const nllb_result* result, int32_t index) {
    if (index < 0 || index >= nllb_result_count(result)) return nullptr;
    // Points into the result's own string, which no function here changes after
    // nllb_translate_result returns.
    return result->alternatives[static_cast<std::size_t>(index)].text.c_str();
}

NLLB_API float nllb_result_score(const nllb_result* result, int32_t index) {
    // NaN, because 0 is a real score (blank text). It compares unequal even to itself, so callers
    // must test it with isnan.
    if (index < 0 || index >= nllb_result_count(result)) return std::numeric_limits<float>::quiet_NaN();
    return result->alternatives[static_cast<std::size_t>(index)].score;
}

NLLB_API const nllb_aligned_piece* nllb_result_alignment(const nllb_result* result, int32_t index,
                                                         int32_t* count) {
    // The count is zeroed right after this check, so each later NULL return leaves 0 there.
    if (count == nullptr) return nullptr;
    *count = 0;
    if (index < 0 || index >= nllb_result_count(result)) return nullptr;
    const auto& pieces = result->alignments[static_cast<std::size_t>(index)];
    // data() of an empty vector need not be null, so the promised NULL is returned explicitly.
    if (pieces.empty()) return nullptr;
    *count = static_cast<int32_t>(pieces.size());
    return pieces.data();
}

// The result was allocated with this library's new, so it must be deleted here and not by the
// caller's own free.
NLLB_API void nllb_result_free(nllb_result* result) { delete result; }

NLLB_API const char* nllb_last_error(void) { return nllb::last_error(); }

}  // extern "C"
