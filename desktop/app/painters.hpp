#pragma once
// The kit's custom painting: the rim of the frosted card, the brand mark and the sweep-gradient
// disc of the metal dial. Each repaints only when one of its colours or its size changes.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>

namespace lirato::desktop {

// Rim of the glass card: an outer gradient stroke and an inner highlight fading out near the top.
class LiquidRim : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
  Q_PROPERTY(QColor info READ info WRITE setInfo NOTIFY changed)

 public:
  explicit LiquidRim(QQuickItem* parent = nullptr);
  bool dark() const { return dark_; }
  void setDark(bool dark);
  QColor info() const { return info_; }
  void setInfo(const QColor& info);
  void paint(QPainter* painter) override;
  // Whether the last paint drew anything (a box without area draws nothing).
  Q_INVOKABLE bool paintedSomething() const { return paintedSomething_; }

 signals:
  void changed();

 private:
  bool dark_ = true;
  QColor info_{0x69, 0xBA, 0xFF};
  bool paintedSomething_ = false;
};

// The brand mark: two bevelled brackets in a 1040 x 1100 design space, stretched to the box.
class MorvantaPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor body READ body WRITE setBody NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY changed)

 public:
  explicit MorvantaPainter(QQuickItem* parent = nullptr);
  QColor body() const { return body_; }
  void setBody(const QColor& c);
  QColor accent() const { return accent_; }
  void setAccent(const QColor& c);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QColor body_ = Qt::white;
  QColor accent_{0xFF, 0x76, 0x2E};
};

// A disc filled with a sweep (conic) gradient of evenly spaced colours from angle 0 to a full turn,
// with an optional border.
class SweepDisc : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY changed)
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY changed)
  Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY changed)

 public:
  explicit SweepDisc(QQuickItem* parent = nullptr);
  QVariantList colors() const { return colors_; }
  void setColors(const QVariantList& colors);
  QColor borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& c);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QVariantList colors_;
  QColor borderColor_ = Qt::transparent;
  double borderWidth_ = 0;
};

// A rounded box (or a circle) filled with a linear gradient from its top-left to its bottom-right
// corner, with an optional border: the card fills and the control faces.
class GradientBox : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY changed)
  // Positions of the colours (0..1); evenly spread when empty.
  Q_PROPERTY(QVariantList stops READ stops WRITE setStops NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(bool circle READ circle WRITE setCircle NOTIFY changed)
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY changed)
  Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY changed)

 public:
  explicit GradientBox(QQuickItem* parent = nullptr);
  QVariantList colors() const { return colors_; }
  void setColors(const QVariantList& v);
  QVariantList stops() const { return stops_; }
  void setStops(const QVariantList& v);
  double radius() const { return radius_; }
  void setRadius(double v);
  bool circle() const { return circle_; }
  void setCircle(bool v);
  QColor borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& c);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QVariantList colors_;
  QVariantList stops_;
  double radius_ = 0;
  bool circle_ = false;
  QColor borderColor_ = Qt::transparent;
  double borderWidth_ = 0;
};

}  // namespace lirato::desktop
