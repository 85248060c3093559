/*
 * Applies a feed-forward block to x in place: normalize, widen to the hidden size, activate,
 * project back to d_model and add to x. The intermediate results live in a scratch object, which a
 * caller can keep across calls to avoid allocating again.
 */
#include "layers/feed_forward.h"

#include <cstddef>
#include <vector>

#include "kernels/kernels.h"
#include "layers/linear.h"

namespace nllb {

void feed_forward_block(const LayerNormWeights& norm, const LinearWeights& ffn_in,
                        const LinearWeights& ffn_out, const TransformerConfig& config, float* x,
                        int64_t rows) {
    FeedForwardScratch scratch;
    feed_forward_block(norm, ffn_in, ffn_out, config, x, rows, scratch);
}

void feed_forward_block(const LayerNormWeights& norm, const LinearWeights& ffn_in,
                        const LinearWeights& ffn_out, const TransformerConfig& config, float* x,
                        int64_t rows, FeedForwardScratch& scratch) {
    const int64_t d = config.d_model;
    // The hidden width is taken from the weights, not from config.ffn_dim; check_weights makes
    // sure that the two agree.
    const int64_t hidden_count = rows * ffn_in.out_features;
    float* normed = at_least(scratch.normed, rows * d);
    float* hidden = at_least(scratch.hidden, hidden_count);
    float* projected = at_least(scratch.projected, rows * d);
    layer_norm(norm, x, rows, d, config.layer_norm_epsilon, normed);
    // ReLU is handed to the multiplication as its epilogue; other activations need a second pass
    // over hidden.
    if (config.activation == kernels::Activation::relu) {
        linear(ffn_in, normed, rows, hidden, config.round_activations, scratch.linear,
               kernels::Epilogue::relu);
    } else {
        linear(ffn_in, normed, rows, hidden, config.round_activations, scratch.linear);
        kernels::activation(config.activation, hidden, hidden_count);
    }
    // Reusing scratch.linear is fine here because the first product has already been written to
    // hidden.
    linear(ffn_out, hidden, rows, projected, config.round_activations, scratch.linear);
    add_residual(x, projected, rows * d);
}

}  // namespace nllb
