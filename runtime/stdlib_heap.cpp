// The heap: blocks bumped off a static 1 MiB arena, one after another, and
// never given back.
//
// Each block is a 4-byte header holding the size asked for (0 counts as 1)
// followed by the payload, padded so that the next header starts 8 bytes
// further on: the block takes (size + 11) & ~7 bytes. realloc learns the old
// size from the header just before the payload.
#include <stdlib.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

namespace {

constexpr size_t kHeapSize = 0x100000;
constexpr size_t kHeaderSize = 4;

}  // namespace

extern "C" {

alignas(8) unsigned char g_heap[kHeapSize];
size_t g_heap_used;  // bytes of the arena handed out; only grows

}  // extern "C"

namespace {

// Header plus payload rounded up to 8; 0 when that does not fit in 32 bits.
size_t block_length(size_t n) {
  if (n > SIZE_MAX - 11) return 0;
  return (n + 11) & ~size_t{7};
}

// A new block at the fill mark whose header records n (at least 1), or
// null with errno set when it does not fit in the room left.
void* take_block(size_t n) {
  size_t length = block_length(n);
  if (length == 0 || length > kHeapSize || g_heap_used > kHeapSize - length) {
    errno = ENOMEM;
    return nullptr;
  }
  unsigned char* block = g_heap + g_heap_used;
  *reinterpret_cast<uint32_t*>(block) = n;
  g_heap_used += length;
  return block + kHeaderSize;
}

size_t recorded_size(size_t size) {
  return size == 0 ? 1 : size;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  return take_block(recorded_size(size));
}

void* calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) return malloc(1);
  if (count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t total = count * size;
  void* p = malloc(total);
  if (p) memset(p, 0, total);
  return p;
}

// Always a new block, even to shrink: the old one is abandoned, and on
// failure it is left as it was.
void* realloc(void* old, size_t size) {
  if (!old) return malloc(size);
  size_t n = recorded_size(size);
  unsigned char* p = static_cast<unsigned char*>(take_block(n));
  if (!p) return nullptr;
  size_t old_size =
      *reinterpret_cast<const uint32_t*>(static_cast<unsigned char*>(old) - kHeaderSize);
  memcpy(p, old, old_size < n ? old_size : n);
  return p;
}

void free(void* p) {
  (void)p;
}

}  // extern "C"
