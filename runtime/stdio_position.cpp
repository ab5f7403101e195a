// Positions and indicators. Only a descriptor stream over an opened file
// (a descriptor above 2) has a position; the standard descriptors, memory
// streams and collected files have none.
#include <stdio.h>

#include <unistd.h>

namespace {

bool is_seekable(const FILE* stream) {
  return stream && stream->kind == STREAM_KIND_FD && stream->fd > 2;
}

}  // namespace

extern "C" {

// The error indicator is left alone; a failed seek changes nothing.
int fseek(FILE* stream, long offset, int origin) {
  if (!is_seekable(stream)) return -1;
  int at = lseek(stream->fd, (int)offset, origin);
  if (at < 0) return -1;
  stream->eof = 0;
  stream->position = at;
  return 0;
}

// The position the stream keeps; the kernel is not asked.
long ftell(FILE* stream) {
  return is_seekable(stream) ? stream->position : -1;
}

// Clears the indicators of any stream, seekable or not.
void rewind(FILE* stream) {
  if (!stream) return;
  if (is_seekable(stream)) {
    int at = lseek(stream->fd, 0, SEEK_SET);
    if (at >= 0) stream->position = at;
  }
  stream->error = 0;
  stream->eof = 0;
}

int feof(FILE* stream) {
  return stream ? stream->eof : 1;
}

int ferror(FILE* stream) {
  return stream ? stream->error : 1;
}

}  // extern "C"
