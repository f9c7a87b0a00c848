// The whole-canvas pixel operations: mirroring, the grey palette, the
// line-art tone curve and clearing. Portable, no platform types: the canvas
// comes in as its pixel memory (RowStride(width) × height bytes, rows
// bottom-up, one palette index per byte) and, for the two palette operations,
// its 256-entry palette. Each is one in-place pass, with no allocation.
#pragma once

#include <cstdint>

#include "common/canvas_layout.h"

// New pixel value for each old one: never decreasing, 0 -> 0, 255 -> 255 and
// no entry above its own index, so every grey in between gets darker.
extern const uint8_t LineArtCurve[256];

// Exchanges columns j and width - 1 - j of every row; the bytes after the
// last pixel of a row are not touched, nor is the palette.
void MirrorRows(uint8_t* pixels, uint32_t width, uint32_t height);

// Replaces every byte p of the pixel memory (the bytes after the last pixel
// of each row included) by palette[p].green, looked up in the palette as it
// was on entry; then sets palette entry i to grey i (reserved byte 0).
void ConvertToGreyRamp(uint8_t* pixels, uint32_t width, uint32_t height,
                       PaletteEntry palette[kPaletteEntries]);

// The value each pixel value becomes under ConvertToGreyRamp and under
// ApplyLineArtCurveToRows, for the palette as it is before the operation.
void GreyRampMap(const PaletteEntry palette[kPaletteEntries], uint8_t map[256]);
void LineArtMap(const PaletteEntry palette[kPaletteEntries], uint8_t map[256]);

// ConvertToGreyRamp, then LineArtCurve on every byte of the pixel memory.
void ApplyLineArtCurveToRows(uint8_t* pixels, uint32_t width, uint32_t height,
                             PaletteEntry palette[kPaletteEntries]);

// Sets every byte of the pixel memory to 255; the palette is not touched.
void FillRows(uint8_t* pixels, uint32_t width, uint32_t height);

// The entry a canvas is extended with: 255 when it is white (the start-up
// palette, a reduced picture's), else the entry nearest to white, the lowest
// of equals, as the white eraser draws it.
uint8_t WhiteEntry(const PaletteEntry palette[kPaletteEntries]);

// Copies the picture of a canvas of old_width × old_height into the pixel
// memory of a canvas of new_width × new_height without scaling: the top-left
// corner stays in place, what lies beyond the new right or bottom edge is
// cut off, and every new byte that the old picture does not cover (the bytes
// after the last pixel of each row included) is `fill`.
void ResizeRows(const uint8_t* old_pixels, uint32_t old_width, uint32_t old_height,
                uint8_t* new_pixels, uint32_t new_width, uint32_t new_height, uint8_t fill);

// The pixels of a rectangle of the canvas as the rows of a bitmap of the
// rectangle's size: bottom row first, RowStride(rect width) bytes each; the
// bytes after the last pixel of each row are left as they are in `rows`,
// except that a rectangle of the full width takes the canvas rows whole
// (one copy of the pixel memory for the whole canvas). The rectangle must be
// a non-empty part of the canvas.
void CopyRectRows(const uint8_t* pixels, uint32_t width, uint32_t height, const CanvasRect& rect,
                  uint8_t* rows);
