// A family reaches its sibling family.
#pragma once
#include "top/two/q.h"
#include "high/c.h"
