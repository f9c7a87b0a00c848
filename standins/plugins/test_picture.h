// The pictures that the test plug-ins hand out, computed again by the tests
// to check what the canvas received. No symmetry: flipped rows, shifted
// columns and swapped red and blue all show.
#pragma once

#include <cstdint>

// Byte `offset` of the row stored `row`-th in the pixel block (0 = first in
// memory), padding bytes included.
inline uint8_t TestPictureByte(uint32_t row, uint32_t offset) {
  return static_cast<uint8_t>(row * 37u + offset * 11u + 5u);
}

// Colour-table entry `index`: red and blue differ for every index.
struct TestColour {
  uint8_t blue, green, red;
};
inline TestColour TestPictureColour(uint32_t index) {
  return {static_cast<uint8_t>(index), static_cast<uint8_t>(255u - index),
          static_cast<uint8_t>(index * 7u + 3u)};
}
