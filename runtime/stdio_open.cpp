// Making and releasing streams: files opened by name, memory streams, and
// fclose, which writes a collected file in one writefile call.
#include <stdio.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

FILE* new_stream(int kind) {
  FILE* stream = static_cast<FILE*>(calloc(1, sizeof(FILE)));
  if (stream) stream->kind = kind;
  return stream;
}

// Reading goes through a kernel descriptor.
FILE* open_for_reading(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* stream = new_stream(STREAM_KIND_FD);
  if (!stream) {
    close(fd);
    return nullptr;
  }
  stream->fd = fd;
  return stream;
}

// Writing is collected in memory; the kernel sees the file only at fclose,
// so opening neither creates nor truncates it.
FILE* open_for_writing(const char* path) {
  FILE* stream = new_stream(STREAM_KIND_FILE);
  if (!stream) return nullptr;
  stream->path = strdup(path);
  if (!stream->path) {
    free(stream);
    return nullptr;
  }
  return stream;
}

bool is_standard(const FILE* stream) {
  return stream == stdin || stream == stdout || stream == stderr;
}

// Hands everything collected to the kernel at once; a stream that was never
// written makes an empty file.
int write_collected(const FILE* stream) {
  if (!stream->path) return -1;
  const char* data = stream->data ? stream->data : "";
  return writefile(stream->path, data, stream->length) < 0 ? -1 : 0;
}

// The descriptors of the standard streams stay open whoever holds them.
int finish(const FILE* stream) {
  switch (stream->kind) {
    case STREAM_KIND_FD:
      return stream->fd > 2 ? close(stream->fd) : 0;
    case STREAM_KIND_FILE:
      return write_collected(stream);
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

// Only the mode's first character counts. A null path or "-" names the
// standard stream for that direction.
FILE* fopen(const char* path, const char* mode) {
  if (!mode) return nullptr;
  bool standard = !path || strcmp(path, "-") == 0;
  switch (mode[0]) {
    case 'r':
      return standard ? stdin : open_for_reading(path);
    case 'w':
      return standard ? stdout : open_for_writing(path);
    default:
      return nullptr;
  }
}

// The buffer of a memory stream now belongs to the caller; everything else
// the stream owned is released, whatever the result.
int fclose(FILE* stream) {
  if (!stream) return -1;
  if (is_standard(stream)) return 0;
  int result = finish(stream);
  if (stream->kind != STREAM_KIND_MEMORY) free(stream->data);
  free(stream->path);
  free(stream);
  return result;
}

FILE* open_memstream(char** buffer, size_t* size) {
  if (!buffer || !size) return nullptr;
  FILE* stream = new_stream(STREAM_KIND_MEMORY);
  if (!stream) return nullptr;
  stream->out_data = buffer;
  stream->out_size = size;
  *buffer = nullptr;
  *size = 0;
  return stream;
}

}  // extern "C"
