#include "app/ui_test_driver.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/main_app.hpp"
#include "controllers/engine_controller.hpp"

namespace lirato::desktop {
namespace {

QQuickWindow* mainWindow() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->isVisible()) return quick;
  }
  return nullptr;
}

bool shown(const QQuickItem* item) {
  for (const QQuickItem* i = item; i; i = i->parentItem()) {
    if (!i->isVisible() || i->opacity() <= 0) return false;
  }
  return true;
}

// Depth first over the visual tree; the first shown item with that name.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name && shown(root)) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

void reply(const QJsonObject& answer) {
  const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

void fail(const QString& why) { reply(QJsonObject{{"ok", false}, {"error", why}}); }

void ok(const QJsonValue& value = QJsonValue::Null) { reply(QJsonObject{{"ok", true}, {"value", value}}); }

// Scrolls every scrolling area that holds `item` until the item is in view, as a user would before
// clicking it.
void bringIntoView(QQuickItem* item) {
  for (QQuickItem* area = item->parentItem(); area; area = area->parentItem()) {
    if (!area->inherits("QQuickFlickable")) continue;
    const QRectF r = item->mapRectToItem(area, QRectF(0, 0, item->width(), item->height()));
    if (r.top() >= 0 && r.bottom() <= area->height()) continue;
    const double contentHeight = area->property("contentHeight").toDouble();
    const double y = area->property("contentY").toDouble() + r.center().y() - area->height() / 2;
    area->setProperty("contentY", std::clamp(y, 0.0, std::max(0.0, contentHeight - area->height())));
  }
}

void click(QQuickWindow* window, QQuickItem* item) {
  bringIntoView(item);
  const QPointF local(item->width() / 2, item->height() / 2);
  const QPointF scene = item->mapToScene(local);
  const QPointF global = window->mapToGlobal(scene);
  QMouseEvent press(QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &release);
}

void key(QQuickWindow* window, int code, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QGuiApplication::sendEvent(window, &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
  QGuiApplication::sendEvent(window, &release);
}

}  // namespace

void UiTestDriver::installIfRequested() {
  if (qEnvironmentVariable("LIRATO_UI_TEST_DRIVER") != QLatin1String("1")) return;
  auto* driver = new UiTestDriver(QCoreApplication::instance());
  // Standard input is read on a thread of its own; each line is handled on the event loop. The
  // thread stays blocked in its read until the process ends, so it is detached rather than joined.
  std::thread([target = QPointer<UiTestDriver>(driver)] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!target) return;
      QMetaObject::invokeMethod(target.data(), "handle", Qt::QueuedConnection,
                                Q_ARG(QString, QString::fromStdString(line).trimmed()));
    }
  }).detach();
  std::fprintf(stderr, "UI test driver: reading commands on standard input\n");
}

void UiTestDriver::handle(const QString& line) {
  const QString verb = line.section(' ', 0, 0);
  const QString rest = line.section(' ', 1);
  QQuickWindow* window = mainWindow();
  if (verb == QLatin1String("ping")) {
    // Keys reach the window only while it is the active one; no window manager runs under Xvfb.
    if (window && !window->isActive()) window->requestActivate();
    return ok(window != nullptr && window->isActive());
  }
  if (verb == QLatin1String("controller")) {
    MainApp* app = MainApp::instance();
    if (!app || !app->controller()) return fail(QStringLiteral("no controller"));
    if (rest == QLatin1String("activity")) {
      // The log in logging order, each entry as an object (the property itself is a list model).
      QJsonArray log;
      for (const auto& e : app->controller()->activity()) {
        log.append(QJsonValue::fromVariant(QVariantMap{{QStringLiteral("message"), e.message},
                                                       {QStringLiteral("at"), e.at},
                                                       {QStringLiteral("count"), e.count},
                                                       {QStringLiteral("lastAt"), e.lastAt}}));
      }
      return ok(log);
    }
    return ok(QJsonValue::fromVariant(app->controller()->property(rest.toUtf8().constData())));
  }
  if (!window) return fail(QStringLiteral("no window"));
  if (verb == QLatin1String("close")) {
    window->close();
    return ok();
  }
  if (verb == QLatin1String("type")) {
    for (const QChar c : rest) key(window, 0, QString(c));
    return ok();
  }
  if (verb == QLatin1String("key")) {
    static const QHash<QString, int> codes{{"Up", Qt::Key_Up},       {"Down", Qt::Key_Down},     {"Left", Qt::Key_Left},
                                           {"Right", Qt::Key_Right}, {"Return", Qt::Key_Return}, {"Tab", Qt::Key_Tab}};
    const QString name = rest.section(' ', 0, 0);
    if (!codes.contains(name)) return fail(QStringLiteral("unknown key ") + name);
    const int count = rest.section(' ', 1, 1).isEmpty() ? 1 : rest.section(' ', 1, 1).toInt();
    for (int i = 0; i < count; ++i) key(window, codes.value(name));
    return ok();
  }
  const QString name = rest.section(' ', 0, 0);
  QQuickItem* item = findItem(window->contentItem(), name);
  if (verb == QLatin1String("get")) {
    // Objects that are not items (a drawer, a popup) are found among the window's descendants.
    QObject* target = item;
    if (!target) {
      target = window->findChild<QObject*>(name);
      if (qobject_cast<QQuickItem*>(target)) target = nullptr;  // an item that is not shown
    }
    if (!target) return fail(QStringLiteral("no shown object ") + name);
    return ok(QJsonValue::fromVariant(target->property(rest.section(' ', 1, 1).toUtf8().constData())));
  }
  if (!item) return fail(QStringLiteral("no shown item ") + name);
  if (verb == QLatin1String("click")) {
    click(window, item);
    return ok();
  }
  fail(QStringLiteral("unknown command ") + verb);
}

}  // namespace lirato::desktop

// Installed as the application object is made, before any window exists.
static void installUiTestDriver() { lirato::desktop::UiTestDriver::installIfRequested(); }
Q_COREAPP_STARTUP_FUNCTION(installUiTestDriver)
