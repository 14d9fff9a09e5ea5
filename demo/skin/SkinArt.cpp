// Paints the default skin's pictures and writes its text form.
//   skin-art TEMPLATE IMAGE_DIR OUTPUT
// Every {@PNG:name@} in the template becomes the picture's data in hex (a short string with the
// graphic class "TPngImage", then the PNG file); quoted texts get their non-ASCII characters
// written as #nnnn, as the text form expects.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

// The four looks of a button; PaintAll turns them into the suffixes normal, hot, down and disabled
// of every button picture's name.
enum class State { Normal, Hot, Down, Disabled };

const QColor kGold(0xD9, 0xB4, 0x6A);
const QColor kLightGold(0xF6, 0xE2, 0xA8);
const QColor kBronze(0x6B, 0x4A, 0x22);
const QColor kEdge(0x4A, 0x36, 0x20);

QImage Canvas(int w, int h) {
  // Premultiplied ARGB filled with transparency, so every pixel a painter leaves alone stays fully
  // transparent in the PNG.
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QColor WithAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

QFont SerifCjk(int pixels) {
  QFont f(QStringLiteral("Noto Serif CJK SC"));
  f.setPixelSize(pixels);
  f.setWeight(QFont::Bold);
  return f;
}

// Text as a path: outlined in a dark stroke and filled with a vertical gold gradient.
void EngravedText(QPainter &p, const QString &text, const QFont &font, QPointF baseline, QColor top,
                  QColor bottom, qreal outline = 3) {
  QPainterPath path;
  // The outline is stroked first and the fill drawn over it, so the fill hides the stroke's inner
  // half and only its outer half, outline / 2 pixels wide, shows.
  path.addText(baseline, font, text);
  p.setPen(QPen(QColor(20, 10, 4, 220), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  const QRectF box = path.boundingRect();
  // The gradient spans the path's own bounding box, so top, the gold stop at 55 % and bottom cover
  // exactly the drawn glyphs.
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0, top);
  fill.setColorAt(0.55, kGold);
  fill.setColorAt(1, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(path);
}

// A soft shadow under a rounded rectangle, built from widening translucent outlines.
void SoftShadow(QPainter &p, const QRectF &r, qreal radius, int spread) {
  p.setPen(Qt::NoPen);
  // Drawn from the widest outline inwards with alpha 10 + 26·t², each ring over the last, so
  // darkness builds toward the rectangle: with spread 6, i = 6 gives alpha 10 and i = 1 (t = 5/6)
  // gives 28. The +2 drops the shadow two pixels.
  for (int i = spread; i > 0; --i) {
    const qreal t = 1.0 - qreal(i) / spread;
    p.setBrush(QColor(0, 0, 0, int(10 + 26 * t * t)));
    p.drawRoundedRect(r.adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
  }
}

void Diamond(QPainter &p, QPointF c, qreal size, const QColor &colour) {
  QPainterPath d;
  d.moveTo(c.x(), c.y() - size);
  d.lineTo(c.x() + size, c.y());
  d.lineTo(c.x(), c.y() + size);
  d.lineTo(c.x() - size, c.y());
  d.closeSubpath();
  p.setPen(QPen(QColor(30, 18, 8), 1));
  p.setBrush(colour);
  p.drawPath(d);
}

void InsetPanel(QPainter &p, const QRectF &r) {
  p.setPen(QPen(kEdge, 1));
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, QColor(6, 5, 4, 215));
  fill.setColorAt(1, QColor(14, 10, 8, 200));
  p.setBrush(fill);
  p.drawRoundedRect(r, 6, 6);
  p.setPen(QPen(QColor(255, 220, 160, 18), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
}

void FadedRule(QPainter &p, qreal x1, qreal x2, qreal y, int alpha) {
  // Transparent at both ends and at alpha only in the middle; callers pass y on a half pixel, such
  // as 72.5, so the one-pixel line covers a single row.
  QLinearGradient g(x1, y, x2, y);
  g.setColorAt(0, WithAlpha(kGold, 0));
  g.setColorAt(0.5, WithAlpha(kGold, alpha));
  g.setColorAt(1, WithAlpha(kGold, 0));
  p.setPen(QPen(QBrush(g), 1));
  p.drawLine(QPointF(x1, y), QPointF(x2, y));
}

QImage Background() {
  QImage image = Canvas(867, 461);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The canvas fits the shadow exactly: with spread 6 the widest ring runs from x = 6 − 6 = 0 to
  // 861 + 6 = 867 and from y = 4 − 6 + 2 = 0 to 453 + 6 + 2 = 461.
  const QRectF panel(6, 4, 855, 449);
  const qreal radius = 14;
  SoftShadow(p, panel, radius, 6);

  QPainterPath shape;
  shape.addRoundedRect(panel, radius, radius);
  QLinearGradient base(panel.topLeft(), panel.bottomLeft());
  base.setColorAt(0, QColor(0x24, 0x1A, 0x14));
  base.setColorAt(0.35, QColor(0x16, 0x11, 0x0E));
  base.setColorAt(1, QColor(0x0A, 0x08, 0x07));
  p.fillPath(shape, base);

  p.save();
  // The glows, texture and header band are clipped to the rounded panel; restore lifts the clip
  // before the rules, frames and rim are drawn.
  p.setClipPath(shape);
  // Ember glows: crimson behind the title, a warm one under the start button.
  QRadialGradient ember(QPointF(170, 10), 430);
  ember.setColorAt(0, QColor(150, 30, 18, 120));
  ember.setColorAt(1, QColor(150, 30, 18, 0));
  p.fillRect(panel, ember);
  QRadialGradient warm(QPointF(720, 440), 300);
  warm.setColorAt(0, QColor(200, 120, 40, 60));
  warm.setColorAt(1, QColor(200, 120, 40, 0));
  p.fillRect(panel, warm);
  // A faint woven texture.
  p.setPen(QPen(QColor(255, 230, 190, 7), 1));
  // Each line rises 461 pixels over 461, a 45° diagonal across the full height; starting at x =
  // −461 lets lines that begin left of the canvas still cross its lower left part.
  for (int x = -461; x < 867; x += 7)
    p.drawLine(QPointF(x, 461), QPointF(x + 461, 0));
  // Header band.
  QLinearGradient header(0, 4, 0, 72);
  header.setColorAt(0, QColor(0, 0, 0, 40));
  header.setColorAt(1, QColor(0, 0, 0, 110));
  p.fillRect(QRectF(panel.left(), panel.top(), panel.width(), 68), header);
  p.restore();

  FadedRule(p, 20, 847, 72.5, 200);
  FadedRule(p, 120, 747, 74.5, 60);

  // Title.
  QFont latin(QStringLiteral("DejaVu Serif"));
  latin.setPixelSize(30);
  latin.setWeight(QFont::Bold);
  latin.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  EngravedText(p, QStringLiteral("VEXA"), latin, QPointF(34, 50), kLightGold, kBronze, 3.5);
  EngravedText(p, QStringLiteral("远航·晨港"), SerifCjk(24), QPointF(150, 49), kLightGold, kBronze,
               3);
  Diamond(p, QPointF(140, 39), 3.5, kGold);

  // Frames for the news, the server list and the status line.
  InsetPanel(p, QRectF(24.5, 84.5, 552, 256));
  InsetPanel(p, QRectF(592.5, 84.5, 249, 256));
  InsetPanel(p, QRectF(24.5, 402.5, 552, 38));
  FadedRule(p, 600, 834, 116.5, 150);

  // Gold border with corner ornaments.
  QLinearGradient rim(panel.topLeft(), panel.bottomLeft());
  rim.setColorAt(0, kLightGold);
  rim.setColorAt(0.5, kGold);
  rim.setColorAt(1, kBronze);
  p.setPen(QPen(QBrush(rim), 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(panel.adjusted(0.8, 0.8, -0.8, -0.8), radius - 1, radius - 1);
  p.setPen(QPen(QColor(0, 0, 0, 160), 1));
  p.drawRoundedRect(panel.adjusted(2.5, 2.5, -2.5, -2.5), radius - 3, radius - 3);
  // Four diamonds sit 16 pixels in from the corners on the top and bottom edges, and a larger one
  // marks the top centre.
  for (QPointF c :
       {QPointF(panel.left() + 16, panel.top() + 1), QPointF(panel.right() - 16, panel.top() + 1),
        QPointF(panel.left() + 16, panel.bottom() - 1),
        QPointF(panel.right() - 16, panel.bottom() - 1)})
    Diamond(p, c, 4, kLightGold);
  Diamond(p, QPointF(panel.center().x(), panel.top() + 1), 5, kLightGold);
  return image;
}

// The frame every plate button shares; the caption comes from the skin.
QImage Plate(int w, int h, State state) {
  QImage image = Canvas(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so the one-pixel border falls on whole pixels; the switch sets the
  // gradient and, except for Normal, the border colour.
  const QRectF r(0.5, 0.5, w - 1, h - 1);
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  QColor border = QColor(0x9C, 0x7A, 0x45);
  switch (state) {
  case State::Normal:
    fill.setColorAt(0, QColor(0x3C, 0x2B, 0x1B));
    fill.setColorAt(1, QColor(0x1C, 0x14, 0x0D));
    break;
  case State::Hot:
    fill.setColorAt(0, QColor(0x5E, 0x42, 0x24));
    fill.setColorAt(1, QColor(0x2C, 0x1E, 0x11));
    border = QColor(0xEC, 0xCB, 0x84);
    break;
  case State::Down:
    fill.setColorAt(0, QColor(0x16, 0x10, 0x0A));
    fill.setColorAt(1, QColor(0x34, 0x25, 0x16));
    border = QColor(0xC8, 0xA0, 0x5C);
    break;
  case State::Disabled:
    fill.setColorAt(0, QColor(0x2C, 0x2A, 0x28));
    fill.setColorAt(1, QColor(0x1A, 0x19, 0x18));
    border = QColor(0x55, 0x50, 0x4A);
    break;
  }
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, 4, 4);
  if (state != State::Down) {
    // Down leaves out the top highlight so the plate looks pressed; Hot draws it at alpha 60,
    // Normal and Disabled at 30.
    p.setPen(QPen(QColor(255, 235, 190, state == State::Hot ? 60 : 30), 1));
    p.drawLine(QPointF(4, 1.5), QPointF(w - 4, 1.5));
  }
  return image;
}

QImage Greyed(const QImage &source) {
  // Converted to straight ARGB so qGray and qAlpha see unscaled values; grey is three quarters of
  // the luminance and alpha three quarters of the old, so opaque 255 becomes 191.
  QImage grey = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < grey.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(grey.scanLine(y));
    for (int x = 0; x < grey.width(); ++x) {
      const int g = qGray(line[x]) * 3 / 4;
      line[x] = qRgba(g, g, g, qAlpha(line[x]) * 3 / 4);
    }
  }
  return grey;
}

QImage StartButton(State state) {
  if (state == State::Disabled)
    return Greyed(StartButton(State::Normal));
  const int w = 250, h = 56;
  QImage image = Canvas(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(1.5, 1.5, w - 3, h - 3);
  if (state == State::Hot) {
    // Three rings round the Hot button: i = 3 lies two pixels outside r at alpha 30, i = 1 on r
    // itself at alpha 90, so the glow fades outward.
    for (int i = 3; i > 0; --i) {
      p.setPen(QPen(QColor(255, 190, 90, 30 * (4 - i)), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(-i + 1, -i + 1, i - 1, i - 1), 8 + i, 8 + i);
    }
  }
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  // Hot lifts the top and middle stops, Down lowers them: Hot's top stop is (200 + 12, 50 + 25,
  // 34) = (212, 75, 34), Down's (190, 30, 34); the bottom stop never changes.
  const int lift = state == State::Hot ? 25 : state == State::Down ? -20 : 0;
  fill.setColorAt(0, QColor(0xC8 + lift / 2, 0x32 + lift, 0x22));
  fill.setColorAt(0.5, QColor(0x96 + lift, 0x1C, 0x12));
  fill.setColorAt(1, QColor(0x58, 0x0E, 0x08));
  p.setPen(QPen(state == State::Hot ? kLightGold : kGold, 2));
  p.setBrush(fill);
  p.drawRoundedRect(r, 8, 8);
  // Glass highlight over the upper half.
  QPainterPath gloss;
  // The gloss covers r less three pixels at each side and its lower half, fading out at the
  // vertical centre.
  gloss.addRoundedRect(r.adjusted(3, 3, -3, -r.height() / 2), 6, 6);
  QLinearGradient shine(r.topLeft(), QPointF(r.left(), r.center().y()));
  shine.setColorAt(0, QColor(255, 240, 210, state == State::Down ? 25 : 70));
  shine.setColorAt(1, QColor(255, 240, 210, 0));
  p.fillPath(gloss, shine);
  Diamond(p, QPointF(26, h / 2.0), 4, kLightGold);
  Diamond(p, QPointF(w - 26, h / 2.0), 4, kLightGold);
  const QFont font = SerifCjk(26);
  const QString caption = QStringLiteral("开始游戏");
  const qreal textWidth = QFontMetricsF(font).horizontalAdvance(caption);
  // The caption is centred from its measured advance on baseline 37; Down shifts it one pixel
  // right and down.
  const qreal shift = state == State::Down ? 1 : 0;
  EngravedText(p, caption, font, QPointF((w - textWidth) / 2 + shift, 37 + shift), kLightGold,
               QColor(0xB0, 0x80, 0x38), 3.5);
  return image;
}

using Glyph = std::function<void(QPainter &, const QRectF &)>;

QImage IconButton(int w, int h, State state, const Glyph &glyph, bool danger = false) {
  QImage image = Canvas(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0.5, 0.5, w - 1, h - 1);
  // Buttons take clicks where their picture is not transparent: a barely visible plate makes
  // the whole icon clickable, not only its strokes.
  QColor back(255, 220, 150, 1);
  // Hot and Down replace the near-invisible plate: the close button's danger red at alpha 220 or
  // 255, every other icon a translucent gold at 45 or 70.
  if (state == State::Hot || state == State::Down)
    back = danger ? QColor(0xB0, 0x22, 0x18, state == State::Down ? 255 : 220)
                  : QColor(255, 220, 150, state == State::Down ? 70 : 45);
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawRoundedRect(r, 4, 4);
  const QColor ink = state == State::Disabled ? QColor(0x6A, 0x62, 0x58)
                     : state == State::Normal ? QColor(0xCF, 0xAE, 0x6E)
                                              : kLightGold;
  // The pen is set before the glyph is called, so glyphs only draw shapes round the rectangle's
  // centre in the state's ink.
  p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  glyph(p, r);
  return image;
}

void GearGlyph(QPainter &p, const QRectF &r) {
  const QPointF c = r.center();
  const auto at = [&c](qreal angle, qreal radius) {
    return QPointF(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
  };
  // Eight flat-topped teeth around a ring, and the axle hole.
  QPainterPath gear;
  const int teeth = 8;
  for (int i = 0; i < teeth; ++i) {
    const qreal mid = 2 * M_PI * i / teeth;
    // Each tooth has base corners at radius 6, ±0.36 rad from its middle, and a flat top at 8.6,
    // ±0.18 rad. Teeth are 2π/8 ≈ 0.785 rad apart, so the segment from one tooth's last base
    // corner to the next one's first (about 0.065 rad) forms the ring.
    const QPointF points[] = {at(mid - 0.36, 6.0), at(mid - 0.18, 8.6), at(mid + 0.18, 8.6),
                              at(mid + 0.36, 6.0)};
    for (const QPointF &point : points)
      gear.elementCount() == 0 ? gear.moveTo(point) : gear.lineTo(point);
  }
  gear.closeSubpath();
  p.drawPath(gear);
  p.drawEllipse(c, 2.8, 2.8);
}

void MinimizeGlyph(QPainter &p, const QRectF &r) {
  const QPointF c = r.center();
  p.drawLine(QPointF(c.x() - 6, c.y() + 4), QPointF(c.x() + 6, c.y() + 4));
}

void CloseGlyph(QPainter &p, const QRectF &r) {
  const QPointF c = r.center();
  p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
  p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
}

void MonitorGlyph(QPainter &p, const QRectF &r) {
  const QPointF c = r.center();
  p.drawRoundedRect(QRectF(c.x() - 7, c.y() - 6, 14, 9.5), 1.5, 1.5);
  p.drawLine(QPointF(c.x(), c.y() + 3.5), QPointF(c.x(), c.y() + 6));
  p.drawLine(QPointF(c.x() - 4, c.y() + 6.5), QPointF(c.x() + 4, c.y() + 6.5));
}

QImage LinkButton(int w, int h, State state) {
  QImage image = Canvas(w, h);
  // Only Hot and Down get a picture: a glow rising from the bottom centre (alpha 60, or 90 when
  // pressed) and an underline 8 pixels in from each side, fading at both ends.
  if (state == State::Normal || state == State::Disabled)
    return image;
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient glow(QPointF(w / 2.0, h), w / 2.0);
  glow.setColorAt(0, QColor(255, 200, 110, state == State::Down ? 90 : 60));
  glow.setColorAt(1, QColor(255, 200, 110, 0));
  p.fillRect(image.rect(), glow);
  QLinearGradient line(0, 0, w, 0);
  line.setColorAt(0, WithAlpha(kLightGold, 0));
  line.setColorAt(0.5, kLightGold);
  line.setColorAt(1, WithAlpha(kLightGold, 0));
  p.setPen(QPen(QBrush(line), 1.2));
  p.drawLine(QPointF(8, h - 1.5), QPointF(w - 8, h - 1.5));
  return image;
}

QImage ComboChevron() {
  // 17 × 20 pixels: a dark separator at x = 0.5 and a gold V whose point is at (9, 12).
  QImage image = Canvas(17, 20);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x5A, 0x46, 0x30), 1));
  p.drawLine(QPointF(0.5, 2), QPointF(0.5, 18));
  p.setPen(QPen(kGold, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath chevron;
  chevron.moveTo(5, 8);
  chevron.lineTo(9, 12);
  chevron.lineTo(13, 8);
  p.drawPath(chevron);
  return image;
}

QByteArray PngBytes(const QImage &image) {
  // Encodes through an in-memory QBuffer; the same bytes are written to IMAGE_DIR and embedded in
  // the output.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

std::map<QString, QImage> PaintAll() {
  // Keyed by picture name: the background and the chevron once, and eight button families in four
  // states each, so 34 pictures such as plate80_hot; the template's placeholders use these names.
  std::map<QString, QImage> images;
  images[QStringLiteral("background")] = Background();
  const std::pair<const char *, State> states[] = {{"normal", State::Normal},
                                                   {"hot", State::Hot},
                                                   {"down", State::Down},
                                                   {"disabled", State::Disabled}};
  for (const auto &[name, state] : states) {
    const QString s = QString::fromLatin1(name);
    images[QStringLiteral("plate80_") + s] = Plate(80, 28, state);
    images[QStringLiteral("plate90_") + s] = Plate(90, 28, state);
    images[QStringLiteral("start_") + s] = StartButton(state);
    images[QStringLiteral("link_") + s] = LinkButton(84, 24, state);
    images[QStringLiteral("gear_") + s] = IconButton(26, 26, state, GearGlyph);
    images[QStringLiteral("minimize_") + s] = IconButton(26, 26, state, MinimizeGlyph);
    images[QStringLiteral("close_") + s] = IconButton(26, 26, state, CloseGlyph, true);
    images[QStringLiteral("monitor_") + s] = IconButton(24, 22, state, MonitorGlyph);
  }
  images[QStringLiteral("chevron")] = ComboChevron();
  return images;
}

// Picture data as the text form writes it: hex lines of 64 digits.
QString PictureDataBlock(const QByteArray &png, const QString &indent) {
  // One byte holding the class name's length (9 for TPngImage), then the name, then the PNG. The
  // upper-case hex is cut into lines of 64 digits, 32 bytes each; the opening brace stays on the
  // placeholder's line.
  const QByteArray graphicClass = "TPngImage";
  QByteArray data;
  data.append(char(graphicClass.size()));
  data.append(graphicClass);
  data.append(png);
  const QByteArray hex = data.toHex().toUpper();
  QString block = QStringLiteral("{");
  for (qsizetype at = 0; at < hex.size(); at += 64)
    block += u'\n' + indent + QString::fromLatin1(hex.mid(at, 64));
  return block + u'}';
}

// Quoted texts keep ASCII between quotes; every other character becomes #nnnn.
QString EscapeQuotedTexts(const QString &line) {
  QString out;
  bool quoted = false;
  qsizetype openedAt = -1; // where the current quoted segment's opening quote is in `out`
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    // A doubled apostrophe inside quotes is copied whole and does not end the text.
    if (c == u'\'' && quoted && i + 1 < line.size() && line[i + 1] == u'\'') {
      out += QStringLiteral("''"); // an apostrophe inside the text
      ++i;
      continue;
    }
    if (c == u'\'') {
      quoted = !quoted;
      out += c;
      openedAt = out.size() - 1;
      continue;
    }
    if (!quoted || c.unicode() < 128) {
      out += c;
      continue;
    }
    // Leave the quotes (or drop a segment that would stay empty), write the codes, and quote
    // again if the text goes on.
    if (openedAt == out.size() - 1)
      out.chop(1);
    else
      out += u'\'';
    // Codes are UTF-16 units, so a character beyond U+FFFF becomes two #codes. Example: 'Start 开始'
    // gives 'Start '#24320#22987, and '开始' alone gives #24320#22987, its opening quote dropped.
    out += QStringLiteral("#%1").arg(c.unicode());
    while (i + 1 < line.size() && line[i + 1].unicode() >= 128)
      out += QStringLiteral("#%1").arg(line[++i].unicode());
    // A run ending at the closing quote consumes it, as the text has already left quotes;
    // otherwise a new quote opens and is recorded, so the ASCII that follows stays quoted.
    if (i + 1 < line.size() && line[i + 1] == u'\'') {
      ++i;
      quoted = false;
    } else {
      out += u'\'';
      openedAt = out.size() - 1;
    }
  }
  return out;
}

int Fail(const QString &message) {
  std::fprintf(stderr, "skin-art: %s\n", qPrintable(message));
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  // QGuiApplication comes first because painting text with QFont needs a GUI application.
  QGuiApplication app(argc, argv);
  if (argc != 4)
    return Fail(QStringLiteral("usage: skin-art TEMPLATE IMAGE_DIR OUTPUT"));
  QFile templateFile(QString::fromLocal8Bit(argv[1]));
  if (!templateFile.open(QIODevice::ReadOnly))
    return Fail(QStringLiteral("cannot read %1").arg(templateFile.fileName()));
  const QString templateText = QString::fromUtf8(templateFile.readAll());
  const QDir imageDir(QString::fromLocal8Bit(argv[2]));
  if (!QDir().mkpath(imageDir.path()))
    return Fail(QStringLiteral("cannot create %1").arg(imageDir.path()));

  const std::map<QString, QImage> images = PaintAll();
  std::map<QString, QByteArray> pngs;
  // Each picture is encoded once; the bytes are both saved as NAME.png and kept for substitution
  // into the text form.
  for (const auto &[name, image] : images) {
    pngs[name] = PngBytes(image);
    QFile out(imageDir.filePath(name + QStringLiteral(".png")));
    if (!out.open(QIODevice::WriteOnly) || out.write(pngs[name]) != pngs[name].size())
      return Fail(QStringLiteral("cannot write %1").arg(out.fileName()));
  }

  // match stops at the first hit, so only the first placeholder on a line is replaced.
  static const QRegularExpression placeholder(QStringLiteral("\\{@PNG:([A-Za-z0-9_]+)@\\}"));
  QString output;
  const QStringList lines = templateText.split(u'\n');
  for (qsizetype n = 0; n < lines.size(); ++n) {
    QString line = EscapeQuotedTexts(lines[n]);
    const QRegularExpressionMatch match = placeholder.match(line);
    if (match.hasMatch()) {
      const auto png = pngs.find(match.captured(1));
      if (png == pngs.end())
        return Fail(
            QStringLiteral("line %1: no picture named %2").arg(n + 1).arg(match.captured(1)));
      // Leading spaces, counted by stripping them from a copy; hex lines get two more, so a
      // placeholder on a line indented by 6 gets its data at 8.
      const qsizetype leading =
          line.size() - QString(line).remove(QRegularExpression(QStringLiteral("^ +"))).size();
      const QString indent(leading + 2, u' ');
      line.replace(match.capturedStart(), match.capturedLength(),
                   PictureDataBlock(png->second, indent));
    }
    output += line;
    // A newline goes back only between lines, so split and rejoin keep whether the template ended
    // with one.
    if (n + 1 < lines.size())
      output += u'\n';
  }
  QFile out(QString::fromLocal8Bit(argv[3]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(output.toUtf8()) < 0)
    return Fail(QStringLiteral("cannot write %1").arg(out.fileName()));
  return 0;
}
