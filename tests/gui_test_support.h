// The paths of the programs that the compositor's tests run.
#pragma once

#include "png_image.h"
#include "temp_dir.h"

namespace kivtest {

inline const char* const kGuitestPath = KIV_GUITEST_PATH;

}  // namespace kivtest
