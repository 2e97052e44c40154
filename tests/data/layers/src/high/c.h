// Downward only, a generated header of a lower layer included.
#pragma once
#include "mid/m.h"
#include "side/s.h"
#include "low/generated.h"
