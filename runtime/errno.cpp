// The runtime's one error number and the texts for the numbers it knows.
#include <errno.h>

#include <string.h>

extern "C" {

int errno = 0;

}  // extern "C"

namespace {

struct ErrorText {
  int number;
  const char* text;
};

const ErrorText kErrorTexts[] = {
    {0, "ok"},
    {ENOENT, "no such file"},
    {EINVAL, "invalid argument"},
    {ENOSYS, "not implemented"},
};

}  // namespace

extern "C" char* strerror(int number) {
  for (const ErrorText& e : kErrorTexts)
    if (e.number == number) return const_cast<char*>(e.text);
  return const_cast<char*>("error");
}
