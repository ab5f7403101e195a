// Reading and writing bytes and blocks. Output goes through
// file_write_bytes; input is read from a descriptor stream's fd, with no
// buffer, one read call per request.
#include <stdio.h>

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "internal/stream.h"

namespace {

bool is_descriptor(const FILE* stream) {
  return stream && stream->kind == STREAM_KIND_FD;
}

// The position wraps rather than overflows.
void advance(FILE* stream, int count) {
  stream->position = (int)((unsigned)stream->position + (unsigned)count);
}

// size times count, or 0 when either is 0 or the product needs more than
// 32 bits.
size_t block_bytes(size_t size, size_t count) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  return size * count;
}

}  // namespace

extern "C" {

// One read for the whole block; the bytes of a trailing partial element are
// consumed but not counted.
size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  size_t total = block_bytes(size, count);
  if (!buffer || !is_descriptor(stream) || total == 0) return 0;
  int got = read(stream->fd, buffer, total);
  if (got <= 0) {
    stream->eof = 1;
    return 0;
  }
  advance(stream, got);
  if ((size_t)got < total) stream->eof = 1;
  return (size_t)got / size;
}

// All or nothing: there is no partial count.
size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
  size_t total = block_bytes(size, count);
  if (!bytes || !stream || total == 0) return 0;
  return file_write_bytes(stream, bytes, total) == 0 ? count : 0;
}

// Writes ch reduced to a byte but answers ch exactly as passed.
int fputc(int ch, FILE* stream) {
  unsigned char byte = (unsigned char)ch;
  return file_write_bytes(stream, &byte, 1) == 0 ? ch : EOF;
}

int putchar(int ch) {
  return fputc(ch, stdout);
}

int fputs(const char* text, FILE* stream) {
  if (!text) return EOF;
  size_t length = strlen(text);
  return file_write_bytes(stream, text, length) == 0 ? (int)length : EOF;
}

// The text stays written when the newline after it fails.
int puts(const char* text) {
  if (!text) return EOF;
  FILE* out = stdout;
  if (fputs(text, out) < 0) return EOF;
  return fputc('\n', out) == '\n' ? 0 : EOF;
}

// Every call asks the kernel again, whatever eof says.
int fgetc(FILE* stream) {
  if (!is_descriptor(stream)) return EOF;
  unsigned char byte;
  if (read(stream->fd, &byte, 1) <= 0) {
    stream->eof = 1;
    return EOF;
  }
  advance(stream, 1);
  return byte;
}

int getchar(void) {
  return fgetc(stdin);
}

// Output is never buffered, so there is nothing to flush or to set up.
int fflush(FILE* stream) {
  (void)stream;
  return 0;
}

void setbuf(FILE* stream, char* buffer) {
  (void)stream;
  (void)buffer;
}

}  // extern "C"
