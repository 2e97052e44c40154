// Helpers of every test are not checked.
#pragma once
#include "high/c.h"
