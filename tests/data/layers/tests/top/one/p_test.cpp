// A test of a family: its own folder and below.
#include "top/one/p.h"
#include "low/a.h"
