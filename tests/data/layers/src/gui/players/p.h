// A family reaches its sibling family.
#pragma once
#include "gui/cartwall/q.h"
#include "high/c.h"
