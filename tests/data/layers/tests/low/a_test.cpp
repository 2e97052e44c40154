// A test of the bottom layer reaches the middle.
#include "low/a.h"
#include "mid/m.h"
#include "support/helper.h"
