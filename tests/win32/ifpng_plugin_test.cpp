// The shipped PNG plug-in ifPNG.SPi, loaded as the program loads it and
// called through GetPicture with the program's seven arguments: the two
// local-memory blocks for each kind of PNG file, and refusals that leave
// the handles alone.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The plug-in's export, declared from the call the program makes.
typedef int(__stdcall* GetPictureProc)(const char* path, int32_t length, uint32_t flags,
                                       HLOCAL* header, HLOCAL* pixels, void* progress,
                                       intptr_t data);

// Keeps the trailing slash, so a file name can be appended directly; a path with no slash gives an
// empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ifPNG.SPi beside the test exe (where the runner copies the program's bin
// folder), else in the folder named by DRAVO_BIN.
HMODULE LoadPlugin() {
  char exe[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, exe, sizeof(exe));
  // GetModuleFileNameA returns the buffer size when it has to cut the path, so a length equal to
  // the size counts as a failure and the search moves on to DRAVO_BIN.
  if (length > 0 && length < sizeof(exe)) {
    HMODULE module = LoadLibraryA((FolderOf(exe) + "ifPNG.SPi").c_str());
    if (module != nullptr) return module;
  }
  char bin[MAX_PATH];
  const DWORD bin_length = GetEnvironmentVariableA("DRAVO_BIN", bin, sizeof(bin));
  // Zero means the variable is unset or empty; a value too long for the buffer returns the size it
  // needs. Past this test the folder has at least one character, which back() below requires.
  if (bin_length == 0 || bin_length >= sizeof(bin)) return nullptr;
  std::string folder = bin;
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return LoadLibraryA((folder + "ifPNG.SPi").c_str());
}

// ---------------------------------------------------------------- PNG files

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  // PNG numbers are big-endian: the top byte goes first, so a width of 7 becomes 00 00 00 07.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// Appends one chunk: data length, four-letter type, data, CRC. The length counts the data alone,
// while the CRC covers type and data, so type_at is taken after the length has been written. An
// empty chunk such as IEND still comes to 12 bytes.
void PutChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data) {
  Put32(file, static_cast<uint32_t>(data.size()));
  const size_t type_at = file->size();
  file->insert(file->end(), type, type + 4);
  file->insert(file->end(), data.begin(), data.end());
  Put32(file, static_cast<uint32_t>(crc32(0, file->data() + type_at, static_cast<uInt>(data.size() + 4))));
}

// A picture of palette indices or grey values (one sample per pixel) or RGB
// triples, top row first.
struct Picture {
  // Samples are stored unpacked, one byte each, whatever the depth; AppendRow does the packing.
  // The palette stays empty unless colour_type is 3, and EncodePng writes a PLTE chunk only when
  // it has entries.
  uint32_t width, height;
  int colour_type, depth;
  std::vector<uint8_t> samples;
  std::vector<uint8_t> palette;  // RGB triples
};

// The 7 x 5 "F" (no symmetry): ink 1 on background 2, or for RGB a red ink
// on a blue-green background.
Picture MakeF(int colour_type, int depth) {
  // A shape without symmetry shows up rows in the wrong order, mirrored columns and a wrong
  // stride, each of which would move some of the ink.
  static const char* const kRows[5] = {"######.", "#......", "####...", "#......", "#......"};
  Picture picture{7, 5, colour_type, depth, {}, {}};
  for (const char* row : kRows) {
    for (int x = 0; x < 7; ++x) {
      const bool ink = row[x] == '#';
      if (colour_type == 2) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(ink ? 0xE0 : 0x10), 0x20, static_cast<uint8_t>(ink ? 0x05 : 0xC0)};
        picture.samples.insert(picture.samples.end(), rgb, rgb + 3);
      } else {
        // The values 1 and 2 need a depth of at least 2 bits.
        picture.samples.push_back(ink ? 1 : 2);
      }
    }
  }
  if (colour_type == 3) {
    for (int i = 0; i < (1 << depth); ++i) {
      // Entries 1 and 2, the ones the picture uses, are 31 81 EF and 32 82 EE in hex. They differ
      // in all three channels, and the channels differ from each other, so a wrong index or
      // swapped red and blue cannot pass unseen.
      const uint8_t rgb[3] = {static_cast<uint8_t>(0x30 + i), static_cast<uint8_t>(0x80 + i), static_cast<uint8_t>(0xF0 - i)};
      picture.palette.insert(picture.palette.end(), rgb, rgb + 3);
    }
  }
  return picture;
}

// Pixels x0, x0 + dx, ... of row y, packed, after the filter byte 0.
void AppendRow(const Picture& picture, uint32_t y, uint32_t x0, uint32_t dx, std::vector<uint8_t>* raw) {
  raw->push_back(0);
  const int channels = picture.colour_type == 2 ? 3 : 1;
  uint32_t acc = 0, bits = 0;
  for (uint32_t x = x0; x < picture.width; x += dx) {
    for (int c = 0; c < channels; ++c) {
      const uint8_t v = picture.samples[(y * picture.width + x) * channels + c];
      // Samples enter from the low end, so the leftmost pixel ends up in the highest bits, as PNG
      // wants. Depths of 2, 4 and 8 divide 8, so the count hits 8 exactly and no sample straddles
      // two bytes.
      acc = acc << picture.depth | v, bits += picture.depth;
      if (bits == 8) raw->push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
    }
  }
  // A last partial byte is padded with zero bits on the right. The top row of the F at 2 bits
  // holds 1 1 1 1 1 1 2: the first four samples make 0x55, and the remaining six bits, 010110, are
  // shifted by 2 to give 0x58.
  if (bits > 0) raw->push_back(static_cast<uint8_t>(acc << (8 - bits)));
}

// Builds a complete PNG in memory: signature, IHDR, PLTE if there is a palette, one IDAT, IEND.
// With interlace the pixels are split over the seven Adam7 passes, each written as a small picture
// of its own; for the 7 x 5 picture the passes hold 1, 1, 2, 4, 4, 9 and 14 pixels, 35 together.
std::vector<uint8_t> EncodePng(const Picture& picture, bool interlace) {
  // First column, first row, column step and row step of each pass.
  static const uint8_t kAdam7[7][4] = {
      {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
  };
  std::vector<uint8_t> raw;
  for (int p = 0; p < (interlace ? 7 : 1); ++p) {
    const uint32_t x0 = interlace ? kAdam7[p][0] : 0, y0 = interlace ? kAdam7[p][1] : 0;
    const uint32_t dx = interlace ? kAdam7[p][2] : 1, dy = interlace ? kAdam7[p][3] : 1;
    // A pass without columns must add nothing at all, yet AppendRow would still write its filter
    // byte. A pass without rows needs no such test, as the loop below then does not run.
    if (x0 >= picture.width) continue;
    for (uint32_t y = y0; y < picture.height; y += dy) AppendRow(picture, y, x0, dx, &raw);
  }
  // Goes in as the room in idat and comes back as the compressed size, to which idat is then cut.
  uLongf packed = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> idat(packed);
  compress2(idat.data(), &packed, raw.data(), static_cast<uLong>(raw.size()), 9);
  idat.resize(packed);
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  Put32(&header, picture.width);
  Put32(&header, picture.height);
  // Depth, colour type, compression method, filter method and interlace method, which bring IHDR
  // to its fixed 13 bytes.
  const uint8_t rest[5] = {static_cast<uint8_t>(picture.depth), static_cast<uint8_t>(picture.colour_type), 0, 0,
                           static_cast<uint8_t>(interlace ? 1 : 0)};
  header.insert(header.end(), rest, rest + 5);
  PutChunk(&file, "IHDR", header);
  if (!picture.palette.empty()) PutChunk(&file, "PLTE", picture.palette);
  PutChunk(&file, "IDAT", idat);
  PutChunk(&file, "IEND", {});
  return file;
}

// A file in the temp folder, deleted with the record.
struct TempFile {
  std::string path;
  // A copy of the record would delete the same file a second time, so it is handed around by
  // pointer.
  ~TempFile() {
    if (!path.empty()) DeleteFileA(path.c_str());
  }
};

// Fills in file->path as soon as the name exists, so the file is deleted with the record even when
// a later step fails. An empty vector is valid input and leaves a file of 0 bytes.
bool WriteTempFile(const std::vector<uint8_t>& bytes, TempFile* file) {
  char folder[MAX_PATH], name[MAX_PATH];
  // With 0 as its number GetTempFileNameA picks an unused name and creates the file itself, which
  // CREATE_ALWAYS below then opens again and empties.
  if (GetTempPathA(sizeof(folder), folder) == 0 || GetTempFileNameA(folder, "png", 0, name) == 0) return false;
  file->path = name;
  HANDLE handle = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(handle);
  return ok && written == bytes.size();
}

// ---------------------------------------------------------------- tests

class IfpngPluginCall : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadPlugin();
    ASSERT_NE(module_, nullptr) << "ifPNG.SPi not found beside the exe nor in DRAVO_BIN, error "
                                << GetLastError();
    get_picture_ = reinterpret_cast<GetPictureProc>(reinterpret_cast<void*>(GetProcAddress(module_, "GetPicture")));
    ASSERT_NE(get_picture_, nullptr) << "no export GetPicture";
  }
  void TearDown() override {
    // TearDown runs even after a failed assertion in SetUp, when there may be no module to free.
    if (module_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }
  HMODULE module_ = nullptr;
  GetPictureProc get_picture_ = nullptr;
};

// One kind of PNG and the bit count its pixels must arrive with. The two differ for 2-bit files,
// which are expected as 4 bits per pixel, and for RGB, where depth counts one channel and bits all
// three.
struct KindCase {
  const char* name;
  int colour_type, depth;
  bool interlace;
  WORD bits;  // as handed over
};

const KindCase kKindCases[] = {
    {"8-bit palette", 3, 8, false, 8},
    {"8-bit palette, interlaced", 3, 8, true, 8},
    {"4-bit palette", 3, 4, false, 4},
    {"2-bit palette as 4 bits", 3, 2, false, 4},
    {"2-bit grey as 4 bits, interlaced", 0, 2, true, 4},
    {"8-bit grey", 0, 8, false, 8},
    {"8-bit RGB as 24 bits", 2, 8, false, 24},
};

// The colour of pixel (x, y) (0 = top) in the two blocks, as blue, green, red.
void ColourAt(const uint8_t* header, const uint8_t* pixels, uint32_t x, uint32_t y, uint8_t bgr[3]) {
  BITMAPINFOHEADER info;
  memcpy(&info, header, sizeof(info));
  // Bitmap rows are padded to a multiple of 4 bytes: 7 pixels take 4 bytes at 4 bits, 8 at 8 bits
  // and 24 at 24 bits.
  const size_t stride = (size_t(info.biWidth) * info.biBitCount + 31) / 32 * 4;
  // The rows lie bottom-up, so picture row 0 is the last one in the block. This relies on a
  // positive biHeight.
  const uint8_t* row = pixels + (info.biHeight - 1 - y) * stride;
  if (info.biBitCount == 24) {
    memcpy(bgr, row + 3 * x, 3);
    return;
  }
  const size_t bit = size_t(x) * info.biBitCount;
  // The leftmost pixel is in the high bits. At 4 bits, pixel 2 starts at bit 8 and is shifted down
  // by 4, while pixel 3 starts at bit 12 and is shifted by 0; the mask then drops the neighbour.
  const unsigned index = (row[bit / 8] >> (8 - info.biBitCount - bit % 8)) & ((1u << info.biBitCount) - 1);
  // The colour table follows the 40-byte header with four bytes an entry: blue, green, red and one
  // unused, which is not copied.
  memcpy(bgr, header + 40 + 4 * index, 3);
}

// Takes each kind through the whole exchange: write the file, call the plug-in, check the header,
// compare every pixel with the source samples, give the blocks back. The expected colours come
// from the Picture and not from the encoded file, so packing and interlacing have to cancel out.
TEST_F(IfpngPluginCall, HandsOverBothBlocksForEachKindOfFile) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(c.name);
    const Picture picture = MakeF(c.colour_type, c.depth);
    TempFile file;
    ASSERT_TRUE(WriteTempFile(EncodePng(picture, c.interlace), &file));
    HLOCAL header = nullptr, pixels = nullptr;
    ASSERT_EQ(get_picture_(file.path.c_str(), 0, 0, &header, &pixels, nullptr, 0), 0);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(pixels, nullptr);
    const uint8_t* header_bytes = static_cast<const uint8_t*>(LocalLock(header));
    const uint8_t* pixel_bytes = static_cast<const uint8_t*>(LocalLock(pixels));
    ASSERT_NE(header_bytes, nullptr);
    ASSERT_NE(pixel_bytes, nullptr);
    BITMAPINFOHEADER info;
    memcpy(&info, header_bytes, sizeof(info));
    EXPECT_EQ(info.biSize, 40u);
    EXPECT_EQ(info.biWidth, 7);
    EXPECT_EQ(info.biHeight, 5);
    EXPECT_EQ(info.biPlanes, 1);
    EXPECT_EQ(info.biBitCount, c.bits);
    EXPECT_EQ(info.biCompression, DWORD(BI_RGB));
    // A table is expected at its full size for the bit count, so the 2-bit palette file, with 4
    // entries of its own, must still come with 16.
    const size_t colours = c.bits == 24 ? 0 : size_t(1) << c.bits;
    EXPECT_EQ(info.biClrUsed, colours);
    // LocalSize may report more than was asked for, so the block sizes are checked as lower
    // bounds.
    EXPECT_GE(LocalSize(header), 40 + 4 * colours);
    const size_t stride = (7 * size_t(c.bits) + 31) / 32 * 4;
    ASSERT_GE(LocalSize(pixels), stride * 5);
    // The size check above was made for c.bits; with another bit count ColourAt could read past
    // the end of the block, and the mismatch has already been reported.
    if (info.biBitCount == c.bits) {
      for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 7; ++x) {
          uint8_t want[3];
          const size_t at = y * 7 + x;
          if (c.colour_type == 2) {
            // Samples and palette hold red first, the bitmap blue first, hence the reversed order
            // here and for the palette.
            want[0] = picture.samples[3 * at + 2], want[1] = picture.samples[3 * at + 1], want[2] = picture.samples[3 * at];
          } else if (c.colour_type == 3) {
            const uint8_t* rgb = &picture.palette[3 * picture.samples[at]];
            want[0] = rgb[2], want[1] = rgb[1], want[2] = rgb[0];
          } else {
            // Grey is stretched to the full 0 to 255: at 2 bits, sample 1 becomes 1 * 255 / 3 = 85
            // and sample 2 becomes 170, while at 8 bits the value stays as it is.
            want[0] = want[1] = want[2] = static_cast<uint8_t>(picture.samples[at] * 255 / ((1 << c.depth) - 1));
          }
          uint8_t got[3];
          ColourAt(header_bytes, pixel_bytes, x, y, got);
          ASSERT_TRUE(memcmp(got, want, 3) == 0)
              << "(" << x << ", " << y << ") BGR " << int(got[0]) << " " << int(got[1]) << " " << int(got[2])
              << ", expected " << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
        }
      }
    }
    // The program's side of the hand-over: unlock, then free both.
    LocalUnlock(header);
    LocalUnlock(pixels);
    // LocalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(LocalFree(header), nullptr);
    EXPECT_EQ(LocalFree(pixels), nullptr);
  }
}

TEST_F(IfpngPluginCall, RefusesAndLeavesTheHandlesAlone) {
  std::vector<uint8_t> good = EncodePng(MakeF(3, 8), false);
  // Twenty bytes take away the 12 of IEND, the CRC of IDAT and the last 4 bytes of its compressed
  // data.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 20);
  std::vector<uint8_t> bad_crc = good;
  // IHDR's CRC occupies bytes 29 to 32, after the 8-byte signature, 4 of length, 4 of type and 13
  // of data; one flipped bit there leaves every header field intact.
  bad_crc[30] ^= 1;
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G', '\n'};
  // Headers alone decide these two: one pixel more than 16384 x 16384, and
  // exactly that many with far too little data.
  const auto header_only = [](uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    Put32(&ihdr, width);
    Put32(&ihdr, height);
    // 8-bit grey, not interlaced, so no palette is needed and a pixel is one byte.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    PutChunk(&file, "IHDR", ihdr);
    PutChunk(&file, "IDAT", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    PutChunk(&file, "IEND", {});
    return file;
  };
  const std::vector<uint8_t> over_limit = header_only(16384, 16385);
  const std::vector<uint8_t> at_limit = header_only(16384, 16384);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;  // null: no such file
    uint32_t flags;
    bool too_large;  // the result that says so, 5, rather than any other
  };
  const Case kCases[] = {
      {"no such file", nullptr, 0, false}, {"a text file", &text, 0, false},
      {"truncated PNG", &truncated, 0, false}, {"bad CRC", &bad_crc, 0, false},
      {"empty file", nullptr, 0, false},     {"flags 1", &good, 1, false},
      {"over the limits", &over_limit, 0, true}, {"at the limits, no data", &at_limit, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFile file;
    std::string path = "Z:\\no\\such\\folder\\picture.png";
    // Both "no such file" and "empty file" have null bytes, and the name alone tells them apart:
    // renaming the latter would turn it into a second missing file.
    if (c.bytes != nullptr || strcmp(c.name, "empty file") == 0) {
      ASSERT_TRUE(WriteTempFile(c.bytes != nullptr ? *c.bytes : std::vector<uint8_t>(), &file));
      path = file.path;
    }
    // A marker that is neither null nor a real handle, so a plug-in that clears the handles on
    // failure is caught as well as one that sets them. It is only compared, never locked or freed.
    HLOCAL kUntouched = reinterpret_cast<HLOCAL>(0x5A5A5A5A);
    HLOCAL header = kUntouched, pixels = kUntouched;
    const int result = get_picture_(path.c_str(), 0, c.flags, &header, &pixels, nullptr, 0);
    EXPECT_NE(result, 0);
    // Works both ways: the picture over the limits must give 5, and no other refusal may.
    EXPECT_EQ(result == 5, c.too_large) << "result " << result;
    EXPECT_EQ(header, kUntouched);
    EXPECT_EQ(pixels, kUntouched);
  }
}

// The file is read in pieces, never whole, so its size sets no limit:
// bytes after IEND are not looked at, and a good file padded far past any
// block a 32-bit process could hold still decodes.
TEST_F(IfpngPluginCall, DecodesFilesOfAnySize) {
  // 5 GiB does not fit in 32 bits: cut to its low half it would read as 1 GiB. The shifts are done
  // in LONGLONG because an int would overflow.
  for (LONGLONG size : {(LONGLONG{64} << 20) + 1, LONGLONG{5} << 30}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    TempFile file;
    ASSERT_TRUE(WriteTempFile(EncodePng(MakeF(3, 4), false), &file));
    // OPEN_EXISTING keeps the PNG already written, where CREATE_ALWAYS would empty it.
    HANDLE handle = CreateFileA(file.path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = size;
    ASSERT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_BEGIN));
    // Moving the end of the file stretches it without writing the padding.
    ASSERT_TRUE(SetEndOfFile(handle));
    // The handle shares nothing, so the plug-in could not open the file while it was still open
    // here.
    CloseHandle(handle);
    HLOCAL header = nullptr, pixels = nullptr;
    const int result = get_picture_(file.path.c_str(), 0, 0, &header, &pixels, nullptr, 0);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(LocalFree(header), nullptr);
    EXPECT_EQ(LocalFree(pixels), nullptr);
  }
}

// The real PNG files of the decoder's fuzz seeds (ImageMagick's, every
// colour type and depth, plain and interlaced) through the 32-bit plug-in:
// each decodes, with the size of its IHDR and the bit count for its kind.
TEST_F(IfpngPluginCall, DecodesEverySeedFile) {
  char source[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("DRAVO_SOURCE", source, sizeof(source));
  if (length == 0 || length >= sizeof(source)) GTEST_SKIP() << "DRAVO_SOURCE is not set";
  // DRAVO_SOURCE is taken as a path without a drive letter, with Z: put before it; its forward
  // slashes are turned round below.
  std::string folder = std::string("Z:") + source + "/fuzz/corpus/ifpng_decode_fuzz/";
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*.png").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << "no seed files in " << folder;
  do {
    const std::string path = folder + found.cFileName;
    SCOPED_TRACE(path);
    // Just enough for the signature, the chunk's length and type, and the 13 bytes of IHDR data.
    uint8_t ihdr[29] = {};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    ReadFile(file, ihdr, sizeof(ihdr), &got, nullptr);
    CloseHandle(file);
    ASSERT_EQ(got, sizeof(ihdr));
    // Only the low two of each number's four bytes are read, so a seed file may be at most 65535
    // pixels wide or high.
    const LONG width = ihdr[18] << 8 | ihdr[19], height = ihdr[22] << 8 | ihdr[23];
    const int depth = ihdr[24], colour_type = ihdr[25];
    // Grey counts as indexed up to 8 bits. Grey of 16 bits, RGB and both kinds with alpha are
    // expected as 24-bit colour.
    const bool indexed = colour_type == 3 || (colour_type == 0 && depth <= 8);
    // Bitmaps have 1, 4 and 8 bits per index but not 2, so depth 2 goes up to 4 and the others
    // stay.
    const WORD bits = !indexed ? 24 : depth == 2 ? 4 : static_cast<WORD>(depth);
    HLOCAL header = nullptr, pixels = nullptr;
    ASSERT_EQ(get_picture_(path.c_str(), 0, 0, &header, &pixels, nullptr, 0), 0);
    BITMAPINFOHEADER info;
    memcpy(&info, LocalLock(header), sizeof(info));
    EXPECT_EQ(info.biWidth, width);
    EXPECT_EQ(info.biHeight, height);
    EXPECT_EQ(info.biBitCount, bits) << "colour type " << colour_type << ", depth " << depth;
    EXPECT_GE(LocalSize(pixels), (size_t(width) * bits + 31) / 32 * 4 * height);
    LocalUnlock(header);
    EXPECT_EQ(LocalFree(header), nullptr);
    EXPECT_EQ(LocalFree(pixels), nullptr);
  } while (FindNextFileA(search, &found));
  // The search already delivers its first file when it is opened, which is why the loop tests at
  // the bottom.
  FindClose(search);
}

// The program's LoadLibraryA takes the bare name, so the plug-in must load
// alone from beside the exe (no runtime DLLs of the compiler).
TEST(IfpngPluginFile, LoadsByBareNameFromBesideTheExe) {
  // Goes round LoadPlugin on purpose: its full path and its fallback to DRAVO_BIN would hide a
  // plug-in that the bare name does not find.
  HMODULE module = LoadLibraryA("ifPNG.SPi");
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  EXPECT_NE(GetProcAddress(module, "GetPicture"), nullptr);
  // The decorated __stdcall name would end in the size of the arguments, seven of 4 bytes each,
  // which makes 28.
  EXPECT_EQ(GetProcAddress(module, "_GetPicture@28"), nullptr) << "only the bare name is exported";
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
