/*
 * Checks how a file name turns into the decoder that is to read it. A path is reduced to a 32-bit
 * key, the key picks a kind of decoder, and for a plugin the key also yields the library's file
 * name. WhatIsAskedFor runs these steps in order and returns one text, so a table can compare the
 * outcomes.
 */
#include "import/plugin_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kJpegList[] = "(JPEG list)";

// What a dropped file asks for: the library name, the JPEG list, or the
// program's own bitmap reader.
std::string WhatIsAskedFor(const char* path) {
  const uint32_t key = ExtensionKey(path);
  switch (ChooseDecoder(key)) {
    case DecoderBitmap: return "(bitmap)";
    case DecoderJpegList: return kJpegList;
    case DecoderNone: return "(none)";
    case DecoderPlugin: break;
  }
  // Reached for DecoderPlugin alone, since the other cases return above.
  char name[kPluginNameBytes];
  PluginName(key, name);
  return name;
}

TEST(PluginName, ExtensionsChooseTheirDecoder) {
  static const struct {
    const char* path;
    const char* asked;
  } kCases[] = {
      {"a.jpeg", "ifPEG.SPi"},  // only the last three characters count
      {"a.pi", "ifPI.SPi"},
      {"a.png", "ifPNG.SPi"},
      {"a.mag", "ifMAG.SPi"},
      {"Z:\\home\\ann\\photo.JPG", kJpegList},
      {"photo.jpg", kJpegList},
      {"photo.jPg", kJpegList},
      {"a.bmp", "(bitmap)"},
      {"A.BMP", "(bitmap)"},
      {"a.Bmp", "(bitmap)"},
      {"a.rle", "(bitmap)"},
      {"a.RLE", "(bitmap)"},
      {"a.drv", "ifDRV.SPi"},
      {"C:\\pictures\\x.Pi", "ifPI.SPi"},
      {"a.q0", "ifQ\x10.SPi"},  // digits lose bit 0x20 too
      {"abc", "(none)"},
      {"", "(none)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WhatIsAskedFor(c.path), c.asked);
  }
}

// Clearing bit 0x20 makes letters upper case, but alters other bytes too: '0' (0x30) becomes 0x10.
TEST(PluginName, KeyIsTheLastFourBytesWithoutBit20) {
  EXPECT_EQ(ExtensionKey("photo.bmp"), kKeyBmp);
  EXPECT_EQ(ExtensionKey("x.rle"), kKeyRle);
  EXPECT_EQ(ExtensionKey("x.jpg"), kKeyJpg);
  // The fourth-last character is the lowest byte.
  EXPECT_EQ(ExtensionKey("abcd"), 0x44434241u) << std::hex << ExtensionKey("abcd");
  // Bytes from 0x80 up must not be sign-extended into their neighbours: FF, 80, 20, 61 become DF,
  // 80, 00, 41, lowest byte first.
  EXPECT_EQ(ExtensionKey("\xff\x80\x20\x61"), 0x410080DFu) << std::hex << ExtensionKey("\xff\x80\x20\x61");
}

TEST(PluginName, WantedNameIsTheFirstOfTheJpegListOrThePluginName) {
  char name[kPluginNameBytes];
  WantedPluginName(ExtensionKey("photo.JPG"), name);
  EXPECT_STREQ(name, "ifjpg.spi");
  WantedPluginName(ExtensionKey("a.tiff"), name);
  EXPECT_STREQ(name, "ifIFF.SPi");
  EXPECT_STREQ(kJpegPluginNames[0], "ifjpg.spi");
  EXPECT_STREQ(kJpegPluginNames[1], "ifjpegx.spi");
  EXPECT_STREQ(kJpegPluginNames[2], "ifjpegv6.spi");
  EXPECT_STREQ(kJpegPluginNames[3], "ifjpeg.spi");
  // The longest name fits the buffer.
  for (const char* jpeg : kJpegPluginNames) EXPECT_LT(std::string(jpeg).size(), kPluginNameBytes);
}

}  // namespace
