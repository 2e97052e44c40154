// The cartwall's interfaces (owned by the engine) together with the carts they name.
#pragma once

#include "engine/cartwall/cartwall_items.h"
#include "engine/cartwall_interfaces.h"
