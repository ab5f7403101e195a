// The standard streams and file_write_bytes, the one routine through which
// every byte written to any stream passes.
//
// A descriptor stream writes straight through to descriptor 1, unbuffered.
// Every other stream collects its bytes in a heap buffer that is always
// followed by a NUL; a memory stream then publishes the buffer's address and
// length to its owner.
#include <stdio.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "internal/stream.h"

extern "C" {

FILE g_stdin = {STREAM_KIND_FD, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0};
FILE g_stdout = {STREAM_KIND_FD, 1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0};
// Standard error shares descriptor 1 with standard output.
FILE g_stderr = {STREAM_KIND_FD, 1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0};

// Read at every use, so that a program may point them elsewhere.
FILE* stdin = &g_stdin;
FILE* stdout = &g_stdout;
FILE* stderr = &g_stderr;

}  // extern "C"

namespace {

// The largest count the kernel takes in one write.
constexpr size_t kMaxWrite = 0x7fffffff;
// The first buffer of a collecting stream; later ones double it.
constexpr size_t kFirstCapacity = 256;

// Descriptor output: all of it to descriptor 1, in as many writes as the
// kernel wants. A write that takes nothing ends it; what went out stays out.
int write_through(const FILE* stream, const unsigned char* bytes, size_t count) {
  if (stream->fd != 1) return -1;
  while (count > 0) {
    size_t piece = count < kMaxWrite ? count : kMaxWrite;
    int taken = write(1, bytes, piece);
    if (taken <= 0) return -1;
    // A kernel that claims more than it was given took the whole piece.
    size_t done = (size_t)taken < piece ? (size_t)taken : piece;
    bytes += done;
    count -= done;
  }
  return 0;
}

// The capacity that holds `need` bytes: 256 doubled for an empty buffer,
// the old capacity doubled at least once otherwise. 0 when no capacity
// representable in 32 bits is large enough.
size_t grown_capacity(size_t capacity, size_t need) {
  size_t next = kFirstCapacity;
  if (capacity != 0) {
    if (capacity > SIZE_MAX / 2) return 0;
    next = capacity * 2;
  }
  while (next < need) {
    if (next > SIZE_MAX / 2) return 0;
    next *= 2;
  }
  return next;
}

// Makes room for count more bytes and the NUL after them. On failure the
// stream is left exactly as it was.
bool reserve(FILE* stream, size_t count) {
  if (count > SIZE_MAX - 1 - stream->length) return false;
  size_t need = stream->length + count + 1;
  if (stream->capacity >= need) return true;
  size_t capacity = grown_capacity(stream->capacity, need);
  if (capacity == 0) return false;
  char* data = static_cast<char*>(realloc(stream->data, capacity));
  if (!data) return false;
  stream->data = data;
  stream->capacity = capacity;
  return true;
}

int collect(FILE* stream, const void* bytes, size_t count) {
  if (!reserve(stream, count)) return -1;
  memcpy(stream->data + stream->length, bytes, count);
  stream->length += count;
  stream->data[stream->length] = '\0';
  if (stream->kind == STREAM_KIND_MEMORY && stream->out_data && stream->out_size) {
    *stream->out_data = stream->data;
    *stream->out_size = stream->length;
  }
  return 0;
}

}  // namespace

extern "C" int file_write_bytes(FILE* stream, const void* bytes, size_t count) {
  if (!stream || !bytes) return -1;
  if (count == 0) return 0;
  if (stream->kind == STREAM_KIND_FD)
    return write_through(stream, static_cast<const unsigned char*>(bytes), count);
  return collect(stream, bytes, count);
}
