#pragma once
// What the window system was last given to show, read back without drawing anything: a grab
// through the window (QQuickWindow::grabWindow) renders the whole scene afresh, so it would
// show a marker right even where the screen still shows an older frame. This reads the
// window's pixels as the platform holds them (the offscreen platform's backing store, the X
// server's window under xcb).

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>

class QQuickItem;

namespace lirato::desktop::testing {

class ScreenProbe : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // The colour shown at (x, y) of `item`; an invalid colour when the item has no window or the
  // platform keeps no pixels of it.
  Q_INVOKABLE QColor shownPixel(QQuickItem* item, qreal x, qreal y) const;
};

}  // namespace lirato::desktop::testing
