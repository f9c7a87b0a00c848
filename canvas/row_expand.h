// Expansion of 1-bit and 4-bit bitmap rows into canvas rows of one palette
// index per byte: portable, no platform types.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes from one packed source row to the next for a picture `width` pixels
// wide at `bits` per pixel: every row begins on a 4-byte boundary. 1 bit:
// 4 × ceil(width / 32); 4 bits: 4 × ceil(width / 8); 8 bits: the width
// rounded up to a multiple of 4. Computed in 64 bits, so it cannot wrap.
uint64_t PackedRowStride(uint32_t width, uint32_t bits);

// Both fill `height` destination rows of RowStride(width) bytes each, one
// after the other, from `height` source rows of PackedRowStride(width, 1 or
// 4) bytes each, row r into row r (bottom-up stays bottom-up). Every byte of
// a destination row is written, the ones after the last pixel included: they
// receive the bits or nibbles that follow the last pixel in the source row.
// A row reads ceil(S / 8) (1 bit) or S / 2 (4 bits) source bytes, S being
// RowStride(width), never more than its stride. The same source stride comes
// out for the picture width and for that width rounded up to a multiple of 4.

// Destination byte i of a row is bit 7 - (i mod 8) of source byte i / 8.
void Expand1BppRows(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);

// Destination bytes 2k and 2k + 1 are the high and the low nibble of source
// byte k.
void Expand4BppRows(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);
