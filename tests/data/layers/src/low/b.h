// Only its own folder.
#pragma once
#include <string>
