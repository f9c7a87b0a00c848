// True-colour test pictures as the reduction reads them, and the colour of a
// palette entry as one value, for the colour reduction's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "canvas/colour_reduce.h"

struct Picture {
  uint32_t width, height;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, top row first
};

// The reduction's row reader over a Picture.
inline void ReadRow(const void* source, uint32_t y, uint32_t* out) {
  const Picture& p = *static_cast<const Picture*>(source);
  for (uint32_t x = 0; x < p.width; ++x) out[x] = p.rgb[y * p.width + x];
}

inline uint32_t Colour(const PaletteEntry& e) {
  return static_cast<uint32_t>(e.red) << 16 | e.green << 8 | e.blue;
}
