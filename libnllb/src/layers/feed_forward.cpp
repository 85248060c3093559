#include "layers/feed_forward.h"

#include <cstddef>
#include <vector>

#include "kernels/kernels.h"
#include "layers/linear.h"

namespace nllb {

void feed_forward_block(const LayerNormWeights& norm, const LinearWeights& ffn_in,
                        const LinearWeights& ffn_out, const TransformerConfig& config, float* x,
                        int64_t rows) {
    const int64_t d = config.d_model;
    std::vector<float> normed(static_cast<size_t>(rows * d));
    std::vector<float> hidden(static_cast<size_t>(rows * ffn_in.out_features));
    std::vector<float> projected(static_cast<size_t>(rows * d));
    layer_norm(norm, x, rows, d, config.layer_norm_epsilon, normed.data());
    linear(ffn_in, normed.data(), rows, hidden.data(), config.round_activations);
    kernels::activation(config.activation, hidden.data(), static_cast<int64_t>(hidden.size()));
    linear(ffn_out, hidden.data(), rows, projected.data(), config.round_activations);
    add_residual(x, projected.data(), rows * d);
}

}  // namespace nllb
