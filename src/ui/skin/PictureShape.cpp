#include "ui/skin/PictureShape.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace vexa {
namespace {

// One byte per cell of `cellSide` x `cellSide` pixels: 1 when the cell holds a shape pixel.
struct CoverGrid {
  int columns = 0;
  int rows = 0;
  int cellSide = 1;
  std::vector<std::uint8_t> cells;

  std::uint8_t *row(int y) { return cells.data() + std::size_t(y) * std::size_t(columns); }
  const std::uint8_t *row(int y) const {
    return cells.data() + std::size_t(y) * std::size_t(columns);
  }
};

// Images in other formats are converted a strip at a time, never copied whole.
constexpr int kStripRows = 64;

CoverGrid PixelGrid(const QImage &image, int threshold) {
  CoverGrid grid{image.width(), image.height(), 1, {}};
  grid.cells.resize(std::size_t(grid.columns) * std::size_t(grid.rows));
  const bool direct = image.format() == QImage::Format_ARGB32 ||
                      image.format() == QImage::Format_ARGB32_Premultiplied;
  for (int top = 0; top < grid.rows; top += kStripRows) {
    const int count = std::min(kStripRows, grid.rows - top);
    const QImage strip =
        direct ? image
               : image.copy(0, top, grid.columns, count).convertToFormat(QImage::Format_ARGB32);
    const int first = direct ? top : 0;
    for (int y = 0; y < count; ++y) {
      const auto *line = reinterpret_cast<const QRgb *>(strip.constScanLine(first + y));
      std::uint8_t *cells = grid.row(top + y);
      for (int x = 0; x < grid.columns; ++x)
        cells[x] = qAlpha(line[x]) >= threshold ? 1 : 0;
    }
  }
  return grid;
}

// Cells twice as wide and tall; a cell is set when any of the four it covers is.
CoverGrid Coarser(const CoverGrid &fine) {
  CoverGrid coarse{(fine.columns + 1) / 2, (fine.rows + 1) / 2, fine.cellSide * 2, {}};
  coarse.cells.assign(std::size_t(coarse.columns) * std::size_t(coarse.rows), 0);
  for (int y = 0; y < fine.rows; ++y) {
    const std::uint8_t *in = fine.row(y);
    std::uint8_t *out = coarse.row(y / 2);
    for (int x = 0; x < fine.columns; ++x)
      out[x / 2] |= in[x];
  }
  return coarse;
}

// Runs of set cells in one row, as [first, last) column pairs.
using Runs = std::vector<std::pair<int, int>>;

void RunsOf(const CoverGrid &grid, int y, Runs &runs) {
  runs.clear();
  const std::uint8_t *cells = grid.row(y);
  int x = 0;
  while (x < grid.columns) {
    while (x < grid.columns && !cells[x])
      ++x;
    const int start = x;
    while (x < grid.columns && cells[x])
      ++x;
    if (x > start)
      runs.emplace_back(start, x);
  }
}

// The set cells as rectangles in pixels, in the banded order a region keeps them (rows with
// the same runs form one band); nothing when they take more than `maxRects`.
std::optional<std::vector<QRect>> BandedRects(const CoverGrid &grid, QSize pixels, int maxRects) {
  std::vector<QRect> rects;
  Runs band, runs;
  int bandTop = 0;
  const auto flush = [&](int bandEnd) {
    const int top = bandTop * grid.cellSide;
    const int bottom = std::min(bandEnd * grid.cellSide, pixels.height());
    for (const auto &[first, last] : band) {
      const int left = first * grid.cellSide;
      const int right = std::min(last * grid.cellSide, pixels.width());
      rects.emplace_back(left, top, right - left, bottom - top);
    }
    return rects.size() <= std::size_t(maxRects);
  };
  for (int y = 0; y < grid.rows; ++y) {
    RunsOf(grid, y, runs);
    if (y > 0 && runs == band)
      continue;
    if (y > 0 && !flush(y))
      return std::nullopt;
    band.swap(runs);
    bandTop = y;
  }
  if (grid.rows > 0 && !flush(grid.rows))
    return std::nullopt;
  return rects;
}

QRegion BoundingRectsUnion(const std::vector<QRegion> &parts, int maxRects) {
  QRegion boxes;
  QRect all;
  for (const QRegion &part : parts) {
    all |= part.boundingRect();
    if (boxes.rectCount() <= maxRects)
      boxes += part.boundingRect();
  }
  return boxes.rectCount() <= maxRects ? boxes : QRegion(all);
}

} // namespace

QRegion OpaqueRegion(const QImage &image, int threshold, int maxRects, int *cellSide) {
  if (cellSide)
    *cellSide = 1;
  if (image.isNull())
    return {};
  if (!image.hasAlphaChannel())
    return QRegion(image.rect());
  CoverGrid grid = PixelGrid(image, std::clamp(threshold, 1, 255));
  // A grid of one cell takes one rectangle at most, so this ends.
  for (;;) {
    if (const auto rects = BandedRects(grid, image.size(), std::max(1, maxRects))) {
      if (cellSide)
        *cellSide = grid.cellSide;
      QRegion region;
      region.setRects(rects->data(), static_cast<int>(rects->size()));
      return region;
    }
    grid = Coarser(grid);
  }
}

QRegion BoundedUnion(const std::vector<QRegion> &parts, int maxRects) {
  QRegion all;
  for (const QRegion &part : parts) {
    all += part;
    if (all.rectCount() > maxRects)
      return BoundingRectsUnion(parts, maxRects);
  }
  return all;
}

} // namespace vexa
