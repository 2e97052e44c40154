// ICueEditor lives with the cue editor windows in gui/cueing; this name is kept for the hosts that
// include it from here.
#pragma once

#include "gui/cueing/cue_editor.h"
