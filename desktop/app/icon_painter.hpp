#pragma once
// Paints one icon of the kit's set: SVG path data on a 24 x 24 grid, stroked with round ends or
// filled, scaled to the item. Written in C++ rather than with QtQuick.Shapes, whose software
// renderer in Qt 6.4 can crash while a path changes (the offscreen test platform uses it).

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>

namespace lirato::desktop {

// Builds a painter path from SVG path data with the commands M L H V C A Z (absolute, upper
// case; numbers separated by spaces or commas). Unknown commands end the path.
QPainterPath parseSvgPath(const QString& data);

class IconPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY changed)
  Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)

 public:
  explicit IconPainter(QQuickItem* parent = nullptr);
  QString path() const { return data_; }
  void setPath(const QString& data);
  QColor color() const { return color_; }
  void setColor(const QColor& c);
  bool filled() const { return filled_; }
  void setFilled(bool f);
  double strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(double w);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString data_;
  QPainterPath path_;
  QColor color_ = Qt::black;
  bool filled_ = false;
  double strokeWidth_ = 1.8;
};

}  // namespace lirato::desktop
