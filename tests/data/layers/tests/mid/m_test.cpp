// Downward, and a helper.
#include "low/a.h"
#include "support/helper.h"
#include "test_util.h"
