/*
 * Custom painted Qt Quick items for the kit: a card rim, a two-bracket mark, a conic-gradient disc
 * and a linear-gradient box. Each setter goes through assign, which ignores a value equal to the
 * current one; otherwise it stores the value, emits changed and schedules a repaint. Each paint
 * returns early on a zero or negative size. The gradient items build their brushes at paint time
 * from colours held as a QVariantList.
 */
#include "app/painters.hpp"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace lirato::desktop {
namespace {

// Works on a copy, so the caller's colour keeps its alpha.
QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The item is passed separately because the lambda only emits the signal; update() schedules a
// repaint. Equality is T's ==, which for QVariantList compares element by element.
template <class T>
void assign(QQuickPaintedItem* item, T& field, const T& value, auto emitChanged) {
  if (field == value) return;
  field = value;
  emitChanged();
  item->update();
}

}  // namespace

LiquidRim::LiquidRim(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void LiquidRim::setDark(bool dark) {
  assign(this, dark_, dark, [this] { emit changed(); });
}
void LiquidRim::setInfo(const QColor& info) {
  assign(this, info_, info, [this] { emit changed(); });
}

void LiquidRim::paint(QPainter* painter) {
  const double w = width();
  const double h = height();
  // Reset before the size check, so an item that shrank to nothing reports false.
  paintedSomething_ = false;
  if (w <= 0 || h <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setBrush(Qt::NoBrush);

  // Diagonal gradient from the top-left to the bottom-right corner; in dark mode the white stops
  // are much fainter (0.48 and 0.12 instead of 0.98 and 0.65).
  QLinearGradient outer(0, 0, w, h);
  outer.setColorAt(0, withAlpha(Qt::white, dark_ ? 0.48 : 0.98));
  outer.setColorAt(0.35, withAlpha(info_, 0.18));
  outer.setColorAt(0.7, withAlpha(Qt::white, dark_ ? 0.12 : 0.65));
  outer.setColorAt(1, withAlpha(info_, 0.3));
  painter->setPen(QPen(QBrush(outer), 1.5));
  // Inset by half the 1.5 pen width so the whole stroke stays inside the item.
  painter->drawRoundedRect(QRectF(0, 0, w, h).adjusted(0.75, 0.75, -0.75, -0.75), 21, 21);

  // The highlight fades out within the top quarter of the whole box.
  QLinearGradient inner(w / 2, 0, w / 2, h);
  // Vertical gradient over the full height; the stop at 0.23 makes the highlight transparent by
  // about a quarter of the way down.
  inner.setColorAt(0, withAlpha(Qt::white, dark_ ? 0.2 : 0.75));
  inner.setColorAt(0.23, Qt::transparent);
  painter->setPen(QPen(QBrush(inner), 0.7));
  // A larger inset with a smaller radius (19 against 21) keeps the inner ring parallel to the
  // outer one.
  painter->drawRoundedRect(QRectF(0, 0, w, h).adjusted(2.5, 2.5, -2.5, -2.5), 19, 19);
  paintedSomething_ = true;
}

MorvantaPainter::MorvantaPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void MorvantaPainter::setBody(const QColor& c) {
  assign(this, body_, c, [this] { emit changed(); });
}
void MorvantaPainter::setAccent(const QColor& c) {
  assign(this, accent_, c, [this] { emit changed(); });
}

void MorvantaPainter::paint(QPainter* painter) {
  if (width() <= 0 || height() <= 0) return;
  // save and restore keep the scale and brush from leaking into later painting with this painter.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Stretched to the box on purpose: the mark follows the box's proportion.
  painter->scale(width() / 1040.0, height() / 1100.0);
  painter->setPen(Qt::NoPen);

  // A: an open bracket facing right, full height, bevelled corners.
  QPolygonF a;
  // Twelve points in the 1040 × 1100 design space, listed around the outline.
  a << QPointF(250, 0) << QPointF(620, 0) << QPointF(520, 170) << QPointF(300, 170) << QPointF(230, 240)
    << QPointF(230, 860) << QPointF(300, 930) << QPointF(520, 930) << QPointF(620, 1100) << QPointF(250, 1100)
    << QPointF(40, 890) << QPointF(40, 210);
  painter->setBrush(body_);
  painter->drawPolygon(a);

  // B: a shorter closing bracket nested against A's inner edge, on the right side.
  QPolygonF b;
  // Drawn second, in the accent colour.
  b << QPointF(470, 240) << QPointF(780, 240) << QPointF(1000, 430) << QPointF(1000, 670) << QPointF(780, 860)
    << QPointF(470, 860) << QPointF(560, 710) << QPointF(720, 710) << QPointF(800, 640) << QPointF(800, 460)
    << QPointF(720, 390) << QPointF(560, 390);
  painter->setBrush(accent_);
  painter->drawPolygon(b);
  painter->restore();
}

SweepDisc::SweepDisc(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SweepDisc::setColors(const QVariantList& colors) {
  assign(this, colors_, colors, [this] { emit changed(); });
}
void SweepDisc::setBorderColor(const QColor& c) {
  assign(this, borderColor_, c, [this] { emit changed(); });
}
void SweepDisc::setBorderWidth(double w) {
  assign(this, borderWidth_, w, [this] { emit changed(); });
}

void SweepDisc::paint(QPainter* painter) {
  const double w = width();
  const double h = height();
  if (w <= 0 || h <= 0 || colors_.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  // Angle 0 at three o'clock, turning clockwise as on screen; QConicalGradient turns
  // counter-clockwise, so the stops are laid out from the far end.
  QConicalGradient sweep(w / 2, h / 2, 0);
  const auto n = colors_.size();
  for (qsizetype i = 0; i < n; ++i) {
    // n colours sit at i/(n-1), reversed; three colours get the stops 1, 0.5 and 0. A single
    // colour gets the stop 1.
    const double at = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
    sweep.setColorAt(1.0 - at, colors_[i].value<QColor>());
  }
  painter->setBrush(sweep);
  // Half the border width is inset on each side so the stroke stays inside the item; a 40 × 40
  // disc with a border of 2 is drawn in (1, 1, 38, 38).
  const double half = borderWidth_ / 2;
  if (borderWidth_ > 0) {
    painter->setPen(QPen(borderColor_, borderWidth_));
  } else {
    painter->setPen(Qt::NoPen);
  }
  painter->drawEllipse(QRectF(half, half, w - borderWidth_, h - borderWidth_));
}

GradientBox::GradientBox(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void GradientBox::setColors(const QVariantList& v) {
  assign(this, colors_, v, [this] { emit changed(); });
}
void GradientBox::setStops(const QVariantList& v) {
  assign(this, stops_, v, [this] { emit changed(); });
}
void GradientBox::setRadius(double v) {
  assign(this, radius_, v, [this] { emit changed(); });
}
void GradientBox::setCircle(bool v) {
  assign(this, circle_, v, [this] { emit changed(); });
}
void GradientBox::setBorderColor(const QColor& c) {
  assign(this, borderColor_, c, [this] { emit changed(); });
}
void GradientBox::setBorderWidth(double w) {
  assign(this, borderWidth_, w, [this] { emit changed(); });
}

void GradientBox::paint(QPainter* painter) {
  const double w = width();
  const double h = height();
  if (w <= 0 || h <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, w, h);
  const auto n = colors_.size();
  for (qsizetype i = 0; i < n; ++i) {
    // An entry of stops overrides a colour's even position, and colours without one keep it.
    // Colours [a, b, c] with stops [0, 0.2] sit at 0, 0.2 and 1. Extra stops are ignored.
    double at = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
    if (i < stops_.size()) at = stops_[i].toDouble();
    fill.setColorAt(at, colors_[i].value<QColor>());
  }
  // With no colours there is no fill, and only a border is drawn when its width is positive.
  painter->setBrush(n == 0 ? QBrush(Qt::NoBrush) : QBrush(fill));
  if (borderWidth_ > 0) {
    painter->setPen(QPen(borderColor_, borderWidth_));
  } else {
    painter->setPen(Qt::NoPen);
  }
  const double half = borderWidth_ / 2;
  const QRectF box(half, half, w - borderWidth_, h - borderWidth_);
  // A circle ignores radius and fills the inset box as an ellipse, which is a circle only when the
  // item is square.
  if (circle_) {
    painter->drawEllipse(box);
  } else {
    painter->drawRoundedRect(box, radius_, radius_);
  }
}

}  // namespace lirato::desktop
