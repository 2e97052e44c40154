// Its own layer, and a sibling of it.
#include "mid/inner/i.h"
#include "low/a.h"
#include "high/c.h"
