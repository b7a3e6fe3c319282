#include "app/volume_arc.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace lirato::desktop {
namespace {

// The scale starts at the lower left (0.75 of a half turn past the positive x axis, clockwise on
// screen) and runs over the top to the lower right.
constexpr double kStart = 0.75 * std::numbers::pi;
constexpr double kSweep = 1.5 * std::numbers::pi;
constexpr double kToDegrees = 180.0 / std::numbers::pi;
constexpr double kGlowSigma = 4.0;

// One pass of a running-sum box blur over the alpha channel of `image` (premultiplied ARGB), along
// rows or columns. Three passes approximate a Gaussian of the given sigma closely enough for a glow.
void boxBlur(QImage& image, int radius, bool horizontal) {
  const int w = image.width();
  const int h = image.height();
  const int lines = horizontal ? h : w;
  const int length = horizontal ? w : h;
  std::vector<QRgb> line(static_cast<size_t>(length));
  for (int l = 0; l < lines; ++l) {
    auto pixel = [&](int i) -> QRgb& {
      const int x = horizontal ? i : l;
      const int y = horizontal ? l : i;
      return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
    };
    for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = pixel(i);
    int sum[4] = {0, 0, 0, 0};
    auto add = [&](int i, int sign) {
      if (i < 0 || i >= length) return;
      const QRgb c = line[static_cast<size_t>(i)];
      sum[0] += sign * qAlpha(c);
      sum[1] += sign * qRed(c);
      sum[2] += sign * qGreen(c);
      sum[3] += sign * qBlue(c);
    };
    for (int i = -radius; i <= radius; ++i) add(i, 1);
    const int span = 2 * radius + 1;
    for (int i = 0; i < length; ++i) {
      pixel(i) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
      add(i - radius, -1);
      add(i + radius + 1, 1);
    }
  }
}

void blur(QImage& image, double sigma) {
  // Box width for three passes that match a Gaussian of this sigma.
  const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(image, radius, true);
    boxBlur(image, radius, false);
  }
}

template <class T>
void assign(VolumeArc* item, T& field, const T& value) {
  if (field == value) return;
  field = value;
  emit item->changed();
  item->update();
}

}  // namespace

VolumeArc::VolumeArc(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void VolumeArc::setValue(double value) {
  assign(this, value_, std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 100.0));
}
void VolumeArc::setAccent(const QColor& c) { assign(this, accent_, c); }
void VolumeArc::setTrackColor(const QColor& c) { assign(this, trackColor_, c); }
void VolumeArc::setTickColor(const QColor& c) { assign(this, tickColor_, c); }

void VolumeArc::paint(QPainter* painter) {
  const double w = width();
  const double h = height();
  if (w <= 0 || h <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  const QPointF c(w / 2, h / 2);
  const double r = std::min(w, h) / 2;

  QColor tick = tickColor_;
  tick.setAlphaF(0.5f);
  painter->setPen(QPen(tick, 1));
  for (int i = 0; i <= 50; ++i) {
    const double theta = kStart + (i / 50.0) * kSweep;
    const double inner = r - (i % 5 == 0 ? 11 : 6);
    const QPointF dir(std::cos(theta), std::sin(theta));
    painter->drawLine(c + dir * (r - 1), c + dir * inner);
  }

  // QPainter counts arc angles counter-clockwise in sixteenths of a degree, screen angles here
  // run clockwise: negate both.
  const QRectF arcBox = QRectF(0, 0, w, h).adjusted(17, 17, -17, -17);
  const auto arc = [&](double sweep) {
    QPainterPath path;
    path.arcMoveTo(arcBox, -kStart * kToDegrees);
    path.arcTo(arcBox, -kStart * kToDegrees, -sweep * kToDegrees);
    return path;
  };
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(trackColor_, 3, Qt::SolidLine, Qt::RoundCap));
  painter->drawPath(arc(kSweep));

  if (value_ <= 0) return;
  const QPainterPath valueArc = arc(value_ * kSweep / 100.0);

  // The glow: drawn into its own image, blurred, then laid under the value arc.
  const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  QImage glow(QSize(static_cast<int>(std::ceil(w * dpr)), static_cast<int>(std::ceil(h * dpr))),
              QImage::Format_ARGB32_Premultiplied);
  glow.setDevicePixelRatio(dpr);
  glow.fill(Qt::transparent);
  {
    QPainter g(&glow);
    g.setRenderHint(QPainter::Antialiasing);
    QColor glowColor = accent_;
    glowColor.setAlphaF(0.32f);
    g.setPen(QPen(glowColor, 7, Qt::SolidLine, Qt::FlatCap));
    g.drawPath(valueArc);
  }
  blur(glow, kGlowSigma * dpr);
  painter->drawImage(QRectF(0, 0, w, h), glow);

  painter->setPen(QPen(accent_, 3, Qt::SolidLine, Qt::RoundCap));
  painter->drawPath(valueArc);
}

}  // namespace lirato::desktop
