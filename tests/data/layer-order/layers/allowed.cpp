// Every include here is allowed.
#include <sys/mman.h>
#include <vector>

#include "error.h"
#include "kernels/kernels.h"
#include "layers/linear.h"
#include "memory/large_array.h"
#include "model/weights.h"
#include "neighbour.h"
