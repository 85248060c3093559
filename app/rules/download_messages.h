#pragma once

#include <string>

// The window's messages for missing model files, naming where to download them.
// The addresses are those of model_files/model_files.h, which nllb-get-model
// fetches from.
std::u16string MissingModelMessage();
std::u16string MissingSpmModelMessage();
