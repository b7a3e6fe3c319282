#include "app/main_app.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "controllers/engine_lifecycle.hpp"
#include "services/freed_memory.hpp"
#include "views/state/audio_view_state.hpp"

namespace lirato::desktop {
namespace {
MainApp* g_instance = nullptr;
}

MainApp::MainApp(QObject* parent) : QObject(parent) {
  // The first instance is the app's; QML always gets that one through create().
  if (!g_instance) {
    g_instance = this;
    // The screens compare the engine's lifecycle by name (EngineLifecycle.Running, ...).
    qmlRegisterUncreatableMetaObject(EngineLifecycle::staticMetaObject, "LiratoApp", 1, 0, "EngineLifecycle",
                                     QStringLiteral("EngineLifecycle only names the engine's states"));
  }
}

MainApp::~MainApp() {
  if (g_instance == this) g_instance = nullptr;
}

MainApp* MainApp::instance() { return g_instance; }

MainApp* MainApp::create(QQmlEngine*, QJSEngine*) {
  // The instance belongs to the program entry, not to the QML engine.
  QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
  return g_instance;
}

void MainApp::setObjects(EngineController* controller, AudioViewState* viewState, UiAppearance* appearance) {
  controller_ = controller;
  viewState_ = viewState;
  disconnect(modeConnection_);
  appearance_ = appearance;
  if (appearance_) modeConnection_ = connect(appearance_, &UiAppearance::modeChanged, this, &MainApp::darkChanged);
  emit objectsChanged();
  emit darkChanged();
}

void MainApp::toggleTheme() {
  if (!appearance_) return;
  appearance_->toggle().then(this, [this](Status status) {
    if (!status) emit themeSaveFailed(UiAppearance::kSaveFailedMessage);
  });
}

void MainApp::copyText(const QString& text) const {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void MainApp::returnFreedMemory() const { lirato::desktop::returnFreedMemory(); }

void MainApp::requestExit() {
  if (exitAllowed_) {
    emit exitReady();
    return;
  }
  if (exiting_) return;
  if (!controller_) {
    exitAllowed_ = true;
    emit exitReady();
    return;
  }
  exiting_ = true;
  controller_->close().then(this, [this](Status status) {
    exiting_ = false;
    // A failed stop keeps the window open; the next request finds no engine and closes it.
    if (!status) return;
    exitAllowed_ = true;
    if (exitHandler_) exitHandler_();
    emit exitReady();
  });
}

bool MainApp::softwareDrawing() const {
  // The software renderer is a backend of its own, not one of the graphics APIs the scene graph
  // reports: asked for by the app before any window exists, or through QT_QUICK_BACKEND.
  const QString backend = QQuickWindow::sceneGraphBackend();
  return backend == QLatin1String("software") || backend == QLatin1String("softwarecontext") ||
         QQuickWindow::graphicsApi() == QSGRendererInterface::Software;
}

}  // namespace lirato::desktop
