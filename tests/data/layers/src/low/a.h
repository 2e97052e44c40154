// The bottom layer reaches the top.
#pragma once
#include "low/b.h"
#include "high/c.h"
