/*
 * Reads the model options out of JSON text. It starts from the defaults in ModelConfig and
 * overwrites a field when its key turns up, checking the value's type on the way, so a missing key
 * costs nothing while a malformed one throws. Loading from a path adds the file's location to the
 * message of such an error.
 */
#include "model/config.h"

#include <cmath>

#include "error.h"
#include "format/json_reader.h"
#include "format/text_file.h"
#include "format/utf8_path.h"

namespace nllb {

namespace {

// An empty string is refused as well as a wrong type, so a token name set by the file has at least
// one character.
std::string expect_token(const std::string& key, const JsonScalar& value) {
    if (value.kind != JsonScalar::Kind::string || value.string.empty())
        throw Error("config.json: " + key + " must be a non-empty string");
    return value.string;
}

bool expect_bool(const std::string& key, const JsonScalar& value) {
    if (value.kind != JsonScalar::Kind::boolean) throw Error("config.json: " + key + " must be true or false");
    return value.boolean;
}

}  // namespace

ModelConfig parse_model_config(std::string_view json_text) {
    ModelConfig config;
    for (const auto& [key, value] : parse_json_object(json_text)) {
        if (key == "bos_token") {
            config.bos_token = expect_token(key, value);
        } else if (key == "eos_token") {
            config.eos_token = expect_token(key, value);
        } else if (key == "unk_token") {
            config.unk_token = expect_token(key, value);
        } else if (key == "decoder_start_token") {
            config.decoder_start_token = expect_token(key, value);
        } else if (key == "add_source_bos") {
            config.add_source_bos = expect_bool(key, value);
        } else if (key == "add_source_eos") {
            config.add_source_eos = expect_bool(key, value);
        } else if (key == "multi_query_attention") {
            // An explicit false is accepted and changes nothing; only true is refused.
            if (expect_bool(key, value)) throw Error("config.json: multi-query attention is not supported");
        } else if (key == "layer_norm_epsilon") {
            // Null skips the assignment, which leaves the default of 1e-5 in place.
            if (value.kind == JsonScalar::Kind::null) continue;
            // Written as a negated comparison so that NaN is rejected too. Both ends are excluded:
            // 1e-6 passes, 0 and 1 do not.
            if (value.kind != JsonScalar::Kind::number || !(value.number > 0.0) || value.number >= 1.0)
                throw Error("config.json: layer_norm_epsilon must be null or a small positive number");
            config.layer_norm_epsilon = static_cast<float>(value.number);
        }
        // Any other key is an option this engine does not need (docs/model-format.md,
        // config.json: ignore it).
    }
    return config;
}

ModelConfig load_model_config(const std::filesystem::path& config_json) {
    try {
        return parse_model_config(read_text_file(config_json, 1u << 20));
    } catch (const Error& error) {
        // The inner message names only config.json, so the full path is put in front to tell which
        // model directory it came from.
        throw Error(utf8_of(config_json) + ": " + error.what());
    }
}

}  // namespace nllb
