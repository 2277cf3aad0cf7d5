// Median-cut colour reduction on 8-bit channels with nearest-entry mapping.
#include "imaging/kit/color_quantizer.h"

#include <algorithm>
#include <array>
#include <queue>

namespace imgkit {
namespace {

// One distinct colour of the picture and how many pixels have it.
struct Bin {
  std::array<uint8_t, 3> c;
  uint32_t count;
};

uint32_t Key(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

// Distinct colours with their counts, ordered by key.
std::vector<Bin> Histogram(std::span<const uint8_t> rgb, std::vector<uint32_t>& keys) {
  const size_t n = rgb.size() / 3;
  keys.resize(n);
  for (size_t i = 0; i < n; ++i) keys[i] = Key(&rgb[i * 3]);
  std::vector<uint32_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<Bin> bins;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    const uint32_t k = sorted[i];
    bins.push_back(Bin{{static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)},
                       static_cast<uint32_t>(j - i)});
    i = j;
  }
  return bins;
}

// Running sums of a set of bins: pixel count, per-channel sums and the sum of squares.
struct Moments {
  double count = 0, sum[3] = {0, 0, 0}, squares = 0;
  void Add(const Bin& b) {
    count += b.count;
    for (int k = 0; k < 3; ++k) {
      sum[k] += static_cast<double>(b.count) * b.c[k];
      squares += static_cast<double>(b.count) * b.c[k] * b.c[k];
    }
  }
  // Squared error of the set around its mean.
  double Error() const {
    if (count == 0) return 0;
    return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count;
  }
  Color Mean() const {
    auto channel = [&](int k) { return static_cast<uint8_t>(std::clamp(sum[k] / count + 0.5, 0.0, 255.0)); };
    return Color{channel(0), channel(1), channel(2), 255};
  }
};

struct Box {
  size_t begin, end;  // range of bins
  double error;
  bool operator<(const Box& o) const { return error < o.error; }
};

Moments MomentsOf(const std::vector<Bin>& bins, size_t begin, size_t end) {
  Moments m;
  for (size_t i = begin; i < end; ++i) m.Add(bins[i]);
  return m;
}

// Sorts the box's bins along its widest channel (by variance) and returns the cut that
// leaves the least squared error in its two halves; `begin` when it cannot be cut.
size_t BestCut(std::vector<Bin>& bins, const Box& box) {
  if (box.end - box.begin < 2) return box.begin;
  const Moments all = MomentsOf(bins, box.begin, box.end);
  int axis = 0;
  double widest = -1;
  for (int k = 0; k < 3; ++k) {
    double squares = 0;
    for (size_t i = box.begin; i < box.end; ++i) squares += static_cast<double>(bins[i].count) * bins[i].c[k] * bins[i].c[k];
    const double variance = squares - all.sum[k] * all.sum[k] / all.count;
    if (variance > widest) widest = variance, axis = k;
  }
  std::sort(bins.begin() + static_cast<long>(box.begin), bins.begin() + static_cast<long>(box.end),
            [axis](const Bin& a, const Bin& b) { return a.c[axis] < b.c[axis]; });
  Moments left;
  size_t cut = box.begin;
  double best = -1;
  for (size_t i = box.begin; i + 1 < box.end; ++i) {
    left.Add(bins[i]);
    if (bins[i].c[axis] == bins[i + 1].c[axis]) continue;  // cut only between distinct values
    Moments right;
    right.count = all.count - left.count;
    for (int k = 0; k < 3; ++k) right.sum[k] = all.sum[k] - left.sum[k];
    right.squares = all.squares - left.squares;
    const double error = left.Error() + right.Error();
    if (best < 0 || error < best) best = error, cut = i + 1;
  }
  return cut;
}

// Nearest palette entry by squared RGB distance; the palette is searched outward from the
// entry nearest in red, and the search stops once red alone is farther than the best.
class NearestFinder {
 public:
  explicit NearestFinder(const std::vector<Color>& palette) : palette_(palette), order_(palette.size()) {
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    std::sort(order_.begin(), order_.end(), [&](int a, int b) { return palette_[a].r < palette_[b].r; });
  }
  int Find(const std::array<uint8_t, 3>& c) const {
    const auto start = std::lower_bound(order_.begin(), order_.end(), c[0],
                                        [&](int i, uint8_t r) { return palette_[i].r < r; }) - order_.begin();
    int best = order_.empty() ? 0 : order_[0];
    int bestDistance = 1 << 30;
    // In each direction red only moves away, so a red distance beyond the best ends it.
    auto visit = [&](long at) {
      const Color& p = palette_[order_[at]];
      const int dr = p.r - c[0], dg = p.g - c[1], db = p.b - c[2];
      if (dr * dr >= bestDistance) return false;
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) bestDistance = d, best = order_[at];
      return true;
    };
    for (long up = start; up < static_cast<long>(order_.size()) && visit(up); ++up) {
    }
    for (long down = start - 1; down >= 0 && visit(down); --down) {
    }
    return best;
  }

 private:
  const std::vector<Color>& palette_;
  std::vector<int> order_;
};

}  // namespace

QuantizedColors QuantizeColors(std::span<const uint8_t> rgb, int maxColors) {
  QuantizedColors out;
  maxColors = std::clamp(maxColors, 1, 256);
  std::vector<uint32_t> keys;
  std::vector<Bin> bins = Histogram(rgb, keys);
  if (bins.empty()) return out;

  std::priority_queue<Box> open;
  std::vector<Box> done;
  open.push(Box{0, bins.size(), MomentsOf(bins, 0, bins.size()).Error()});
  while (!open.empty() && open.size() + done.size() < static_cast<size_t>(maxColors)) {
    const Box box = open.top();
    open.pop();
    const size_t cut = BestCut(bins, box);
    if (cut == box.begin) {
      done.push_back(box);
      continue;
    }
    open.push(Box{box.begin, cut, MomentsOf(bins, box.begin, cut).Error()});
    open.push(Box{cut, box.end, MomentsOf(bins, cut, box.end).Error()});
  }
  for (; !open.empty(); open.pop()) done.push_back(open.top());
  std::sort(done.begin(), done.end(), [](const Box& a, const Box& b) { return a.begin < b.begin; });
  for (const Box& b : done) out.palette.push_back(MomentsOf(bins, b.begin, b.end).Mean());

  // Each distinct colour takes its nearest entry (not necessarily its own box's mean).
  const NearestFinder finder(out.palette);
  std::sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return Key(a.c.data()) < Key(b.c.data()); });
  std::vector<uint32_t> binKeys(bins.size());
  std::vector<uint8_t> binIndex(bins.size());
  for (size_t i = 0; i < bins.size(); ++i) {
    binKeys[i] = Key(bins[i].c.data());
    binIndex[i] = static_cast<uint8_t>(finder.Find(bins[i].c));
  }
  out.indices.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    out.indices[i] = binIndex[static_cast<size_t>(std::lower_bound(binKeys.begin(), binKeys.end(), keys[i]) - binKeys.begin())];
  return out;
}

}  // namespace imgkit
