/*
 * Reads one pixel of an item's window as the platform holds it, by mapping the item point to scene
 * coordinates and grabbing a 1×1 region there.
 */
#include "screen_probe.hpp"

#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <cmath>

namespace lirato::desktop::testing {

QColor ScreenProbe::shownPixel(QQuickItem* item, qreal x, qreal y) const {
  if (!item || !item->window() || !item->window()->screen()) return {};
  QQuickWindow* window = item->window();
  const QPointF at = item->mapToScene(QPointF(x, y));
  // Scene coordinates round to the nearest pixel, so (10.4, 3.6) grabs pixel (10, 4).
  const QPixmap shown = window->screen()->grabWindow(window->winId(), static_cast<int>(std::lround(at.x())),
                                                     static_cast<int>(std::lround(at.y())), 1, 1);
  if (shown.isNull()) return {};
  return shown.toImage().pixelColor(0, 0);
}

}  // namespace lirato::desktop::testing
