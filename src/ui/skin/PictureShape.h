#pragma once
// Window shapes from picture alpha, with a bounded number of rectangles. A shape goes to the
// window system as one list of rectangles; a picture with a fine alpha pattern (a checkerboard)
// would otherwise ask for millions of them, past what the X server accepts in one request.
#include <QImage>
#include <QRegion>

#include <vector>

namespace vexa {

// Rectangles one picture's shape may hold; a shape that needs more is computed on coarser cells.
inline constexpr int kMaxPictureShapeRects = 2048;
// Rectangles a whole window's shape may hold: 8 bytes each, this many stay under half of the
// largest X request that needs no BIG-REQUESTS extension (256 KiB).
inline constexpr int kMaxWindowShapeRects = 16384;

// The pixels of `image` whose alpha is at least `threshold` (1..255). When that takes more than
// `maxRects` rectangles, the image is divided into square cells of 2, 4, 8 ... pixels, and a cell
// counts whole when any of its pixels does, until the shape fits; so the shape never loses an
// opaque pixel. `cellSide`, when given, receives the cell side used (1 for the exact shape).
QRegion OpaqueRegion(const QImage &image, int threshold, int maxRects = kMaxPictureShapeRects,
                     int *cellSide = nullptr);

// The union of `parts`. Should it need more than `maxRects` rectangles, the union of the parts'
// bounding rectangles is taken instead, and should that too, the bounding rectangle of all.
QRegion BoundedUnion(const std::vector<QRegion> &parts, int maxRects = kMaxWindowShapeRects);

} // namespace vexa
