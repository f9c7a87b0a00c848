// Which decoder a dropped file goes to: the key of its last four characters
// and the name of the image-input plug-in library. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

// The last four characters of a path, each with bit 0x20 cleared, as a
// little-endian number: the fourth-last character is the lowest byte.
constexpr uint32_t kKeyBmp = 0x504D420E;  // .bmp
constexpr uint32_t kKeyRle = 0x454C520E;  // .rle
constexpr uint32_t kKeyJpg = 0x47504A0E;  // .jpg

// Room for every library name: "ifPNG.SPi" and the longest JPEG name.
constexpr size_t kPluginNameBytes = 16;

// The JPEG libraries in the order they are tried; only the first that loads
// is asked for the picture.
constexpr int kJpegPluginCount = 4;
extern const char* const kJpegPluginNames[kJpegPluginCount];

enum ImportDecoder : uint8_t {
  DecoderBitmap,    // .bmp, .rle: read by the program itself
  DecoderJpegList,  // .jpg: the first of kJpegPluginNames that loads
  DecoderPlugin,    // the library that PluginName gives
  DecoderNone,      // a path too short to have an extension
};

// 0 for a path of fewer than four characters.
uint32_t ExtensionKey(const char* path);
ImportDecoder ChooseDecoder(uint32_t key);
// "if", the last two characters (when the third-last is a dot) or the last
// three, upper case, then ".SPi": a.png gives ifPNG.SPi, a.pi ifPI.SPi.
void PluginName(uint32_t key, char name[kPluginNameBytes]);
// The library that a drop of a file with this key asks for first, as the
// caption names it when none loads: the first JPEG name or PluginName.
void WantedPluginName(uint32_t key, char name[kPluginNameBytes]);
