// Downward only.
#pragma once
#include "low/a.h"
