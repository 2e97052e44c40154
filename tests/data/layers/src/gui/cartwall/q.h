// Downward only.
#pragma once
#include "high/c.h"
