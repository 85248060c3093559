/*
 * Loads a model directory into one object that owns everything its weights need. The config is
 * read first because the vocabulary needs its unknown token; the vocabulary and the model file
 * then move into the object, and finish() builds the weights and looks up the special tokens. A
 * standard exception on the way, whatever its kind, is rethrown as an Error naming the directory.
 */
#include "model/model.h"

#include "error.h"
#include "format/model_file.h"
#include "format/utf8_path.h"
#include "model/config.h"
#include "model/owned_arrays.h"
#include "model/weights_loader.h"

namespace nllb {

namespace {

class LoadedModel final : public Model {
public:
    LoadedModel(ModelFile file, Vocabulary vocabulary) : file_(std::move(file)), vocabulary_(std::move(vocabulary)) {}

    // Runs after construction so that the weights are built from the members that keep their
    // memory alive. Until it has succeeded the model is not usable: the weights are empty and both
    // token ids are 0.
    void finish(const ModelConfig& config, std::optional<ComputeType> compute_type) {
        weights_ = load_transformer_weights(file_, vocabulary_.size(), compute_type, storage_);
        // Has to follow the load, which assigns the whole struct and would overwrite an epsilon
        // set earlier.
        weights_.config.layer_norm_epsilon = config.layer_norm_epsilon;
        decoder_start_id_ = special_token_id(config.decoder_start_token, "decoder_start_token");
        eos_id_ = special_token_id(config.eos_token, "eos_token");
    }

    const TransformerWeights& weights() const override { return weights_; }
    const Vocabulary& vocabulary() const override { return vocabulary_; }
    int32_t decoder_start_id() const override { return decoder_start_id_; }
    int32_t eos_id() const override { return eos_id_; }
    int32_t unk_id() const override { return vocabulary_.unk_id(); }

private:
    // A negative result from find means the token is unknown. The message names the config key as
    // well, since that is the entry to correct.
    int32_t special_token_id(const std::string& token, const char* key) const {
        const int32_t id = vocabulary_.find(token);
        if (id < 0) throw Error(std::string(key) + " \"" + token + "\" is not in the vocabulary");
        return id;
    }

    ModelFile file_;  // owns the mapping the weights point into
    Vocabulary vocabulary_;
    // Filled while the weights are loaded. It is declared before weights_, so it is destroyed
    // after them.
    OwnedArrays storage_;
    TransformerWeights weights_;
    int32_t decoder_start_id_ = 0;
    int32_t eos_id_ = 0;
};

}  // namespace

std::unique_ptr<Model> Model::load(const std::filesystem::path& dir, std::optional<ComputeType> compute_type) {
    try {
        const ModelConfig config = load_model_config(dir / "config.json");
        Vocabulary vocabulary = Vocabulary::load(dir, config.unk_token);
        ModelFile file = ModelFile::open(dir / "model.bin");
        auto model = std::make_unique<LoadedModel>(std::move(file), std::move(vocabulary));
        model->finish(config, compute_type);
        return model;
    } catch (const Error& error) {
        throw Error("cannot load model " + utf8_of(dir) + ": " + error.what());
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, to give a plain message instead of the
        // library's own text.
        throw Error("cannot load model " + utf8_of(dir) + ": out of memory");
    } catch (const std::exception& error) {
        // Filesystem and length errors from the standard library: still a load failure.
        throw Error("cannot load model " + utf8_of(dir) + ": " + error.what());
    }
}

}  // namespace nllb
