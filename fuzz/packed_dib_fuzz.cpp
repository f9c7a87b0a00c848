// The packed-bitmap reader on arbitrary blocks, both ways the program uses
// it. As the paste: the input is one clipboard block, read into a canvas of
// the picture width. As the plug-in import: the input is cut after its
// colour table into a header block and a pixel block of their own, each
// exactly as long as it is, and read into a canvas of the width rounded up
// to a multiple of 4. The canvas is exactly as large as the picture needs,
// so any read or write outside the given blocks is caught. True-colour
// pictures go through the colour reduction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/canvas_layout.h"
#include "import/packed_dib.h"

// Keeps each run fast; larger pictures are read but not drawn.
static const size_t kMaxCanvasBytes = 16u << 20;

// Reads the header and the rows and, when usable, draws the picture into a
// fresh canvas (*canvas, which the caller frees; null when nothing was
// drawn). rows null: one block, the rows follow the colour table.
static DibVerdict DrawDib(const uint8_t* header, size_t header_size, const uint8_t* rows,
                          size_t row_size, bool rounded, DibLayout* layout, uint8_t** canvas) {
  *canvas = nullptr;
  DibVerdict verdict = ReadDibHeader(header, header_size, layout);
  if (verdict != DibUsable) return verdict;
  if (rows == nullptr) {
    rows = header + layout->header_bytes;
    row_size = header_size - layout->header_bytes;
  }
  verdict = CheckDibRows(*layout, row_size);
  if (verdict != DibUsable) return verdict;
  // A width rounded up past the largest side gives no canvas (PixelBytes 0).
  const uint32_t canvas_width = rounded ? RowStride(layout->width) : layout->width;
  const size_t bytes = PixelBytes(canvas_width, layout->height);
  if (bytes == 0 || bytes > kMaxCanvasBytes) return verdict;

  DibPicture picture;
  verdict = PrepareDibPicture(*layout, rows, row_size, &picture, nullptr);
  if (verdict != DibUsable) {
    ReleaseDibPicture(&picture);
    return verdict;
  }
  *canvas = static_cast<uint8_t*>(std::malloc(bytes));
  if (*canvas != nullptr) {
    PaletteEntry palette[kPaletteEntries];
    std::memset(palette, 0x77, sizeof palette);
    std::memset(*canvas, 0xCD, bytes);
    CopyDibPicture(&picture, palette, *canvas, canvas_width, nullptr);
    // A reduced picture sets the whole palette.
    const uint32_t set = layout->bits <= 8 ? layout->colours : kPaletteEntries;
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
      const uint8_t want = i < set ? 0 : 0x77;
      if (palette[i].reserved != want) __builtin_trap();
    }
  }
  ReleaseDibPicture(&picture);
  return verdict;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DibLayout pasted{};
  uint8_t* paste_canvas = nullptr;
  const DibVerdict paste_verdict = DrawDib(data, size, nullptr, 0, false, &pasted, &paste_canvas);

  DibLayout header_only{};
  uint8_t* import_canvas = nullptr;
  DibVerdict import_verdict = ReadDibHeader(data, size, &header_only);
  if (import_verdict == DibUsable) {
    const size_t header_size = header_only.header_bytes;
    const size_t pixel_size = size - header_size;
    uint8_t* header = static_cast<uint8_t*>(std::malloc(header_size));
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(pixel_size ? pixel_size : 1));
    if (header != nullptr && pixels != nullptr) {
      std::memcpy(header, data, header_size);
      if (pixel_size != 0) std::memcpy(pixels, data + header_size, pixel_size);
      DibLayout imported{};
      import_verdict =
          DrawDib(header, header_size, pixels, pixel_size, true, &imported, &import_canvas);
    }
    std::free(header);
    std::free(pixels);
  }

  // Both ways give the same verdict. Uncompressed rows come out the same at
  // both canvas widths, which share their stride; run-length rows may differ
  // in the extra columns only.
  if (paste_verdict != import_verdict) __builtin_trap();
  if (paste_canvas != nullptr && import_canvas != nullptr) {
    const size_t stride = RowStride(pasted.width);
    const size_t compared = pasted.compression == kDibRgb ? stride : pasted.width;
    for (uint32_t r = 0; r < pasted.height; ++r) {
      if (std::memcmp(paste_canvas + r * stride, import_canvas + r * stride, compared) != 0) {
        __builtin_trap();
      }
    }
  }
  std::free(paste_canvas);
  std::free(import_canvas);
  return 0;
}
