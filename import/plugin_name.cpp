/*
 * Folds the end of a path into a 32-bit key, picks a decoder from that key and spells a plug-in's
 * library name out of the same key's bytes.
 */
#include "import/plugin_name.h"

#include <cstring>

const char* const kJpegPluginNames[kJpegPluginCount] = {
    "ifjpg.spi", "ifjpegx.spi", "ifjpegv6.spi", "ifjpeg.spi"};

uint32_t ExtensionKey(const char* path) {
  const size_t length = std::strlen(path);
  if (length < 4) return 0;
  uint32_t key = 0;
  for (int i = 0; i < 4; ++i) {
    // The mask folds case ('p' 0x70 becomes 'P' 0x50) and also turns the dot 0x2E into 0x0E.
    const uint8_t byte = static_cast<uint8_t>(path[length - 4 + i]) & 0xDF;
    key |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return key;
}

ImportDecoder ChooseDecoder(uint32_t key) {
  switch (key) {
    case 0: return DecoderNone;
    case kKeyBmp:
    case kKeyRle: return DecoderBitmap;
    case kKeyJpg: return DecoderJpegList;
    default: return DecoderPlugin;
  }
}

void PluginName(uint32_t key, char name[kPluginNameBytes]) {
  const char k1 = static_cast<char>(key >> 8);
  const char k2 = static_cast<char>(key >> 16);
  const char k3 = static_cast<char>(key >> 24);
  size_t n = 0;
  name[n++] = 'i';
  name[n++] = 'f';
  if (k1 != 0x0E) name[n++] = k1;  // 0x0E is the dot of a two-character extension
  name[n++] = k2;
  name[n++] = k3;
  // Five bytes include the terminating zero, so the longest name takes 2 + 3 + 5 = 10 bytes.
  std::memcpy(name + n, ".SPi", 5);
}

void WantedPluginName(uint32_t key, char name[kPluginNameBytes]) {
  if (ChooseDecoder(key) == DecoderJpegList) {
    std::strcpy(name, kJpegPluginNames[0]);
  } else {
    PluginName(key, name);
  }
}
