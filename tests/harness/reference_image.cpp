/*
 * Compares a rendered Image pixel by pixel with NAME.png in the reference directory. With
 * KIV_UPDATE_REFERENCES=1 it writes the actual picture as the new reference and succeeds.
 * Otherwise a mismatch writes the actual picture, plus a difference picture when the sizes agree,
 * under the test output directory.
 */
#include "reference_image.h"

#include <cstdlib>
#include <filesystem>

namespace kivtest {

namespace {

namespace fs = std::filesystem;

bool updating() {
  const char* v = std::getenv("KIV_UPDATE_REFERENCES");
  // Only the exact value "1" enables updating.
  return v && std::string(v) == "1";
}

Image difference(const Image& expected, const Image& actual) {
  Image diff = expected;
  for (size_t i = 0; i < diff.pixels.size(); ++i) {
    uint32_t p = expected.pixels[i];
    // Equal pixels are quartered per channel and masked, so 0xffffff becomes 0x3f3f3f. Differing
    // pixels become pure red.
    diff.pixels[i] = p == actual.pixels[i] ? (p >> 2) & 0x3f3f3f : 0xff0000;
  }
  return diff;
}

}  // namespace

::testing::AssertionResult matches_reference(const std::string& name, const Image& actual) {
  const fs::path reference = fs::path(KIV_REFERENCE_DIR) / (name + ".png");
  if (updating()) {
    write_png(reference.string(), actual);
    return ::testing::AssertionSuccess() << "wrote " << reference;
  }
  if (!fs::exists(reference))
    return ::testing::AssertionFailure()
           << "no reference picture " << reference << " (scripts/update-references makes it)";
  Image expected = read_png(reference.string());
  size_t differing = 0, first = 0;
  // When the sizes differ, no pixels are compared and differing stays 0, so the report below gives
  // both sizes and writes no difference picture.
  if (expected.width == actual.width && expected.height == actual.height) {
    // Scanning backwards leaves first at the lowest differing index.
    for (size_t i = expected.pixels.size(); i-- > 0;) {
      if (expected.pixels[i] != actual.pixels[i]) {
        ++differing;
        first = i;
      }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
  }
  const fs::path out = fs::path(KIV_TEST_OUTPUT_DIR) / "reference-mismatch";
  fs::create_directories(out);
  write_png((out / (name + ".actual.png")).string(), actual);
  auto failure = ::testing::AssertionFailure() << name << ": ";
  if (differing == 0)
    return failure << actual.width << "x" << actual.height << " where the reference is "
                   << expected.width << "x" << expected.height << "; actual picture in " << out;
  write_png((out / (name + ".diff.png")).string(), difference(expected, actual));
  // With width 10, index 23 is reported as (3, 2).
  return failure << differing << " pixels differ, the first at (" << first % actual.width << ", "
                 << first / actual.width << "); actual and difference pictures in " << out;
}

Image reference_picture(const std::string& name) {
  return read_png((fs::path(KIV_REFERENCE_DIR) / (name + ".png")).string());
}

}  // namespace kivtest
