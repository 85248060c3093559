// Reads the model: an upward include.
#include "model/config.h"
#include "format/dtype.h"
