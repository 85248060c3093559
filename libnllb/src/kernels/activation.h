// The element-wise activations a feed-forward block may apply. The order is
// the activation id stored in model files and must stay fixed.
#pragma once

namespace nllb::kernels {

enum class Activation { relu, gelu_tanh, swish, gelu, gelu_sigmoid, tanh, sigmoid };

}  // namespace nllb::kernels
