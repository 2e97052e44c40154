// A test of a family: its own folder and below.
#include "gui/players/p.h"
#include "low/a.h"
