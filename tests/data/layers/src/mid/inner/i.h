// A sub-folder layer: its parent folder is below it.
#pragma once
#include "mid/m.h"
