// A sibling, and the top through a relative path.
#include "mid/m.h"
#include "low/a.h"
#include "side/s.h"
#include "../high/c.h"
