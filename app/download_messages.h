#pragma once

#include <QString>

// The window's messages for missing model files, naming where to download them.
// The addresses are those of model_files/model_files.h, which nllb-get-model
// fetches from.
QString MissingModelMessage();
QString MissingSpmModelMessage();
