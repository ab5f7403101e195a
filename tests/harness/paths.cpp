/*
 * Defines the executable paths from macros the build supplies.
 */
#include "guest.h"

namespace kivtest {

const char* const kPanedeckPath = KIV_PANEDECK_PATH;
const char* const kKivtestPath = KIV_KIVTEST_PATH;
const char* const kKivhostPath = KIV_KIVHOST_PATH;

}  // namespace kivtest
