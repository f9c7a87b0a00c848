// A PNG file from the clipboard, decoded by the PNG plug-in's own decoder
// and described as a packed bitmap, so that it goes the bitmaps' way into
// the canvas. Portable, no platform types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/packed_dib.h"
#include "plugins/ifpng/png_decode.h"

// Decodes `size` bytes into *picture (its pixels in memory of the C heap)
// and describes it in *layout, whose colour table lies inside *picture.
// DibUsable, DibUnusable for a file that is no PNG it can read, DibBadSize
// for one too large, DibNoMemory; on any but DibUsable nothing is held.
DibVerdict DecodePngPicture(const uint8_t* file, size_t size, PngPicture* picture,
                            DibLayout* layout);
void ReleasePngPicture(PngPicture* picture);
