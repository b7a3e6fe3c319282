// Runs every tst_*.qml of this folder with the app's QML module importable, a MainApp whose theme
// is remembered in memory, the test-only type `EngineRig` and the singleton `ShownPixels` (what the
// window shows, module LiratoTest).

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtPlugin>
#include <cstdio>

#include "app/main_app.hpp"
#include "engine_rig.hpp"
#include "screen_probe.hpp"
#include "views/design/appearance_store.hpp"
#include "views/design/ui_appearance.hpp"

Q_IMPORT_QML_PLUGIN(LiratoAppPlugin)
Q_IMPORT_QML_PLUGIN(LiratoPlugin)

namespace lirato::desktop::testing {
namespace {

// Remembers the theme in memory; while `failWrites` is set every write fails, as a folder
// without write access would.
class MemoryAppearanceStore final : public AppearanceStore {
 public:
  std::optional<QString> value;
  bool failWrites = false;
  QFuture<Outcome<std::optional<QString>>> read() override { return ready(Outcome<std::optional<QString>>(value)); }
  QFuture<Status> write(const QString& v) override {
    if (failWrites) return ready(Status(failure(QStringLiteral("sin permiso"))));
    value = v;
    return ready(Status{});
  }
};

}  // namespace

// What the tests may change about the theme store (QML singleton `ThemeStore` of LiratoTest).
class ThemeStoreControl : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool failWrites READ failWrites WRITE setFailWrites)
  Q_PROPERTY(QString stored READ stored)

 public:
  explicit ThemeStoreControl(std::shared_ptr<MemoryAppearanceStore> store) : store_(std::move(store)) {}
  bool failWrites() const { return store_->failWrites; }
  void setFailWrites(bool fail) { store_->failWrites = fail; }
  QString stored() const { return store_->value.value_or(QString()); }

 private:
  std::shared_ptr<MemoryAppearanceStore> store_;
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    appearance_ = new UiAppearance(this);
    auto store = std::make_shared<MemoryAppearanceStore>();
    themeStore_ = new ThemeStoreControl(store);
    auto init = appearance_->initialize(store);
    rig_ = new EngineRig(this);
    app_ = new MainApp(this);
    app_->setObjects(rig_->controller(), rig_->viewState(), appearance_);
    app_->setUnattended(rig_->unattended());
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    qmlRegisterType<EngineRig>("LiratoTest", 1, 0, "EngineRig");
    QJSEngine::setObjectOwnership(themeStore_, QJSEngine::CppOwnership);
    qmlRegisterSingletonInstance<ThemeStoreControl>("LiratoTest", 1, 0, "ThemeStore", themeStore_);
    screenProbe_ = new ScreenProbe(this);
    QJSEngine::setObjectOwnership(screenProbe_, QJSEngine::CppOwnership);
    qmlRegisterSingletonInstance<ScreenProbe>("LiratoTest", 1, 0, "ShownPixels", screenProbe_);
  }

 private:
  UiAppearance* appearance_ = nullptr;
  ThemeStoreControl* themeStore_ = nullptr;
  ScreenProbe* screenProbe_ = nullptr;
  EngineRig* rig_ = nullptr;
  MainApp* app_ = nullptr;
};

}  // namespace lirato::desktop::testing

namespace {

// Warnings of the QML type loader about singletons that depend on each other in a cycle: the
// screens must load without any. Nor may the screens, drawn here in software as on a PC without
// graphics hardware, ask for an OpenGL context (each attempt prints a warning on every start).
QtMessageHandler previousHandler = nullptr;
int cycleWarnings = 0;
int openGlWarnings = 0;

void watchForCycles(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("Cyclic dependency detected"))) ++cycleWarnings;
  if (message.contains(QLatin1String("GL context"))) ++openGlWarnings;
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  previousHandler = qInstallMessageHandler(watchForCycles);
  lirato::desktop::testing::Setup setup;
  int failed = quick_test_main_with_setup(argc, argv, "desktop_qml_tests", QUICK_TEST_SOURCE_DIR, &setup);
  if (cycleWarnings > 0) {
    std::fprintf(stderr, "FAIL: %d cyclic dependency warnings while loading the screens\n", cycleWarnings);
    failed = failed ? failed : 1;
  }
  if (openGlWarnings > 0) {
    std::fprintf(stderr, "FAIL: %d OpenGL context warnings while drawing in software\n", openGlWarnings);
    failed = failed ? failed : 1;
  }
  return failed;
}

#include "runner.moc"
