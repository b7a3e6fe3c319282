#pragma once
// The scale and arcs around the volume knob: 51 ticks over three quarters of a turn, a track, and
// the value as a blurred glow under a solid arc. The knob animates `value`; this item only paints
// the value it is given, and repaints when that value or a colour changes.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickPaintedItem>

namespace lirato::desktop {

class VolumeArc : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double value READ value WRITE setValue NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY changed)
  Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY changed)
  Q_PROPERTY(QColor tickColor READ tickColor WRITE setTickColor NOTIFY changed)

 public:
  explicit VolumeArc(QQuickItem* parent = nullptr);

  double value() const { return value_; }
  void setValue(double value);
  QColor accent() const { return accent_; }
  void setAccent(const QColor& c);
  QColor trackColor() const { return trackColor_; }
  void setTrackColor(const QColor& c);
  QColor tickColor() const { return tickColor_; }
  void setTickColor(const QColor& c);

  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  double value_ = 0;
  QColor accent_{0xFF, 0x76, 0x2E};
  QColor trackColor_{0x33, 0x3A, 0x44};
  QColor tickColor_{0x8A, 0x94, 0xA0};
};

}  // namespace lirato::desktop
