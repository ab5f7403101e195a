// A window's drawing surface: 32-bit XRGB pixels (0x00RRGGBB), rows stored
// one after the other without padding. Every drawing operation clips to
// the surface, whatever coordinates and sizes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace kiv {

constexpr uint32_t xrgb(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// The part [begin, end) of the span [pos, pos + length) that lies within
// [0, limit); empty (begin == end) when none does. Computed in 64 bits, so
// no position or length overflows.
struct Span {
  int begin = 0;
  int end = 0;
  bool empty() const { return begin >= end; }
};
Span clip_span(int64_t pos, int64_t length, int limit);

// Pixel storage that comes zeroed and is left as it is when elements are
// constructed without a value, so a new surface costs no pass over its
// memory. A large surface gets its own pages, all faulted in by one mmap
// (MAP_POPULATE): page by page, the first clear would take some 225 page
// faults at 640 x 360, which cost more than the drawing.
void* allocate_zeroed(size_t bytes);
void free_zeroed(void* p, size_t bytes);

template <typename T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_zeroed(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { free_zeroed(p, n * sizeof(T)); }
  template <typename U>
  void construct(U*) {}  // already zero
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const ZeroedAllocator&) const { return true; }
};

class Framebuffer {
 public:
  // The largest width and height a surface may have.
  static constexpr int kMaxSide = 4096;

  Framebuffer(int width, int height) { resize(width, height); }

  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t* row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const uint32_t* row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const uint32_t* pixels() const { return pixels_.data(); }
  uint32_t at(int x, int y) const { return row(y)[x]; }

  // Changes the size (clamped to 1..kMaxSide), keeping the pixels of the
  // top-left part that both sizes share; new pixels are black.
  void resize(int width, int height);
  void clear(uint32_t color);
  void fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
  // A one-pixel frame along the inside of the rectangle.
  void outline_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
  // Takes over another surface's size and pixels, reusing this one's memory.
  void copy_from(const Framebuffer& other);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t, ZeroedAllocator<uint32_t>> pixels_;
};

}  // namespace kiv
