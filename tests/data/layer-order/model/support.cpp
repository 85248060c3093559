// Library code reaching for test support.
#include "support/model_writer.h"
