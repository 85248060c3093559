// A sibling of the same rank.
#include "layers/linear.h"
