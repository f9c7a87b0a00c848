/*
 * Unpacks packed bitmap rows into canvas rows of one byte per pixel. Both expanders step source
 * and destination by their own strides and loop over the destination stride instead of the width,
 * which is how the padding bytes get written without a separate case.
 */
#include "canvas/row_expand.h"

#include "common/canvas_layout.h"

uint64_t PackedRowStride(uint32_t width, uint32_t bits) {
  // Dividing before multiplying does the rounding: 33 pixels at 1 bit give 64 / 32 * 4 = 8 bytes.
  return (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
}

void Expand1BppRows(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height) {
  const size_t stride = RowStride(width);
  const size_t src_stride = static_cast<size_t>(PackedRowStride(width, 1));
  // The stride is a multiple of 4: whole source bytes, then at most one half.
  const size_t whole = stride / 8;
  const bool half = (stride % 8) != 0;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* s = src + r * src_stride;
    uint8_t* d = dst + r * stride;
    for (size_t k = 0; k < whole; ++k, d += 8) {
      const unsigned b = s[k];
      d[0] = (b >> 7) & 1;
      d[1] = (b >> 6) & 1;
      d[2] = (b >> 5) & 1;
      d[3] = (b >> 4) & 1;
      d[4] = (b >> 3) & 1;
      d[5] = (b >> 2) & 1;
      d[6] = (b >> 1) & 1;
      d[7] = b & 1;
    }
    // Width 10 has stride 12: d already points at byte 8 here, and s[1] supplies the last four.
    if (half) {
      const unsigned b = s[whole];
      d[0] = (b >> 7) & 1;
      d[1] = (b >> 6) & 1;
      d[2] = (b >> 5) & 1;
      d[3] = (b >> 4) & 1;
    }
  }
}

void Expand4BppRows(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height) {
  const size_t stride = RowStride(width);
  const size_t src_stride = static_cast<size_t>(PackedRowStride(width, 4));
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* s = src + r * src_stride;
    uint8_t* d = dst + r * stride;
    for (size_t k = 0; k < stride / 2; ++k) {
      d[2 * k] = s[k] >> 4;
      d[2 * k + 1] = s[k] & 0x0F;
    }
  }
}
