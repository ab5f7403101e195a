// Comparison of a rendered picture with a reference picture stored in the
// repository (tests/data/reference/NAME.png), exactly: every drawing is
// integer fills and bitmap text, so there is no tolerance. On a mismatch
// the actual picture and a difference picture (differing pixels in red over
// the dimmed reference) are written beside the build for inspection. A
// missing reference fails; references are written only by an explicit run
// with KIV_UPDATE_REFERENCES=1 (scripts/update-references).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "png_image.h"

namespace kivtest {

::testing::AssertionResult matches_reference(const std::string& name, const Image& actual);
// The stored reference picture NAME, for tests that wait until they see it;
// throws when it is missing.
Image reference_picture(const std::string& name);

}  // namespace kivtest
