#include "model/weights_loader.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "kernels/kernels.h"
#include "model/weight_conversion.h"

namespace nllb {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string shape_text(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Names whose presence means a feature this engine does not implement
// (docs/model-format.md, Array names: absent means "off"), so a file with them
// would translate wrongly.
bool is_unsupported_feature(std::string_view name) {
    for (const std::string_view marker : {"layernorm_embedding", "queries_scale", "scale_outputs", "relative_",
                                          "rotary_", "final_logit_softcapping", "projection/bias", "embeddings_1"}) {
        if (name.find(marker) != std::string_view::npos) return true;
    }
    return ends_with(name, "_zero");  // asymmetric quantization
}

// Number of layers stored under prefix ("encoder/layer_"), from the names.
int64_t count_layers(const ModelFile& file, std::string_view prefix) {
    int64_t count = 0;
    const auto scan = [&](std::string_view name) {
        if (!starts_with(name, prefix)) return;
        int64_t index = 0;
        size_t pos = prefix.size();
        size_t digits = 0;
        while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && digits < 7) {
            index = index * 10 + (name[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0) return;  // e.g. encoder/layer_norm
        if (pos >= name.size() || name[pos] != '/')
            throw Error("unexpected variable name " + std::string(name));
        count = std::max(count, index + 1);
    };
    for (const auto& variable : file.variables()) scan(variable.name);
    for (const auto& alias : file.aliases()) scan(alias.name);
    // Each layer has several variables, so more layers than variables means
    // a gap: the lookups of the missing ones fail with their names.
    if (count > static_cast<int64_t>(file.variables().size())) throw Error("layer index out of range");
    return count;
}

class WeightsBuilder {
public:
    WeightsBuilder(const ModelFile& file, OwnedArrays& storage) : file_(file), storage_(storage) {}

    const TensorView& require(const std::string& name) {
        const TensorView* view = file_.find(name);
        if (view == nullptr) throw Error("model.bin lacks variable " + name);
        used_.insert(view);
        return *view;
    }

    static void check_shape(const TensorView& view, const std::string& name, std::vector<int64_t> expected) {
        if (view.shape != expected)
            throw Error("variable " + name + " has shape " + shape_text(view.shape) + ", expected " +
                        shape_text(expected));
    }

    // A float array as float32: in place when stored float32 at a 4-byte-aligned
    // address, otherwise converted into owned storage.
    const float* float_array(const std::string& name, std::vector<int64_t> shape) {
        const TensorView& view = require(name);
        check_shape(view, name, std::move(shape));
        if (const auto it = float_cache_.find(&view); it != float_cache_.end()) return it->second;
        const float* result = nullptr;
        if (view.dtype == DType::float32 && reinterpret_cast<uintptr_t>(view.data) % alignof(float) == 0) {
            result = reinterpret_cast<const float*>(view.data);
        } else {
            float* owned = storage_.floats(static_cast<size_t>(view.num_elements()));
            try {
                convert_to_float32(view.dtype, view.data, view.num_elements(), owned);
            } catch (const Error& error) {
                throw Error("variable " + name + ": " + error.what());
            }
            file_.release(view);
            result = owned;
        }
        float_cache_.emplace(&view, result);
        return result;
    }

    // A matrix a GEMM multiplies by (use::gemm) or a table rows are looked up
    // in (use::lookup). Only the first gets int8 row sums: taking them reads
    // the whole matrix, which a lookup table never needs.
    enum class Use { gemm, lookup };

    LinearWeights linear(const std::string& prefix, int64_t out_features, int64_t in_features, bool with_bias,
                         ComputeType compute_type, Use use = Use::gemm) {
        const std::string weight_name = prefix + "/weight";
        const TensorView& weight = require(weight_name);
        check_shape(weight, weight_name, {out_features, in_features});
        auto it = linear_cache_.find(&weight);
        if (it != linear_cache_.end()) {
            // Aliased weights share the stored scale; look it up through the alias too.
            if (weight.dtype == DType::int8) require(weight_name + "_scale");
        } else {
            it = linear_cache_.emplace(&weight, convert_weight(weight, weight_name, compute_type)).first;
        }
        LinearWeights& converted = it->second;
        if (use == Use::gemm && converted.s8 && !converted.row_sums) pack(converted, weight, out_features, in_features);
        LinearWeights linear = converted;
        linear.out_features = out_features;
        linear.in_features = in_features;
        linear.bias = with_bias ? float_array(prefix + "/bias", {out_features}) : nullptr;
        return linear;
    }

    LayerNormWeights layer_norm(const std::string& prefix, int64_t d_model) {
        return {float_array(prefix + "/gamma", {d_model}), float_array(prefix + "/beta", {d_model})};
    }

    // A rank-0 attribute as a double; nullopt when absent.
    std::optional<double> scalar(const std::string& name, DType* stored_type = nullptr) {
        const TensorView* view = file_.find(name);
        if (view == nullptr) return std::nullopt;
        used_.insert(view);
        if (!view->shape.empty()) throw Error("attribute " + name + " must be a scalar");
        if (stored_type != nullptr) *stored_type = view->dtype;
        const uint8_t* p = view->data;
        switch (view->dtype) {
            case DType::int8: return static_cast<int8_t>(p[0]);
            case DType::int16: { int16_t v; std::memcpy(&v, p, 2); return v; }
            case DType::int32: { int32_t v; std::memcpy(&v, p, 4); return v; }
            default: { float v; convert_to_float32(view->dtype, p, 1, &v); return v; }
        }
    }

    const std::set<const TensorView*>& used() const { return used_; }

private:
    LinearWeights convert_weight(const TensorView& weight, const std::string& name, ComputeType compute_type) {
        const size_t rows = static_cast<size_t>(weight.dim(0));
        const size_t cols = static_cast<size_t>(weight.dim(1));
        LinearWeights linear;
        if (weight.dtype == DType::int8) {
            const float* scale = float_array(name + "_scale", {weight.dim(0)});
            // Scales are 127 / max|row|: positive and finite in any file a
            // converter wrote; others would turn every product into inf or NaN.
            for (size_t r = 0; r < rows; ++r)
                if (!(scale[r] > 0.0f) || !std::isfinite(scale[r])) throw Error("invalid scale in " + name + "_scale");
            const auto* quantized = reinterpret_cast<const int8_t*>(weight.data);
            if (compute_type == ComputeType::int8) {
                linear.s8 = quantized;  // int8 has no alignment need: always used in place
                linear.scale = scale;
            } else {
                float* owned = storage_.floats(rows * cols);
                for (size_t r = 0; r < rows; ++r)
                    dequantize_row({quantized + r * cols, cols}, scale[r], {owned + r * cols, cols});
                linear.f32 = owned;
            }
            return linear;
        }
        if (weight.dtype != DType::float32 && weight.dtype != DType::float16 && weight.dtype != DType::bfloat16)
            throw Error("weight " + name + " has unsupported type " + std::string(dtype_name(weight.dtype)));
        if (compute_type == ComputeType::float32) {
            linear.f32 = float_array(name, {weight.dim(0), weight.dim(1)});
            return linear;
        }
        int8_t* quantized = storage_.int8s(rows * cols);
        float* scale = storage_.floats(rows);
        std::vector<float> row(cols);
        const size_t item = dtype_size(weight.dtype);
        try {
            for (size_t r = 0; r < rows; ++r) {
                convert_to_float32(weight.dtype, weight.data + r * cols * item, static_cast<int64_t>(cols), row.data());
                quantize_row(row, {quantized + r * cols, cols}, scale[r]);
            }
        } catch (const Error& error) {
            throw Error("weight " + name + ": " + error.what());
        }
        file_.release(weight);
        linear.s8 = quantized;
        linear.scale = scale;
        return linear;
    }

    // Takes an int8 matrix's row sums, and repacks it for the active kernel
    // table's GEMM when that table keeps its own layout. Weights used in place from the file give
    // their pages back, so the packed copy replaces them in memory; a lookup
    // of the same matrix (tied embeddings) reads its rows from the file again.
    // Either way the matrix gets its row sums, which every other table reads.
    void pack(LinearWeights& weights, const TensorView& stored, int64_t rows, int64_t cols) {
        const kernels::KernelTable& table = kernels::active();
        const int64_t bytes = table.pack_s8 ? table.packed_s8_bytes(rows, cols) : 0;
        if (bytes == 0) {
            weights.row_sums = row_sums(weights.s8, rows, cols);
            return;
        }
        // On a 64-byte boundary, so that no load of a packed line straddles two
        // cache lines (arrays under 2 MiB come from the heap, 16-byte aligned).
        uint8_t* allocated = storage_.uint8s(static_cast<size_t>(bytes) + 63);
        uint8_t* packed = allocated + (64 - reinterpret_cast<uintptr_t>(allocated) % 64) % 64;
        int32_t* sums = storage_.int32s(static_cast<size_t>(rows));
        table.pack_s8(weights.s8, rows, cols, packed, sums);
        weights.row_sums = sums;
        weights.packed = packed;
        weights.packed_for = &table;
        if (reinterpret_cast<const uint8_t*>(weights.s8) == stored.data) file_.release(stored);
    }

    const int32_t* row_sums(const int8_t* quantized, int64_t rows, int64_t cols) {
        int32_t* sums = storage_.int32s(static_cast<size_t>(rows));
        kernels::row_sums_s8(quantized, rows, cols, sums);
        return sums;
    }

    const ModelFile& file_;
    OwnedArrays& storage_;
    std::set<const TensorView*> used_;
    std::map<const TensorView*, const float*> float_cache_;
    std::map<const TensorView*, LinearWeights> linear_cache_;
};

kernels::Activation activation_from_id(double id) {
    if (id != std::floor(id) || id < 0 || id > 6) throw Error("unknown activation id " + std::to_string(id));
    return static_cast<kernels::Activation>(static_cast<int>(id));
}

// docs/model-format.md, Embeddings and positions: an integer flag means "scale
// by sqrt(D)" when set; a float other than 1 is the factor itself; absent means
// sqrt(D).
float embedding_scale(WeightsBuilder& builder, const std::string& name, int64_t d_model) {
    DType stored = DType::float32;
    const auto value = builder.scalar(name, &stored);
    const float sqrt_d = std::sqrt(static_cast<float>(d_model));
    if (!value) return sqrt_d;
    if (stored == DType::int8 || stored == DType::int16 || stored == DType::int32) return *value != 0 ? sqrt_d : 1.0f;
    const float factor = static_cast<float>(*value);
    if (!std::isfinite(factor)) throw Error(name + " is not finite");
    return factor != 1.0f ? factor : 1.0f;
}

double attribute_or(WeightsBuilder& builder, const std::string& name, double fallback) {
    return builder.scalar(name).value_or(fallback);
}

void reject_if_set(WeightsBuilder& builder, const std::string& name, const char* feature) {
    if (attribute_or(builder, name, 0) != 0) throw Error(std::string(feature) + " is not supported (" + name + ")");
}

}  // namespace

TransformerWeights load_transformer_weights(const ModelFile& file, int64_t vocab_size,
                                            std::optional<ComputeType> compute_type, OwnedArrays& storage) {
    for (const auto& variable : file.variables())
        if (is_unsupported_feature(variable.name)) throw Error("unsupported model feature: " + variable.name);
    for (const auto& alias : file.aliases())
        if (is_unsupported_feature(alias.name)) throw Error("unsupported model feature: " + alias.name);

    WeightsBuilder builder(file, storage);
    TransformerWeights weights;
    TransformerConfig& config = weights.config;

    const TensorView& embeddings = builder.require("decoder/embeddings/weight");
    if (embeddings.shape.size() != 2) throw Error("decoder/embeddings/weight must be a matrix");
    const int64_t d_model = embeddings.dim(1);
    const int64_t vocab = embeddings.dim(0);
    if (vocab != vocab_size)
        throw Error("embeddings have " + std::to_string(vocab) + " rows but the vocabulary has " +
                    std::to_string(vocab_size) + " tokens");
    if (d_model <= 0 || vocab <= 0) throw Error("empty embeddings");
    config.d_model = d_model;
    config.vocab_size = vocab;
    config.compute_type = compute_type.value_or(embeddings.dtype == DType::int8 ? ComputeType::int8 : ComputeType::float32);
    config.round_activations = file.binary_version() >= 5;
    const ComputeType type = config.compute_type;

    // Encoder and decoder attributes must agree: the layers take one value.
    const double heads = attribute_or(builder, "encoder/num_heads", 8);
    if (attribute_or(builder, "decoder/num_heads", 8) != heads) throw Error("encoder and decoder head counts differ");
    if (heads < 1 || heads != std::floor(heads) || std::fmod(static_cast<double>(d_model), heads) != 0)
        throw Error("head count " + std::to_string(heads) + " does not divide d_model " + std::to_string(d_model));
    config.num_heads = static_cast<int64_t>(heads);
    for (const char* name : {"encoder/pre_norm", "decoder/pre_norm"})
        if (attribute_or(builder, name, 1) != 1) throw Error("post-norm layers are not supported (" + std::string(name) + ")");
    const double activation = attribute_or(builder, "encoder/activation", 0);
    if (attribute_or(builder, "decoder/activation", 0) != activation) throw Error("encoder and decoder activations differ");
    config.activation = activation_from_id(activation);
    reject_if_set(builder, "encoder/multi_query_attention", "multi-query attention");
    reject_if_set(builder, "decoder/multi_query_attention", "multi-query attention");
    reject_if_set(builder, "decoder/alibi", "ALiBi");
    reject_if_set(builder, "decoder/start_from_zero_embedding", "a zero start embedding");
    // Read so they count as known; they change nothing without the features above.
    for (const char* name : {"encoder/embeddings_merge", "decoder/alibi_use_positive_positions", "decoder/scale_alibi"})
        builder.scalar(name);
    const double alignment_layer = attribute_or(builder, "decoder/alignment_layer", -1);
    const double alignment_heads = attribute_or(builder, "decoder/alignment_heads", 1);
    config.encoder_embedding_scale = embedding_scale(builder, "encoder/scale_embeddings", d_model);
    config.decoder_embedding_scale = embedding_scale(builder, "decoder/scale_embeddings", d_model);

    using Use = WeightsBuilder::Use;
    weights.encoder_embeddings = builder.linear("encoder/embeddings_0", vocab, d_model, false, type, Use::lookup);
    weights.decoder_embeddings = builder.linear("decoder/embeddings", vocab, d_model, false, type, Use::lookup);
    weights.projection = builder.linear("decoder/projection", vocab, d_model, false, type);
    // An embedding table that is the projection's matrix reads its rows from
    // the packed copy, the only one kept in memory.
    for (LinearWeights* table : {&weights.encoder_embeddings, &weights.decoder_embeddings}) {
        if (table->s8 == nullptr || table->s8 != weights.projection.s8) continue;
        table->packed = weights.projection.packed;
        table->packed_for = weights.projection.packed_for;
    }

    const TensorView& positions = builder.require("decoder/position_encodings/encodings");
    if (positions.shape.size() != 2 || positions.dim(0) < 1)
        throw Error("decoder/position_encodings/encodings must be a non-empty matrix");
    config.max_positions = positions.dim(0);
    weights.decoder_positions = builder.float_array("decoder/position_encodings/encodings", {config.max_positions, d_model});
    weights.encoder_positions = builder.float_array("encoder/position_encodings/encodings", {config.max_positions, d_model});

    const int64_t encoder_layers = count_layers(file, "encoder/layer_");
    const int64_t decoder_layers = count_layers(file, "decoder/layer_");
    if (encoder_layers < 1 || decoder_layers < 1) throw Error("model.bin has no encoder or no decoder layers");
    const TensorView& first_ffn = builder.require("encoder/layer_0/ffn/linear_0/weight");
    if (first_ffn.shape.size() != 2 || first_ffn.dim(0) < 1) throw Error("encoder/layer_0/ffn/linear_0/weight must be a matrix");
    const int64_t ffn = first_ffn.dim(0);
    config.ffn_dim = ffn;

    for (int64_t i = 0; i < encoder_layers; ++i) {
        const std::string p = "encoder/layer_" + std::to_string(i) + "/";
        EncoderLayerWeights layer;
        layer.self_attention_norm = builder.layer_norm(p + "self_attention/layer_norm", d_model);
        layer.self_attention_qkv = builder.linear(p + "self_attention/linear_0", 3 * d_model, d_model, true, type);
        layer.self_attention_out = builder.linear(p + "self_attention/linear_1", d_model, d_model, true, type);
        layer.ffn_norm = builder.layer_norm(p + "ffn/layer_norm", d_model);
        layer.ffn_in = builder.linear(p + "ffn/linear_0", ffn, d_model, true, type);
        layer.ffn_out = builder.linear(p + "ffn/linear_1", d_model, ffn, true, type);
        weights.encoder_layers.push_back(layer);
    }
    weights.encoder_norm = builder.layer_norm("encoder/layer_norm", d_model);

    for (int64_t i = 0; i < decoder_layers; ++i) {
        const std::string p = "decoder/layer_" + std::to_string(i) + "/";
        DecoderLayerWeights layer;
        layer.self_attention_norm = builder.layer_norm(p + "self_attention/layer_norm", d_model);
        layer.self_attention_qkv = builder.linear(p + "self_attention/linear_0", 3 * d_model, d_model, true, type);
        layer.self_attention_out = builder.linear(p + "self_attention/linear_1", d_model, d_model, true, type);
        layer.cross_attention_norm = builder.layer_norm(p + "attention/layer_norm", d_model);
        layer.cross_attention_query = builder.linear(p + "attention/linear_0", d_model, d_model, true, type);
        layer.cross_attention_key_value = builder.linear(p + "attention/linear_1", 2 * d_model, d_model, true, type);
        layer.cross_attention_out = builder.linear(p + "attention/linear_2", d_model, d_model, true, type);
        layer.ffn_norm = builder.layer_norm(p + "ffn/layer_norm", d_model);
        layer.ffn_in = builder.linear(p + "ffn/linear_0", ffn, d_model, true, type);
        layer.ffn_out = builder.linear(p + "ffn/linear_1", d_model, ffn, true, type);
        weights.decoder_layers.push_back(layer);
    }
    weights.decoder_norm = builder.layer_norm("decoder/layer_norm", d_model);

    // A negative layer counts from the last one; 0 heads (or more than there
    // are) means every head.
    const double layer_index = alignment_layer < 0 ? static_cast<double>(decoder_layers) + alignment_layer : alignment_layer;
    if (layer_index != std::floor(layer_index) || layer_index < 0 || layer_index >= static_cast<double>(decoder_layers))
        throw Error("decoder/alignment_layer " + std::to_string(alignment_layer) + " names no decoder layer");
    if (alignment_heads != std::floor(alignment_heads) || alignment_heads < 0)
        throw Error("decoder/alignment_heads must be a count of heads");
    config.alignment_layer = static_cast<int64_t>(layer_index);
    config.alignment_heads = alignment_heads == 0 || alignment_heads > heads ? config.num_heads
                                                                              : static_cast<int64_t>(alignment_heads);

    // A layer variable nobody asked for belongs to a variant of the layer this
    // engine does not compute (an extra norm, a gate, a float weight's scale).
    for (const auto& variable : file.variables()) {
        const bool in_layer = starts_with(variable.name, "encoder/layer_") || starts_with(variable.name, "decoder/layer_");
        if (in_layer && builder.used().count(&variable) == 0)
            throw Error("unsupported layer variable " + variable.name);
    }
    return weights;
}

}  // namespace nllb
