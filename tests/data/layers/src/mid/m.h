// Downward only.
#pragma once
#include "low/b.h"
