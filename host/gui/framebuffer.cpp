/*
 * Gives surfaces zeroed memory, clips spans to a surface, and implements Framebuffer's resizing,
 * filling and copying over its pixels, stored row after row. Every drawing call clips through
 * clip_span(), so callers may pass rectangles that lie partly or wholly off the surface.
 */
#include "gui/framebuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kiv {

namespace {

// From this size on, surfaces get pages of their own.
constexpr size_t kOwnPages = 64 * 1024;

}  // namespace

void* allocate_zeroed(size_t bytes) {
  void* p = nullptr;
  // Large blocks are mapped anonymously, which comes zeroed, and MAP_POPULATE faults the pages in
  // at once; smaller ones come from calloc, which is asked for at least one byte.
  if (bytes >= kOwnPages) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1,
             0);
    if (p == MAP_FAILED) p = nullptr;
  } else {
    p = std::calloc(bytes ? bytes : 1, 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void free_zeroed(void* p, size_t bytes) {
  if (!p) return;
  // The size must match the one given to allocate_zeroed(), since the size alone chooses between
  // munmap and free.
  if (bytes >= kOwnPages)
    munmap(p, bytes);
  else
    std::free(p);
}

// Works in 64 bits, so pos + length cannot overflow. With pos -3, length 10 and limit 5 the result
// is columns 0 to 5, and a span wholly outside gives an empty result.
Span clip_span(int64_t pos, int64_t length, int limit) {
  if (length <= 0) return {};
  int64_t begin = std::max<int64_t>(pos, 0);
  int64_t end = std::min<int64_t>(pos + length, limit);
  if (begin >= end) return {};
  return {static_cast<int>(begin), static_cast<int>(end)};
}

void Framebuffer::resize(int width, int height) {
  width = std::clamp(width, 1, kMaxSide);
  height = std::clamp(height, 1, kMaxSide);
  if (width == width_ && height == height_) return;
  decltype(pixels_) pixels(static_cast<size_t>(width) * height);  // zero
  // The overlap of the old and new sizes keeps its pixels at the same top-left positions, and the
  // rest of a grown surface starts zeroed.
  int keep_w = std::min(width, width_), keep_h = std::min(height, height_);
  for (int y = 0; y < keep_h; ++y)
    std::copy_n(row(y), keep_w, pixels.data() + static_cast<size_t>(y) * width);
  pixels_.swap(pixels);
  width_ = width;
  height_ = height;
}

void Framebuffer::clear(uint32_t color) {
  std::fill(pixels_.begin(), pixels_.end(), color);
}

// One std::fill_n per row: the compiler turns it into wide stores.
void Framebuffer::fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  Span cols = clip_span(x, w, width_);
  Span rows = clip_span(y, h, height_);
  if (cols.empty() || rows.empty()) return;
  const size_t n = static_cast<size_t>(cols.end - cols.begin);
  for (int r = rows.begin; r < rows.end; ++r) std::fill_n(row(r) + cols.begin, n, color);
}

void Framebuffer::outline_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  if (w <= 0 || h <= 0) return;
  int64_t right = int64_t{x} + w - 1, bottom = int64_t{y} + h - 1;
  // In 64 bits: the far edges of a rectangle near INT_MAX lie beyond 32 bits.
  auto fill = [&](int64_t fx, int64_t fy, int64_t fw, int64_t fh) {
    Span cols = clip_span(fx, fw, width_);
    Span rows = clip_span(fy, fh, height_);
    if (!cols.empty() && !rows.empty())
      fill_rect(cols.begin, rows.begin, cols.end - cols.begin, rows.end - rows.begin, color);
  };
  fill(x, y, w, 1);
  fill(x, bottom, w, 1);
  fill(x, y, 1, h);
  fill(right, y, 1, h);
}

void Framebuffer::copy_from(const Framebuffer& other) {
  width_ = other.width_;
  height_ = other.height_;
  pixels_.assign(other.pixels_.begin(), other.pixels_.end());
}

}  // namespace kiv
