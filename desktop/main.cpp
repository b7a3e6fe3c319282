// Program entry of the desktop app: the stored theme is read before the first frame, then the
// bridge, the controller and the view state are made and handed to the window.

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <cstdio>

#include "controllers/engine_controller.hpp"
#include "services/engine_bridge_factory.hpp"
#include "views/design/ui_appearance.hpp"
#include "views/state/engine_view_state.hpp"

namespace {

// Runs the event loop until `future` has finished; used only before the window exists and while
// the app is shutting down, when nothing else is waiting on the loop.
template <class T>
void waitFor(QFuture<T> future) {
  QEventLoop loop;
  auto watch = future.then(&loop, [&loop](QFuture<T>) { loop.quit(); });
  if (!future.isFinished()) loop.exec();
}

// Placeholder window until the screens arrive; it already binds to the theme and the controller.
const char kShell[] = R"(
import QtQuick
import QtQuick.Window
Window {
  width: 1280; height: 800; visible: true
  title: "Lirato · Engine"
  color: appearance.dark ? "#101418" : "#F4F6F8"
  Text {
    anchors.centerIn: parent
    color: appearance.dark ? "#E8ECF0" : "#1A1E22"
    text: controller.statusLabel
  }
}
)";

}  // namespace

int main(int argc, char* argv[]) {
  using namespace lirato::desktop;
  QGuiApplication app(argc, argv);

  UiAppearance appearance;
  auto initialized = appearance.initialize();
  waitFor(initialized);
  if (!initialized.result()) {
    std::fprintf(stderr, "Error: %s\n", initialized.result().error().toUtf8().constData());
    return 1;
  }

  EngineController controller(createEngineBridge());
  EngineViewState viewState(&controller);

  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("appearance"), &appearance);
  engine.rootContext()->setContextProperty(QStringLiteral("controller"), &controller);
  engine.rootContext()->setContextProperty(QStringLiteral("viewState"), &viewState);
  engine.loadData(QByteArray(kShell));
  if (engine.rootObjects().isEmpty()) return 1;

  controller.refresh();
  // The running engine is stopped before the app goes away.
  QObject::connect(&app, &QGuiApplication::aboutToQuit, &controller, [&controller, &viewState] {
    viewState.dispose();
    waitFor(controller.dispose());
  });
  return app.exec();
}
