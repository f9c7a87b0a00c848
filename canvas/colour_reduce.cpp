#include "canvas/colour_reduce.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Rows between two progress ticks.
static const uint32_t kTickRows = 32;

static void Tick(const ReduceProgress* progress, uint32_t y) {
  if (progress != nullptr && progress->tick != nullptr && y % kTickRows == kTickRows - 1) {
    progress->tick(progress->context);
  }
}

static PaletteEntry EntryOf(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
          static_cast<uint8_t>(rgb >> 16), 0};
}

static uint32_t SlotOf(uint32_t rgb, uint32_t slots) {
  return static_cast<uint32_t>((rgb * 2654435761u) >> 16) & (slots - 1);
}

// ---------------------------------------------------------------- exact

// Finds rgb in the exact table, adding it when there is room for one more
// colour; returns its slot, or kExactSlots when the picture has too many.
static uint32_t FindExact(ColourReduction* r, uint32_t rgb) {
  uint32_t slot = SlotOf(rgb, kExactSlots);
  while (r->exact_keys[slot] != 0) {
    if (r->exact_keys[slot] == rgb + 1) return slot;
    slot = (slot + 1) & (kExactSlots - 1);
  }
  if (r->colours == kPictureEntries) return kExactSlots;
  const uint32_t index = kFirstPictureEntry + r->colours++;
  r->exact_keys[slot] = rgb + 1;
  r->exact_index[slot] = static_cast<uint8_t>(index);
  r->palette[index] = EntryOf(rgb);
  return slot;
}

// The three pens' entries, in the palette and in the exact table.
static void ReserveEntries(ColourReduction* r) {
  for (uint32_t k = 0; k < kReservedEntries; ++k) {
    const uint32_t rgb = kReservedColour[k];
    r->palette[kReservedIndex[k]] = EntryOf(rgb);
    uint32_t slot = SlotOf(rgb, kExactSlots);
    while (r->exact_keys[slot] != 0) slot = (slot + 1) & (kExactSlots - 1);
    r->exact_keys[slot] = rgb + 1;
    r->exact_index[slot] = kReservedIndex[k];
  }
}

// Collects the colours other than the reserved ones in order of first
// appearance, top row first; false at the 254th.
static bool CollectExactColours(const TrueColourPicture& picture, ColourReduction* r,
                                const ReduceProgress* progress) {
  for (uint32_t y = 0; y < picture.height; ++y) {
    picture.read_row(picture.source, y, r->row);
    uint32_t last = r->row[0] + 1;  // differs from row[0]
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (r->row[x] == last) continue;
      last = r->row[x];
      if (FindExact(r, last) == kExactSlots) return false;
    }
    Tick(progress, y);
  }
  return true;
}

// ---------------------------------------------------------------- Wu

// Wu's colour quantizer over a histogram of 64 levels a channel: cumulative
// moments give the weight, colour sums and squared sums of any box in
// constant time, and boxes are cut where the variance drops most.
static const int kSide = 65;       // index 0 is the zero border of the sums
static const int kLevelShift = 2;  // 8-bit channel to level
static const int kCells = kSide * kSide * kSide;

struct Moments {
  int64_t weight[kCells];
  int64_t red[kCells], green[kCells], blue[kCells];
  double squares[kCells];
};

struct Box {
  int r0, r1, g0, g1, b0, b1;  // lower bounds exclusive, upper inclusive
};

static int CellIndex(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

// The exact colours of a picture that has few of them, with their counts.
static const uint32_t kFewColours = 4096;
static const uint32_t kFewSlots = 2 * kFewColours;

struct FewColours {
  uint32_t keys[kFewSlots];  // colour + 1, 0 = free
  uint32_t counts[kFewSlots];
  uint32_t colours;
  bool too_many;
};

static void CountFew(FewColours* few, uint32_t rgb, uint32_t n) {
  uint32_t slot = SlotOf(rgb, kFewSlots);
  while (few->keys[slot] != 0 && few->keys[slot] != rgb + 1) slot = (slot + 1) & (kFewSlots - 1);
  if (few->keys[slot] == 0) {
    if (few->colours == kFewColours) {
      few->too_many = true;
      return;
    }
    few->keys[slot] = rgb + 1;
    ++few->colours;
  }
  few->counts[slot] += n;
}

// Counts the exact colours while there are few; stops at the first row
// that brings too many.
static void CountFewColours(const TrueColourPicture& picture, ColourReduction* r, FewColours* few,
                            const ReduceProgress* progress) {
  for (uint32_t y = 0; y < picture.height && !few->too_many; ++y) {
    picture.read_row(picture.source, y, r->row);
    // Runs of one colour are counted once.
    for (uint32_t x = 0; x < picture.width && !few->too_many;) {
      uint32_t n = 1;
      while (x + n < picture.width && r->row[x + n] == r->row[x]) ++n;
      CountFew(few, r->row[x], n);
      x += n;
    }
    Tick(progress, y);
  }
}

static void CountMomentRows(const TrueColourPicture& picture, uint32_t* row, Moments* m,
                            uint32_t first, uint32_t end, const ReduceProgress* progress) {
  for (uint32_t y = first; y < end; ++y) {
    picture.read_row(picture.source, y, row);
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint32_t c = row[x];
      const int red = static_cast<int>(c >> 16 & 0xFF), green = static_cast<int>(c >> 8 & 0xFF),
                blue = static_cast<int>(c & 0xFF);
      const int cell = CellIndex((red >> kLevelShift) + 1, (green >> kLevelShift) + 1,
                                 (blue >> kLevelShift) + 1);
      m->weight[cell] += 1;
      m->red[cell] += red;
      m->green[cell] += green;
      m->blue[cell] += blue;
      m->squares[cell] += red * red + green * green + blue * blue;
    }
    Tick(progress, y);
  }
}

// The counting split into bands of rows on every core. Each band counts
// into cells of its own with a cell's five sums side by side (one cache
// line a pixel, where the plan's five arrays take five: random colours make
// every pixel a miss); a band holds at most kBandPixels pixels, so that its
// sums but the squares stay within 32 bits, and a picture with more rows
// than one round of bands holds is counted in several rounds. Every sum is
// of integers (the squares too stay far below 2^53), so they add up to the
// same whatever the split; the bands' cells are added into the plan's
// moments split by cells, on every core too.
static const uint32_t kMostMomentParts = 16;  // 6 MB of cells each
static const uint64_t kPartedMomentPixels = 1u << 20;
static const uint32_t kBandPixels = 1u << 24;  // 255 * 2^24 < 2^32
static const int kBandCells = 64 * 64 * 64;

struct BandCell {
  uint64_t squares;
  uint32_t weight, red, green, blue;
};

struct PartedMoments {
  const TrueColourPicture* picture;
  uint32_t parts;
  uint32_t first_row, band_rows;  // this round's: band k from first_row + k * band_rows
  Moments* moments;
  BandCell* cells[kMostMomentParts];  // null: no memory, the band is left to the caller
};

static uint32_t MomentBandStart(const PartedMoments& job, uint32_t part) {
  const uint64_t at = job.first_row + uint64_t{job.band_rows} * part;
  return at < job.picture->height ? static_cast<uint32_t>(at) : job.picture->height;
}

static void CountBandRows(const TrueColourPicture& picture, uint32_t* row, BandCell* cells,
                          uint32_t first, uint32_t end) {
  for (uint32_t y = first; y < end; ++y) {
    picture.read_row(picture.source, y, row);
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint32_t c = row[x];
      const uint32_t red = c >> 16 & 0xFF, green = c >> 8 & 0xFF, blue = c & 0xFF;
      BandCell& cell = cells[(red >> kLevelShift) << 12 | (green >> kLevelShift) << 6 |
                             blue >> kLevelShift];
      cell.weight += 1, cell.red += red, cell.green += green, cell.blue += blue;
      cell.squares += red * red + green * green + blue * blue;
    }
  }
}

static void CountMomentPart(void* context, uint32_t part) {
  PartedMoments& job = *static_cast<PartedMoments*>(context);
  if (job.cells[part] == nullptr) return;
  std::memset(job.cells[part], 0, sizeof(BandCell) * kBandCells);
  uint32_t* row = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * job.picture->width));
  if (row == nullptr) {
    // Left to the caller, counted straight into the plan's moments.
    std::free(job.cells[part]);
    job.cells[part] = nullptr;
    return;
  }
  CountBandRows(*job.picture, row, job.cells[part], MomentBandStart(job, part),
                MomentBandStart(job, part + 1));
  std::free(row);
}

static void AddMomentPart(void* context, uint32_t part) {
  const PartedMoments& job = *static_cast<const PartedMoments*>(context);
  Moments* m = job.moments;
  const int first = static_cast<int>(int64_t{kBandCells} * part / job.parts);
  const int end = static_cast<int>(int64_t{kBandCells} * (part + 1) / job.parts);
  for (uint32_t band = 0; band < job.parts; ++band) {
    const BandCell* cells = job.cells[band];
    if (cells == nullptr) continue;
    for (int i = first; i < end; ++i) {
      const BandCell& add = cells[i];
      if (add.weight == 0) continue;
      const int at = CellIndex((i >> 12) + 1, (i >> 6 & 0x3F) + 1, (i & 0x3F) + 1);
      m->weight[at] += add.weight, m->red[at] += add.red, m->green[at] += add.green;
      m->blue[at] += add.blue, m->squares[at] += static_cast<double>(add.squares);
    }
  }
}

static void CountMoments(const TrueColourPicture& picture, ColourReduction* r, Moments* m,
                         const ReduceProgress* progress) {
  const uint64_t pixels = uint64_t{picture.width} * picture.height;
  if (progress == nullptr || progress->run_parts == nullptr || progress->parts < 2 ||
      pixels < kPartedMomentPixels) {
    CountMomentRows(picture, r->row, m, 0, picture.height, progress);
    return;
  }
  PartedMoments job = {};
  job.picture = &picture;
  job.moments = m;
  job.parts = std::min(progress->parts, kMostMomentParts);
  const uint32_t most_rows = std::max(1u, kBandPixels / picture.width);
  job.band_rows = std::min(most_rows, (picture.height + job.parts - 1) / job.parts);
  job.parts = std::min(job.parts, (picture.height + job.band_rows - 1) / job.band_rows);
  for (uint32_t part = 0; part < job.parts; ++part) {
    job.cells[part] = static_cast<BandCell*>(std::malloc(sizeof(BandCell) * kBandCells));
  }
  for (uint32_t first = 0; first < picture.height; first += job.parts * job.band_rows) {
    job.first_row = first;
    progress->run_parts(CountMomentPart, &job, job.parts);
    for (uint32_t part = 0; part < job.parts; ++part) {
      if (job.cells[part] != nullptr) continue;
      CountMomentRows(picture, r->row, m, MomentBandStart(job, part), MomentBandStart(job, part + 1),
                      nullptr);
    }
    progress->run_parts(AddMomentPart, &job, job.parts);
  }
  for (uint32_t part = 0; part < job.parts; ++part) std::free(job.cells[part]);
}

// Turns the counts into sums over the box from the origin to each cell.
static void AccumulateMoments(Moments* m) {
  for (int r = 1; r < kSide; ++r) {
    int64_t area_w[kSide] = {}, area_r[kSide] = {}, area_g[kSide] = {}, area_b[kSide] = {};
    double area_s[kSide] = {};
    for (int g = 1; g < kSide; ++g) {
      int64_t line_w = 0, line_r = 0, line_g = 0, line_b = 0;
      double line_s = 0;
      for (int b = 1; b < kSide; ++b) {
        const int at = CellIndex(r, g, b), below = CellIndex(r - 1, g, b);
        line_w += m->weight[at], line_r += m->red[at], line_g += m->green[at];
        line_b += m->blue[at], line_s += m->squares[at];
        area_w[b] += line_w, area_r[b] += line_r, area_g[b] += line_g;
        area_b[b] += line_b, area_s[b] += line_s;
        m->weight[at] = m->weight[below] + area_w[b];
        m->red[at] = m->red[below] + area_r[b];
        m->green[at] = m->green[below] + area_g[b];
        m->blue[at] = m->blue[below] + area_b[b];
        m->squares[at] = m->squares[below] + area_s[b];
      }
    }
  }
}

template <typename T>
static T Volume(const Box& c, const T* m) {
  return m[CellIndex(c.r1, c.g1, c.b1)] - m[CellIndex(c.r1, c.g1, c.b0)] -
         m[CellIndex(c.r1, c.g0, c.b1)] + m[CellIndex(c.r1, c.g0, c.b0)] -
         m[CellIndex(c.r0, c.g1, c.b1)] + m[CellIndex(c.r0, c.g1, c.b0)] +
         m[CellIndex(c.r0, c.g0, c.b1)] - m[CellIndex(c.r0, c.g0, c.b0)];
}

enum Axis { kRed, kGreen, kBlue };

// The sum over the box with the coordinate of `axis` taken as `at` on the
// upper side and the box's own lower bound removed: Bottom gives the part
// that does not depend on the cut, Top the part at the cut.
static int64_t Bottom(const Box& c, Axis axis, const int64_t* m) {
  switch (axis) {
    case kRed:
      return -m[CellIndex(c.r0, c.g1, c.b1)] + m[CellIndex(c.r0, c.g1, c.b0)] +
             m[CellIndex(c.r0, c.g0, c.b1)] - m[CellIndex(c.r0, c.g0, c.b0)];
    case kGreen:
      return -m[CellIndex(c.r1, c.g0, c.b1)] + m[CellIndex(c.r1, c.g0, c.b0)] +
             m[CellIndex(c.r0, c.g0, c.b1)] - m[CellIndex(c.r0, c.g0, c.b0)];
    default:
      return -m[CellIndex(c.r1, c.g1, c.b0)] + m[CellIndex(c.r1, c.g0, c.b0)] +
             m[CellIndex(c.r0, c.g1, c.b0)] - m[CellIndex(c.r0, c.g0, c.b0)];
  }
}

static int64_t Top(const Box& c, Axis axis, int at, const int64_t* m) {
  switch (axis) {
    case kRed:
      return m[CellIndex(at, c.g1, c.b1)] - m[CellIndex(at, c.g1, c.b0)] -
             m[CellIndex(at, c.g0, c.b1)] + m[CellIndex(at, c.g0, c.b0)];
    case kGreen:
      return m[CellIndex(c.r1, at, c.b1)] - m[CellIndex(c.r1, at, c.b0)] -
             m[CellIndex(c.r0, at, c.b1)] + m[CellIndex(c.r0, at, c.b0)];
    default:
      return m[CellIndex(c.r1, c.g1, at)] - m[CellIndex(c.r1, c.g0, at)] -
             m[CellIndex(c.r0, c.g1, at)] + m[CellIndex(c.r0, c.g0, at)];
  }
}

// The box's weighted variance: what cutting it can win.
static double Variance(const Box& c, const Moments& m) {
  const double w = static_cast<double>(Volume(c, m.weight));
  if (w == 0) return 0;
  const double r = static_cast<double>(Volume(c, m.red)),
               g = static_cast<double>(Volume(c, m.green)),
               b = static_cast<double>(Volume(c, m.blue));
  return Volume(c, m.squares) - (r * r + g * g + b * b) / w;
}

// The best cut of the box across `axis`: the position, and the sum of
// squared colour sums over weight of both halves (-1 when none splits it).
static double BestCut(const Box& c, Axis axis, int first, int last, const Moments& m,
                      const int64_t whole[4], int* cut) {
  const int64_t base_r = Bottom(c, axis, m.red), base_g = Bottom(c, axis, m.green),
                base_b = Bottom(c, axis, m.blue), base_w = Bottom(c, axis, m.weight);
  double best = -1;
  *cut = -1;
  for (int i = first; i < last; ++i) {
    const int64_t half_r = base_r + Top(c, axis, i, m.red),
                  half_g = base_g + Top(c, axis, i, m.green),
                  half_b = base_b + Top(c, axis, i, m.blue),
                  half_w = base_w + Top(c, axis, i, m.weight);
    const int64_t rest_w = whole[3] - half_w;
    if (half_w == 0 || rest_w == 0) continue;
    const double rest_r = static_cast<double>(whole[0] - half_r),
                 rest_g = static_cast<double>(whole[1] - half_g),
                 rest_b = static_cast<double>(whole[2] - half_b);
    const double hr = static_cast<double>(half_r), hg = static_cast<double>(half_g),
                 hb = static_cast<double>(half_b);
    const double score =
        (hr * hr + hg * hg + hb * hb) / static_cast<double>(half_w) +
        (rest_r * rest_r + rest_g * rest_g + rest_b * rest_b) / static_cast<double>(rest_w);
    if (score > best) {
      best = score;
      *cut = i;
    }
  }
  return best;
}

// Cuts *a in two, the upper part into *b; false when it cannot be cut.
static bool CutBox(Box* a, Box* b, const Moments& m) {
  const int64_t whole[4] = {Volume(*a, m.red), Volume(*a, m.green), Volume(*a, m.blue),
                            Volume(*a, m.weight)};
  int cut_r, cut_g, cut_b;
  const double best_r = BestCut(*a, kRed, a->r0 + 1, a->r1, m, whole, &cut_r);
  const double best_g = BestCut(*a, kGreen, a->g0 + 1, a->g1, m, whole, &cut_g);
  const double best_b = BestCut(*a, kBlue, a->b0 + 1, a->b1, m, whole, &cut_b);
  *b = *a;
  if (best_r >= best_g && best_r >= best_b) {
    if (cut_r < 0) return false;
    a->r1 = b->r0 = cut_r;
  } else if (best_g >= best_b) {
    a->g1 = b->g0 = cut_g;
  } else {
    a->b1 = b->b0 = cut_b;
  }
  return true;
}

static int Cells(const Box& c) { return (c.r1 - c.r0) * (c.g1 - c.g0) * (c.b1 - c.b0); }

// Up to kPictureEntries boxes, always cutting the one of largest variance;
// their means become the palette's entries from 2 on. Returns how many.
static uint32_t CutPalette(const Moments& m, PaletteEntry* palette) {
  const int kBoxes = kPictureEntries;
  Box boxes[kBoxes];
  double variance[kBoxes];
  boxes[0] = {0, kSide - 1, 0, kSide - 1, 0, kSide - 1};
  variance[0] = Variance(boxes[0], m);
  int count = 1;
  while (count < kBoxes) {
    int next = 0;
    for (int k = 1; k < count; ++k) {
      if (variance[k] > variance[next]) next = k;
    }
    if (variance[next] <= 0) break;
    if (CutBox(&boxes[next], &boxes[count], m)) {
      variance[next] = Cells(boxes[next]) > 1 ? Variance(boxes[next], m) : 0;
      variance[count] = Cells(boxes[count]) > 1 ? Variance(boxes[count], m) : 0;
      ++count;
    } else {
      variance[next] = 0;
    }
  }
  uint32_t used = 0;
  for (int k = 0; k < count; ++k) {
    const int64_t w = Volume(boxes[k], m.weight);
    if (w == 0) continue;
    const auto mean = [w](int64_t sum) { return static_cast<uint8_t>((sum + w / 2) / w); };
    palette[kFirstPictureEntry + used++] = {mean(Volume(boxes[k], m.blue)),
                                            mean(Volume(boxes[k], m.green)),
                                            mean(Volume(boxes[k], m.red)), 0};
  }
  return used;
}

// ---------------------------------------------------------------- nearest

// The entries sorted by green: a search walks out from the query's green
// and stops on each side once green alone is farther than the best found.
struct PaletteSearch {
  int count;
  int red[kPaletteEntries], green[kPaletteEntries], blue[kPaletteEntries];
  uint8_t index[kPaletteEntries];
  uint8_t start[256];  // first sorted position with green >= g
};

// The entries in use: the reserved ones and the picture's `colours`.
static uint32_t EntriesInUse(uint32_t colours, uint8_t* order) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < kReservedEntries; ++k) order[n++] = kReservedIndex[k];
  for (uint32_t i = 0; i < colours; ++i) order[n++] = static_cast<uint8_t>(kFirstPictureEntry + i);
  return n;
}

static void BuildSearch(const PaletteEntry* palette, uint32_t picture_colours, PaletteSearch* s) {
  uint8_t order[kPaletteEntries];
  const uint32_t colours = EntriesInUse(picture_colours, order);
  // Equal greens keep the order of the list, so that of equal entries the
  // reserved one, listed first, is found.
  const auto place = [](uint8_t e) { return e == 255 ? 2 : e < kFirstPictureEntry ? e : e + 1; };
  std::sort(order, order + colours, [palette, place](uint8_t a, uint8_t b) {
    if (palette[a].green != palette[b].green) return palette[a].green < palette[b].green;
    return place(a) < place(b);
  });
  s->count = static_cast<int>(colours);
  for (uint32_t k = 0; k < colours; ++k) {
    const PaletteEntry& e = palette[order[k]];
    s->red[k] = e.red, s->green[k] = e.green, s->blue[k] = e.blue, s->index[k] = order[k];
  }
  int k = 0;
  for (int g = 0; g < 256; ++g) {
    while (k < s->count && s->green[k] < g) ++k;
    s->start[g] = static_cast<uint8_t>(k < s->count ? k : s->count - 1);
  }
}

// Sorted position of the entry nearest to (r, g, b) in squared distance.
static int NearestPosition(const PaletteSearch& s, int r, int g, int b) {
  int best = 0x7FFFFFFF, found = 0;
  const int first = s.start[g];
  for (int k = first; k < s.count; ++k) {
    const int dg = s.green[k] - g;
    if (dg * dg >= best) break;
    const int dr = s.red[k] - r, db = s.blue[k] - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best) best = d, found = k;
  }
  for (int k = first - 1; k >= 0; --k) {
    const int dg = g - s.green[k];
    if (dg * dg >= best) break;
    const int dr = s.red[k] - r, db = s.blue[k] - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best) best = d, found = k;
  }
  return found;
}

// The entries that can be nearest to some colour of each cell of 8 levels
// a channel: those whose least distance to the cell is at most the
// smallest of all entries' greatest distances to it. A colour's nearest
// entry is then sought among its cell's few, with the walk's own order for
// equal distances (the positions from the query's start upwards, then
// those below it downwards), so that it finds the entry the walk finds.
// Random colours cost the walk dozens of entries a pixel; the lists of a
// palette made for them hold about 2 entries a cell.
static const int kListShift = 3;
static const int kListSide = 256 >> kListShift;
static const int kListCells = kListSide * kListSide * kListSide;
// Smaller pictures are mapped with the walk: making the lists costs about
// what the walk costs a megapixel of random colours.
static const uint64_t kListedPixels = 1u << 20;

// The lists one after another (sorted positions, rising, in each): those
// of random colours' palette take some 70 KB, so that the mapping's
// look-ups stay in the cores' caches.
struct CellLists {
  uint32_t start[kListCells + 1];  // cell c's: positions[start[c]] to positions[start[c + 1] - 1]
  uint8_t* positions;
};

static int ChannelFar(int v, int low) {
  const int a = v - low, b = low + (1 << kListShift) - 1 - v;
  return a > b ? a * a : b * b;
}

static int ChannelNear(int v, int low) {
  const int high = low + (1 << kListShift) - 1;
  return v < low ? (low - v) * (low - v) : v > high ? (v - high) * (v - high) : 0;
}

// Each part lists its share of the cells one after another into memory of
// its own, grown as needed; the lists are then put together in cell order.
struct CellListJob {
  const PaletteSearch* search;
  uint32_t parts;
  uint32_t* count;                 // kListCells, each cell's list's length
  uint8_t* listed[kListSide];      // each part's lists; null: no memory
  uint32_t listed_bytes[kListSide];
};

static int CellFirstOfPart(const CellListJob& job, uint32_t part) {
  return static_cast<int>(kListSide * part / job.parts) * kListSide * kListSide;
}

static int CellFar(const PaletteSearch& s, int k, int r, int g, int b) {
  return ChannelFar(s.red[k], r) + ChannelFar(s.green[k], g) + ChannelFar(s.blue[k], b);
}

// The sorted positions from *from to *to - 1: the entries whose green lies
// within `reach` (a squared distance) of the cell's greens from g on.
static void GreenWindow(const PaletteSearch& s, int g, int reach, int* from, int* to) {
  int w = static_cast<int>(std::sqrt(static_cast<double>(reach)));
  while (w * w > reach) --w;
  while ((w + 1) * (w + 1) <= reach) ++w;
  const int low = g - w, high = g + (1 << kListShift) - 1 + w;
  // start[v] is the first position of green v or more, or the last one.
  *from = low <= 0 ? 0 : s.green[s.start[low]] >= low ? s.start[low] : s.count;
  *to = high >= 255 ? s.count : s.green[s.start[high + 1]] > high ? s.start[high + 1] : s.count;
}

// The lists of the cells whose red level lies in the part's share. The
// greatest distance of the entry nearest to the cell's middle bounds the
// smallest greatest distance; an entry that could beat it, or be listed,
// lies within that distance in green, so only the greens of that window
// are tried.
static void ListCellsPart(void* context, uint32_t part) {
  CellListJob& job = *static_cast<CellListJob*>(context);
  const PaletteSearch& s = *job.search;
  const int first = static_cast<int>(kListSide * part / job.parts);
  const int end = static_cast<int>(kListSide * (part + 1) / job.parts);
  const int middle = (1 << kListShift) / 2;
  uint32_t room = static_cast<uint32_t>(end - first) * kListSide * kListSide * 4, used = 0;
  uint8_t* listed = static_cast<uint8_t*>(std::malloc(room));
  for (int cr = first; cr < end && listed != nullptr; ++cr) {
    for (int cg = 0; cg < kListSide && listed != nullptr; ++cg) {
      for (int cb = 0; cb < kListSide; ++cb) {
        const int r = cr << kListShift, g = cg << kListShift, b = cb << kListShift;
        int reach = CellFar(s, NearestPosition(s, r + middle, g + middle, b + middle), r, g, b);
        int from, to;
        GreenWindow(s, g, reach, &from, &to);
        for (int k = from; k < to; ++k) reach = std::min(reach, CellFar(s, k, r, g, b));
        if (room - used < kPaletteEntries) {
          uint8_t* more = static_cast<uint8_t*>(std::realloc(listed, 2 * room));
          if (more == nullptr) {
            std::free(listed);
            listed = nullptr;
            break;
          }
          listed = more, room *= 2;
        }
        const uint32_t before = used;
        for (int k = from; k < to; ++k) {
          const int d = ChannelNear(s.red[k], r) + ChannelNear(s.green[k], g) +
                        ChannelNear(s.blue[k], b);
          if (d <= reach) listed[used++] = static_cast<uint8_t>(k);
        }
        job.count[(cr * kListSide + cg) * kListSide + cb] = used - before;
      }
    }
  }
  job.listed[part] = listed;
  job.listed_bytes[part] = used;
}

// The lists for the search, on every core; null when no memory.
static CellLists* ListCells(const PaletteSearch& search, const ReduceProgress& progress) {
  CellLists* lists = static_cast<CellLists*>(std::malloc(sizeof(CellLists)));
  uint32_t* count = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * kListCells));
  CellListJob job = {&search, std::min(progress.parts, static_cast<uint32_t>(kListSide)), count,
                     {}, {}};
  bool have = lists != nullptr && count != nullptr;
  if (have) progress.run_parts(ListCellsPart, &job, job.parts);
  for (uint32_t part = 0; part < job.parts && have; ++part) have = job.listed[part] != nullptr;
  if (have) {
    lists->start[0] = 0;
    for (int c = 0; c < kListCells; ++c) lists->start[c + 1] = lists->start[c] + count[c];
    lists->positions = static_cast<uint8_t*>(std::malloc(lists->start[kListCells] + 1));
    have = lists->positions != nullptr;
  }
  for (uint32_t part = 0; part < job.parts; ++part) {
    if (have) {
      std::memcpy(lists->positions + lists->start[CellFirstOfPart(job, part)], job.listed[part],
                  job.listed_bytes[part]);
    }
    std::free(job.listed[part]);
  }
  std::free(count);
  if (!have) {
    std::free(lists);
    return nullptr;
  }
  return lists;
}

static void FreeCellLists(CellLists* lists) {
  if (lists != nullptr) std::free(lists->positions);
  std::free(lists);
}

// NearestPosition's answer, from the colour's cell's list.
static int NearestListed(const PaletteSearch& s, const CellLists& lists, int r, int g, int b) {
  const int cell = ((r >> kListShift) * kListSide + (g >> kListShift)) * kListSide +
                   (b >> kListShift);
  const uint8_t* positions = lists.positions + lists.start[cell];
  const int listed = static_cast<int>(lists.start[cell + 1] - lists.start[cell]);
  const int first = s.start[g];
  // The walk's order: first, first + 1, ..., then first - 1 down to 0.
  const auto order = [first, &s](int k) { return k >= first ? k - first : s.count + first - k; };
  int best = 0x7FFFFFFF, found = 0;
  for (int n = 0; n < listed; ++n) {
    const int k = positions[n];
    const int dr = s.red[k] - r, dg = s.green[k] - g, db = s.blue[k] - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best || (d == best && order(k) < order(found))) best = d, found = k;
  }
  return found;
}

// ---------------------------------------------------------------- k-means

// A few k-means passes over the occupied histogram cells, each taken at the
// mean colour of its pixels (exact for a flat colour): each of the picture's
// entries moves to the mean of the pixels it draws; the reserved ones stay.
static const int kMeansPasses = 6;

struct Point {
  uint8_t red, green, blue;
  uint32_t count;
};

// The occupied cells of the histogram (before AccumulateMoments) at their
// means; returns how many.
static uint32_t GatherPoints(const Moments& counts, Point* points) {
  uint32_t n = 0;
  for (int i = 0; i < kCells; ++i) {
    const int64_t w = counts.weight[i];
    if (w == 0) continue;
    const auto mean = [w](int64_t sum) { return static_cast<uint8_t>((sum + w / 2) / w); };
    points[n++] = {mean(counts.red[i]), mean(counts.green[i]), mean(counts.blue[i]),
                   static_cast<uint32_t>(w < 0xFFFFFFFF ? w : 0xFFFFFFFF)};
  }
  return n;
}

// One pass's sums: the pixels each entry draws, and their colours.
struct PassSums {
  uint64_t w[kPaletteEntries], sr[kPaletteEntries], sg[kPaletteEntries], sb[kPaletteEntries];
};

static void SumPoints(const Point* points, uint32_t first, uint32_t end,
                      const PaletteSearch& search, PassSums* sums) {
  for (uint32_t i = first; i < end; ++i) {
    const Point& p = points[i];
    const int e = search.index[NearestPosition(search, p.red, p.green, p.blue)];
    sums->w[e] += p.count, sums->sr[e] += uint64_t{p.count} * p.red;
    sums->sg[e] += uint64_t{p.count} * p.green, sums->sb[e] += uint64_t{p.count} * p.blue;
  }
}

// A pass's points split into parts for several threads: the sums are of
// integers, so they come out the same however the points are split.
static const uint32_t kMostPassParts = 16;
static const uint32_t kPartedPoints = 1u << 14;

struct PartedPass {
  const Point* points;
  uint32_t count, parts;
  const PaletteSearch* search;
  PassSums* sums;  // one a part
};

static void SumPart(void* job, uint32_t part) {
  const PartedPass& pass = *static_cast<const PartedPass*>(job);
  const uint32_t first = static_cast<uint32_t>(uint64_t{pass.count} * part / pass.parts);
  const uint32_t end = static_cast<uint32_t>(uint64_t{pass.count} * (part + 1) / pass.parts);
  SumPoints(pass.points, first, end, *pass.search, &pass.sums[part]);
}

static void RefinePalette(const Point* points, uint32_t count, PaletteEntry* palette,
                          uint32_t colours, PaletteSearch* search,
                          const ReduceProgress* progress) {
  uint32_t parts = 1;
  PassSums* part_sums = nullptr;
  if (progress != nullptr && progress->run_parts != nullptr && progress->parts > 1 &&
      count >= kPartedPoints) {
    parts = std::min(progress->parts, kMostPassParts);
    part_sums = static_cast<PassSums*>(std::malloc(sizeof(PassSums) * parts));
    if (part_sums == nullptr) parts = 1;
  }
  bool moved = true;  // a pass after one that moved nothing would change nothing
  for (int pass = 0; pass < kMeansPasses && moved; ++pass) {
    moved = false;
    BuildSearch(palette, colours, search);
    PassSums sums = {};
    if (parts > 1) {
      std::memset(part_sums, 0, sizeof(PassSums) * parts);
      PartedPass parted = {points, count, parts, search, part_sums};
      progress->run_parts(SumPart, &parted, parts);
      for (uint32_t k = 0; k < parts; ++k) {
        for (uint32_t e = 0; e < kPaletteEntries; ++e) {
          sums.w[e] += part_sums[k].w[e], sums.sr[e] += part_sums[k].sr[e];
          sums.sg[e] += part_sums[k].sg[e], sums.sb[e] += part_sums[k].sb[e];
        }
      }
    } else {
      SumPoints(points, 0, count, *search, &sums);
    }
    for (uint32_t e = kFirstPictureEntry; e < kFirstPictureEntry + colours; ++e) {
      if (sums.w[e] == 0) continue;
      const uint64_t n = sums.w[e];
      const PaletteEntry mean = {static_cast<uint8_t>((sums.sb[e] + n / 2) / n),
                                 static_cast<uint8_t>((sums.sg[e] + n / 2) / n),
                                 static_cast<uint8_t>((sums.sr[e] + n / 2) / n), 0};
      moved = moved || mean.blue != palette[e].blue || mean.green != palette[e].green ||
              mean.red != palette[e].red;
      palette[e] = mean;
    }
  }
  std::free(part_sums);
  BuildSearch(palette, colours, search);
}

// ---------------------------------------------------------------- few colours

// Ward's merging of the exact colours: the two clusters whose merging adds
// least squared error become one, until the picture's entries are left.
// The three reserved colours are clusters that never move (of unbounded
// weight: a colour merged into one costs its weight times the squared
// distance). Each free cluster keeps its cheapest partner among the
// reserved ones and its kNeighbours nearest by distance (found once in a
// grid of the colour cube; a merged cluster takes the cheapest of both
// halves' neighbours), in a heap ordered by that cost. Ward's cost never
// falls below the smaller of the two costs it merges, so a partner that has
// since changed leaves a cost that is too low, never too high: the heap's
// top is looked at again only when its partner changed. The merge is
// O(n log n); the neighbours are what keeps it from being exact, at a cost
// of a few hundredths of a dB.
static const uint32_t kWardClusters = kFewColours + kReservedEntries;
static const int kNeighbours = 6;
static const int kGridSide = 16;  // at most; cells of 16 levels a channel
static const uint16_t kNone = 0xFFFF;

struct Cluster {
  double weight, red, green, blue;  // sums
  double mean_red, mean_green, mean_blue;
  bool fixed;  // a reserved colour
};

static void SetMeans(Cluster* c) {
  c->mean_red = c->red / c->weight, c->mean_green = c->green / c->weight;
  c->mean_blue = c->blue / c->weight;
}

struct WardWork {
  Cluster clusters[kWardClusters];
  uint32_t stamp[kWardClusters];    // changes each time the cluster does
  uint16_t partner[kWardClusters];  // cheapest partner, kNone for none
  uint32_t partner_stamp[kWardClusters];
  double cost[kWardClusters];
  bool alive[kWardClusters];
  // The neighbours a cluster was last given, and what became of merged
  // clusters (the one each went into; itself while alive).
  uint16_t near[kWardClusters][kNeighbours];
  uint8_t near_count[kWardClusters];
  uint16_t parent[kWardClusters];
  // The grid: a list of the free clusters in each cell, `side` cells of
  // 256 / side levels a channel, about one cluster a cell.
  int side, shift;
  uint16_t cell_head[kGridSide * kGridSide * kGridSide];
  uint16_t cell_next[kWardClusters], cell_prev[kWardClusters];
  uint16_t cell_of[kWardClusters];
  // The heap of free clusters by cost, and each one's place in it.
  uint16_t heap[kWardClusters];
  uint16_t place[kWardClusters];
  uint32_t heap_size;
};

static double Distance2(const Cluster& a, const Cluster& b) {
  const double dr = a.mean_red - b.mean_red, dg = a.mean_green - b.mean_green,
               db = a.mean_blue - b.mean_blue;
  return dr * dr + dg * dg + db * db;
}

static double MergeCost(const Cluster& a, const Cluster& b) {
  const double d = Distance2(a, b);
  if (a.fixed) return b.fixed ? 1e300 : b.weight * d;
  if (b.fixed) return a.weight * d;
  return a.weight * b.weight / (a.weight + b.weight) * d;
}

static int GridCoordinate(const WardWork& w, double mean) {
  const int c = static_cast<int>(mean) >> w.shift;
  return c < 0 ? 0 : c >= w.side ? w.side - 1 : c;
}

static uint16_t CellOf(const WardWork& w, const Cluster& c) {
  return static_cast<uint16_t>(
      (GridCoordinate(w, c.mean_red) * w.side + GridCoordinate(w, c.mean_green)) * w.side +
      GridCoordinate(w, c.mean_blue));
}

static void LinkCell(WardWork* w, uint16_t i) {
  const uint16_t cell = CellOf(*w, w->clusters[i]);
  w->cell_of[i] = cell;
  w->cell_prev[i] = kNone;
  w->cell_next[i] = w->cell_head[cell];
  if (w->cell_head[cell] != kNone) w->cell_prev[w->cell_head[cell]] = i;
  w->cell_head[cell] = i;
}

static void UnlinkCell(WardWork* w, uint16_t i) {
  if (w->cell_prev[i] != kNone) {
    w->cell_next[w->cell_prev[i]] = w->cell_next[i];
  } else {
    w->cell_head[w->cell_of[i]] = w->cell_next[i];
  }
  if (w->cell_next[i] != kNone) w->cell_prev[w->cell_next[i]] = w->cell_prev[i];
}

// Puts the free clusters into a grid of about one cluster a cell.
static void BuildGrid(WardWork* w, uint32_t clusters, uint16_t n) {
  w->shift = 4;
  while (w->shift < 6 &&
         (256u >> w->shift) * (256u >> w->shift) * (256u >> w->shift) > 2 * clusters) {
    ++w->shift;
  }
  w->side = 256 >> w->shift;
  std::memset(w->cell_head, 0xFF, sizeof w->cell_head);
  for (uint16_t i = kReservedEntries; i < n; ++i) {
    if (w->alive[i]) LinkCell(w, i);
  }
}

// The heap's order: lower cost first.
static bool Before(const WardWork& w, uint16_t a, uint16_t b) { return w.cost[a] < w.cost[b]; }

static void SetPlace(WardWork* w, uint32_t at, uint16_t i) {
  w->heap[at] = i;
  w->place[i] = static_cast<uint16_t>(at);
}

// Moves the cluster at heap position `at` to where its cost belongs.
static void RestoreHeap(WardWork* w, uint32_t at) {
  const uint16_t i = w->heap[at];
  while (at > 0 && Before(*w, i, w->heap[(at - 1) / 2])) {
    SetPlace(w, at, w->heap[(at - 1) / 2]);
    at = (at - 1) / 2;
  }
  for (;;) {
    uint32_t child = 2 * at + 1;
    if (child >= w->heap_size) break;
    if (child + 1 < w->heap_size && Before(*w, w->heap[child + 1], w->heap[child])) ++child;
    if (!Before(*w, w->heap[child], i)) break;
    SetPlace(w, at, w->heap[child]);
    at = child;
  }
  SetPlace(w, at, i);
}

static void RemoveFromHeap(WardWork* w, uint16_t i) {
  const uint32_t at = w->place[i];
  --w->heap_size;
  if (at == w->heap_size) return;
  SetPlace(w, at, w->heap[w->heap_size]);
  RestoreHeap(w, at);
}

// The kNeighbours free clusters nearest to cluster i by distance, in rings
// of grid cells around its own until no nearer one can be left. Returns how
// many were found.
static int FindNeighbours(const WardWork& w, uint16_t i, uint16_t* found) {
  const Cluster& a = w.clusters[i];
  double best[kNeighbours];
  int count = 0;
  const int cr = GridCoordinate(w, a.mean_red), cg = GridCoordinate(w, a.mean_green),
            cb = GridCoordinate(w, a.mean_blue);
  const int side = w.side;
  const double cell = 256.0 / side;
  for (int ring = 0; ring < side; ++ring) {
    for (int r = cr - ring; r <= cr + ring; ++r) {
      if (r < 0 || r >= side) continue;
      for (int g = cg - ring; g <= cg + ring; ++g) {
        if (g < 0 || g >= side) continue;
        const bool inner = r != cr - ring && r != cr + ring && g != cg - ring && g != cg + ring;
        // Inside the ring's shell only its two blue faces are new.
        const int step = inner ? 2 * ring : 1;
        for (int b = cb - ring; b <= cb + ring; b += step > 0 ? step : 1) {
          if (b < 0 || b >= side) continue;
          for (uint16_t j = w.cell_head[(r * side + g) * side + b]; j != kNone;
               j = w.cell_next[j]) {
            if (j == i) continue;
            const double d = Distance2(a, w.clusters[j]);
            if (count == kNeighbours && d >= best[count - 1]) continue;
            int k = count < kNeighbours ? count++ : count - 1;
            for (; k > 0 && best[k - 1] > d; --k) best[k] = best[k - 1], found[k] = found[k - 1];
            best[k] = d, found[k] = j;
          }
        }
      }
    }
    // Anything not yet seen lies outside the cube of cells of this ring.
    const double reach =
        std::min({a.mean_red - cell * (cr - ring), cell * (cr + ring + 1) - a.mean_red,
                  a.mean_green - cell * (cg - ring), cell * (cg + ring + 1) - a.mean_green,
                  a.mean_blue - cell * (cb - ring), cell * (cb + ring + 1) - a.mean_blue});
    if (count == kNeighbours && best[count - 1] <= reach * reach) break;
  }
  return count;
}

// The cluster that cluster i has gone into by now.
static uint16_t Resolve(WardWork* w, uint16_t i) {
  uint16_t root = i;
  while (w->parent[root] != root) root = w->parent[root];
  while (w->parent[i] != root) {
    const uint16_t next = w->parent[i];
    w->parent[i] = root;
    i = next;
  }
  return root;
}

// Cluster i's neighbours as they are now: each merged one replaced by the
// cluster it went into, once, and none of the reserved ones; from the grid
// again when merging has left fewer than half of them (or when asked).
static int CurrentNeighbours(WardWork* w, uint16_t i, bool search) {
  uint16_t* near = w->near[i];
  int count = 0;
  for (int k = 0; k < w->near_count[i] && !search; ++k) {
    const uint16_t j = Resolve(w, near[k]);
    if (j < kReservedEntries || j == i) continue;
    bool seen = false;
    for (int m = 0; m < count && !seen; ++m) seen = near[m] == j;
    if (!seen) near[count++] = j;
  }
  if (search || 2 * count < kNeighbours) count = FindNeighbours(*w, i, near);
  w->near_count[i] = static_cast<uint8_t>(count);
  return count;
}

// Finds free cluster i's cheapest partner among the reserved clusters and
// its neighbours, and offers i as the partner of its neighbours where it is
// cheaper than theirs.
static void FindPartner(WardWork* w, uint16_t i, bool search) {
  const int count = CurrentNeighbours(w, i, search);
  const uint16_t* near = w->near[i];
  const Cluster& a = w->clusters[i];
  w->cost[i] = 1e300;
  w->partner[i] = kNone;
  for (uint16_t k = 0; k < kReservedEntries; ++k) {
    const double c = MergeCost(a, w->clusters[k]);
    if (c < w->cost[i]) w->cost[i] = c, w->partner[i] = k;
  }
  for (int k = 0; k < count; ++k) {
    const uint16_t j = near[k];
    const double c = MergeCost(a, w->clusters[j]);
    if (c < w->cost[i]) w->cost[i] = c, w->partner[i] = j;
    if (c < w->cost[j]) {
      w->cost[j] = c, w->partner[j] = i, w->partner_stamp[j] = w->stamp[i];
      RestoreHeap(w, w->place[j]);
    }
  }
  if (w->partner[i] != kNone) w->partner_stamp[i] = w->stamp[w->partner[i]];
  RestoreHeap(w, w->place[i]);
}

// The merged cluster's neighbours: the cheapest of both halves' ones.
static void TakeNeighbours(WardWork* w, uint16_t into, uint16_t from) {
  uint16_t both[2 * kNeighbours];
  double cost[2 * kNeighbours];
  int count = 0;
  const Cluster& c = w->clusters[into];
  for (const uint16_t half : {into, from}) {
    for (int k = 0; k < w->near_count[half]; ++k) {
      const uint16_t j = Resolve(w, w->near[half][k]);
      if (j < kReservedEntries || j == into) continue;
      bool seen = false;
      for (int m = 0; m < count && !seen; ++m) seen = both[m] == j;
      if (seen) continue;
      both[count] = j, cost[count] = MergeCost(c, w->clusters[j]);
      ++count;
    }
  }
  // The kNeighbours cheapest first, by selection: the lists are short.
  const int keep = count < kNeighbours ? count : kNeighbours;
  for (int k = 0; k < keep; ++k) {
    int best = k;
    for (int m = k + 1; m < count; ++m) {
      if (cost[m] < cost[best]) best = m;
    }
    std::swap(both[k], both[best]);
    std::swap(cost[k], cost[best]);
    w->near[into][k] = both[k];
  }
  w->near_count[into] = static_cast<uint8_t>(keep);
}

// Points of the exact colours, and the picture's entries that Ward's merging
// makes of them (from entry 2 on). Returns how many; 0 when no memory.
static uint32_t MergeFewColours(const FewColours& few, Point* points, uint32_t* point_count,
                                PaletteEntry* palette) {
  WardWork* w = static_cast<WardWork*>(std::malloc(sizeof(WardWork)));
  if (w == nullptr) return 0;
  for (uint16_t k = 0; k < kReservedEntries; ++k) {
    const uint32_t rgb = kReservedColour[k];
    w->clusters[k] = {
        1, double(rgb >> 16 & 0xFF), double(rgb >> 8 & 0xFF), double(rgb & 0xFF), 0, 0, 0, true};
    SetMeans(&w->clusters[k]);
    w->alive[k] = true;
    w->stamp[k] = 0;
  }
  uint16_t n = kReservedEntries;
  uint32_t points_n = 0;
  for (uint32_t slot = 0; slot < kFewSlots; ++slot) {
    if (few.keys[slot] == 0) continue;
    const uint32_t rgb = few.keys[slot] - 1, count = few.counts[slot];
    points[points_n++] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                          static_cast<uint8_t>(rgb), count};
    w->clusters[n] = {double(count),
                      double(count) * (rgb >> 16 & 0xFF),
                      double(count) * (rgb >> 8 & 0xFF),
                      double(count) * (rgb & 0xFF),
                      0,
                      0,
                      0,
                      false};
    SetMeans(&w->clusters[n]);
    w->alive[n] = true;
    w->stamp[n] = 0;
    w->cost[n] = 1e300;
    SetPlace(w, n - kReservedEntries, n);
    ++n;
  }
  *point_count = points_n;
  w->heap_size = n - kReservedEntries;
  BuildGrid(w, w->heap_size, n);
  for (uint16_t i = 0; i < n; ++i) w->parent[i] = i, w->near_count[i] = 0;
  for (uint16_t i = kReservedEntries; i < n; ++i) FindPartner(w, i, true);
  uint32_t free_left = w->heap_size;
  while (free_left > kPictureEntries) {
    // As clusters merge the grid gets coarser, keeping searches short.
    const uint32_t cells = static_cast<uint32_t>(w->side * w->side * w->side);
    if (w->side > 4 && 8 * free_left < cells) BuildGrid(w, free_left, n);
    const uint16_t a = w->heap[0], b = w->partner[a];
    if (b == kNone) break;  // cannot happen: the reserved clusters are always there
    if (!w->alive[b] || w->stamp[b] != w->partner_stamp[a]) {
      FindPartner(w, a, false);  // its partner changed since: look again
      continue;
    }
    // A reserved cluster takes the colour in and stays where it is.
    const uint16_t into = w->clusters[b].fixed ? b : a, from = into == a ? b : a;
    Cluster& c = w->clusters[into];
    const Cluster& gone = w->clusters[from];
    w->alive[from] = false;
    w->parent[from] = into;
    RemoveFromHeap(w, from);
    UnlinkCell(w, from);
    --free_left;
    if (c.fixed) continue;  // its colour and its costs stay as they were
    ++w->stamp[into];
    c.weight += gone.weight, c.red += gone.red, c.green += gone.green, c.blue += gone.blue;
    SetMeans(&c);
    UnlinkCell(w, into);
    LinkCell(w, into);
    TakeNeighbours(w, into, from);
    FindPartner(w, into, false);
  }
  uint32_t colours = 0;
  for (uint16_t i = kReservedEntries; i < n; ++i) {
    if (!w->alive[i]) continue;
    const Cluster& c = w->clusters[i];
    const auto mean = [&c](double sum) { return static_cast<uint8_t>(sum / c.weight + 0.5); };
    palette[kFirstPictureEntry + colours++] = {mean(c.blue), mean(c.green), mean(c.red), 0};
  }
  std::free(w);
  return colours;
}

// ---------------------------------------------------------------- steps

// The cache of looked-up colours: twice the pixels, at most 2^15 slots.
static uint32_t CacheSlots(const TrueColourPicture& picture) {
  const uint64_t pixels = uint64_t{picture.width} * picture.height;
  uint32_t slots = 1024;
  while (slots < (1u << 15) && slots < 2 * pixels) slots *= 2;
  return slots;
}

bool PlanColourReduction(const TrueColourPicture& picture, ColourReduction* r,
                         const ReduceProgress* progress) {
  std::memset(r, 0, sizeof *r);
  ReserveEntries(r);
  r->row = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * picture.width));
  if (r->row == nullptr) return false;
  r->exact = CollectExactColours(picture, r, progress);
  if (r->exact) return true;

  // Too many colours: a palette made for the picture.
  std::memset(r->palette + kFirstPictureEntry, 0, sizeof(PaletteEntry) * kPictureEntries);
  r->colours = 0;
  FewColours* few = static_cast<FewColours*>(std::calloc(1, sizeof(FewColours)));
  r->search = static_cast<PaletteSearch*>(std::malloc(sizeof(PaletteSearch)));
  r->cache_slots = CacheSlots(picture);
  r->cache_keys = static_cast<uint32_t*>(std::calloc(r->cache_slots, sizeof(uint32_t)));
  r->cache_index = static_cast<uint8_t*>(std::malloc(r->cache_slots));
  bool have = few != nullptr && r->search != nullptr && r->cache_keys != nullptr &&
              r->cache_index != nullptr;
  Moments* moments = nullptr;
  Point* points = nullptr;
  if (have) {
    CountFewColours(picture, r, few, progress);
    uint32_t count = 0;
    if (!few->too_many) {
      // Few colours (screenshots, drawings): merged exactly, then polished.
      points = static_cast<Point*>(std::malloc(sizeof(Point) * kFewColours));
      have = points != nullptr;
      if (have) r->colours = MergeFewColours(*few, points, &count, r->palette);
      have = have && r->colours != 0;
    } else {
      moments = static_cast<Moments*>(std::calloc(1, sizeof(Moments)));
      points = static_cast<Point*>(std::malloc(sizeof(Point) * kCells));
      have = moments != nullptr && points != nullptr;
      if (have) {
        CountMoments(picture, r, moments, progress);
        count = GatherPoints(*moments, points);
        AccumulateMoments(moments);
        r->colours = CutPalette(*moments, r->palette);
      }
    }
    if (have) RefinePalette(points, count, r->palette, r->colours, r->search, progress);
    if (have && progress != nullptr && progress->run_parts != nullptr && progress->parts > 1 &&
        uint64_t{picture.width} * picture.height >= kListedPixels) {
      r->lists = ListCells(*r->search, *progress);
    }
  }
  std::free(moments);
  std::free(points);
  std::free(few);
  if (!have) ReleaseColourReduction(r);
  return have;
}

// What one band of the mapping writes into besides the canvas: a row of
// the picture and the cache of colours already looked up.
struct MapScratch {
  uint32_t* row;
  uint32_t* cache_keys;
  uint8_t* cache_index;
};

// The entry of rgb: a pure function of the palette, the cache only
// remembers it, so that bands with caches of their own agree.
static uint8_t LookUp(const ColourReduction& r, const MapScratch& s, uint32_t rgb) {
  if (r.exact) {
    uint32_t slot = SlotOf(rgb, kExactSlots);
    while (r.exact_keys[slot] != rgb + 1) slot = (slot + 1) & (kExactSlots - 1);
    return r.exact_index[slot];
  }
  const uint32_t slot = SlotOf(rgb, r.cache_slots);
  if (s.cache_keys[slot] == rgb + 1) return s.cache_index[slot];
  const int red = static_cast<int>(rgb >> 16 & 0xFF), green = static_cast<int>(rgb >> 8 & 0xFF),
            blue = static_cast<int>(rgb & 0xFF);
  const int k = r.lists != nullptr ? NearestListed(*r.search, *r.lists, red, green, blue)
                                   : NearestPosition(*r.search, red, green, blue);
  s.cache_keys[slot] = rgb + 1;
  s.cache_index[slot] = r.search->index[k];
  return r.search->index[k];
}

// Picture rows first to end - 1 (0 = top) into dst.
static void MapRows(const TrueColourPicture& picture, const ColourReduction& r,
                    const MapScratch& s, uint8_t* dst, uint32_t canvas_width, uint32_t first,
                    uint32_t end, const ReduceProgress* progress) {
  const size_t stride = RowStride(canvas_width);
  for (uint32_t y = first; y < end; ++y) {
    picture.read_row(picture.source, y, s.row);
    uint8_t* out = dst + (picture.height - 1 - y) * stride;
    uint32_t last = s.row[0];
    uint8_t index = LookUp(r, s, last);
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (s.row[x] != last) {
        last = s.row[x];
        index = LookUp(r, s, last);
      }
      out[x] = index;
    }
    std::memset(out + picture.width, index, stride - picture.width);
    Tick(progress, y);
  }
}

// Pictures smaller than this are mapped on the calling thread alone.
static const uint64_t kPartedPixels = 1u << 18;
// The most bands the rows are split into.
static const uint32_t kMostParts = 64;

// The mapping split into bands of rows, one a part.
struct PartedMap {
  const TrueColourPicture* picture;
  const ColourReduction* reduction;
  uint8_t* dst;
  uint32_t canvas_width;
  uint32_t parts;
  bool done[kMostParts];  // false: the band found no memory and is left to the caller
};

static uint32_t BandStart(const PartedMap& map, uint32_t part) {
  return static_cast<uint32_t>(uint64_t{map.picture->height} * part / map.parts);
}

static void MapPart(void* job, uint32_t part) {
  PartedMap& map = *static_cast<PartedMap*>(job);
  const ColourReduction& r = *map.reduction;
  MapScratch s = {static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * map.picture->width)),
                  nullptr, nullptr};
  if (!r.exact) {
    s.cache_keys = static_cast<uint32_t*>(std::calloc(r.cache_slots, sizeof(uint32_t)));
    s.cache_index = static_cast<uint8_t*>(std::malloc(r.cache_slots));
  }
  map.done[part] = s.row != nullptr && (r.exact || (s.cache_keys != nullptr && s.cache_index != nullptr));
  if (map.done[part]) {
    MapRows(*map.picture, r, s, map.dst, map.canvas_width, BandStart(map, part),
            BandStart(map, part + 1), nullptr);
  }
  std::free(s.row);
  std::free(s.cache_keys);
  std::free(s.cache_index);
}

void MapColourReduction(const TrueColourPicture& picture, ColourReduction* r, uint8_t* dst,
                        uint32_t canvas_width, const ReduceProgress* progress) {
  const MapScratch own = {r->row, r->cache_keys, r->cache_index};
  const uint64_t pixels = uint64_t{picture.width} * picture.height;
  if (progress == nullptr || progress->run_parts == nullptr || progress->parts < 2 ||
      pixels < kPartedPixels) {
    MapRows(picture, *r, own, dst, canvas_width, 0, picture.height, progress);
    return;
  }
  PartedMap map = {&picture, r, dst, canvas_width, 0, {}};
  map.parts = std::min({progress->parts, kMostParts, picture.height});
  progress->run_parts(MapPart, &map, map.parts);
  // A band whose scratch could not be had is mapped here with the plan's own.
  for (uint32_t part = 0; part < map.parts; ++part) {
    if (!map.done[part]) {
      MapRows(picture, *r, own, dst, canvas_width, BandStart(map, part), BandStart(map, part + 1),
              nullptr);
    }
  }
}

void ReleaseColourReduction(ColourReduction* r) {
  std::free(r->row);
  std::free(r->search);
  FreeCellLists(r->lists);
  std::free(r->cache_keys);
  std::free(r->cache_index);
  r->row = nullptr;
  r->search = nullptr;
  r->lists = nullptr;
  r->cache_keys = nullptr;
  r->cache_index = nullptr;
}
