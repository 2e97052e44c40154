// A sibling, the top through a relative path, and the inside of a sub-folder layer above it.
#include "mid/m.h"
#include "low/a.h"
#include "side/s.h"
#include "../high/c.h"
#include "mid/inner/i.h"
