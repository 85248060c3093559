// Climbs out of its folder.
#include "../model/model.h"
