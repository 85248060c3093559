// Shape checks run before the layers touch a model's weights: every buffer the
// layers size from the config must agree with the arrays they read and write.
#pragma once

#include "model/weights.h"

namespace nllb {

// Throws nllb::Error when a size, pointer or shape is inconsistent.
void check_weights(const TransformerWeights& weights);

}  // namespace nllb
