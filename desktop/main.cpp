// Program entry of the desktop app: the stored theme is read before the first frame, then the
// bridge, the controller and the view state are made and handed to the window.
//
// A few options exist for demos and screenshots: --section <name>, --theme light|dark,
// --size <w>x<h>, --start-engine (start the engine when the first inspection finds it configured;
// what the automatic start at logon passes), --minimized (open the window minimised), --grab
// <file> (one frame after 3 s, then close) and --screenshots <folder> (see
// app/screenshot_runner.hpp).

#include <QtQml/qqmlextensionplugin.h>

#include <QCommandLineParser>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <cstdio>

#include "app/main_app.hpp"
#include "app/screenshot_runner.hpp"
#include "controllers/engine_controller.hpp"
#include "controllers/unattended_controller.hpp"
#include "services/autostart.hpp"
#include "services/close_request.hpp"
#include "services/engine_bridge_factory.hpp"
#include "views/design/app_typeface.hpp"
#include "views/design/appearance_storage_io.hpp"
#include "views/design/scene_graph_choice.hpp"
#include "views/design/ui_appearance.hpp"
#include "views/state/engine_view_state.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

Q_IMPORT_QML_PLUGIN(LiratoAppPlugin)
Q_IMPORT_QML_PLUGIN(LiratoPlugin)

namespace {

// Runs the event loop until `future` has finished; used only before the window exists and while
// the app is shutting down, when nothing else is waiting on the loop.
template <class T>
void waitFor(QFuture<T> future) {
  QEventLoop loop;
  auto watch = future.then(&loop, [&loop](QFuture<T>) { loop.quit(); });
  if (!future.isFinished()) loop.exec();
}

int sectionIndex(const QString& value) {
  const QStringList names{QStringLiteral("inicio"), QStringLiteral("zonas"), QStringLiteral("biblioteca"),
                          QStringLiteral("dispositivos"), QStringLiteral("ajustes")};
  bool isNumber = false;
  int n = value.toInt(&isNumber);
  if (isNumber) return n >= 0 && n < names.size() ? n : -1;
  return static_cast<int>(names.indexOf(value.trimmed().toLower()));
}

}  // namespace

static int runApp(int argc, char* argv[]) {
  using namespace lirato::desktop;
  // Where the machine draws in software anyway, Qt's software renderer repaints only what changed,
  // and no OpenGL is loaded: on X11 the GLX integration alone maps Mesa's shader compiler (some
  // 50 MiB resident). Both are decided before the application object exists.
  if (chooseSceneGraph(currentGraphicsFacts()) == SceneGraph::Software) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Lirato · Engine"));
  // The one supported locale: numbers and dates read the same on every machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The look is drawn from the kit's palette on the plainest stock style.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  // The app's own faces before anything is drawn, so that it reads the same on every platform;
  // without them (a broken build) it still runs on the platform's fonts.
  if (auto typeface = loadAppTypeface()) {
    useAppTypeface(*typeface);
  } else {
    std::fprintf(stderr, "%s\n", typeface.error().toUtf8().constData());
  }

  QCommandLineParser parser;
  QCommandLineOption sectionOption(QStringLiteral("section"), QStringLiteral("Sección inicial."),
                                   QStringLiteral("name"));
  QCommandLineOption themeOption(QStringLiteral("theme"), QStringLiteral("Tema: light o dark."),
                                 QStringLiteral("mode"));
  QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Tamaño de la ventana (ANCHOxALTO)."),
                                QStringLiteral("size"));
  QCommandLineOption startOption(QStringLiteral("start-engine"), QStringLiteral("Inicia el motor al abrir."));
  QCommandLineOption minimizedOption(QStringLiteral("minimized"), QStringLiteral("Abre la ventana minimizada."));
  QCommandLineOption shotsOption(QStringLiteral("screenshots"), QStringLiteral("Guarda capturas en la carpeta."),
                                 QStringLiteral("folder"));
  QCommandLineOption grabOption(QStringLiteral("grab"), QStringLiteral("Guarda una captura a los 3 s y cierra."),
                                QStringLiteral("file"));
  parser.addOptions({sectionOption, themeOption, sizeOption, startOption, minimizedOption, shotsOption, grabOption});
  parser.process(app);

  UiAppearance appearance;
  auto initialized = appearance.initialize();
  waitFor(initialized);
  if (!initialized.result()) {
    std::fprintf(stderr, "Error: %s\n", initialized.result().error().toUtf8().constData());
    return 1;
  }
  if (parser.isSet(themeOption) && (parser.value(themeOption) == QLatin1String("dark")) != appearance.dark()) {
    waitFor(appearance.toggle());
  }

  EngineController controller(createEngineBridge());
  EngineViewState viewState(&controller);
  // The preferences folder exists: the appearance found it above.
  UnattendedController unattended(&controller,
                                  std::make_shared<UnattendedStore>(preferencesFolder().value_or(QString())),
                                  createPlatformAutostart(), std::make_unique<QtOneShotTimer>());
  MainApp mainApp(nullptr);
  mainApp.setObjects(&controller, &viewState, &appearance);
  mainApp.setUnattended(&unattended);
  if (parser.isSet(sectionOption)) mainApp.setInitialSection(sectionIndex(parser.value(sectionOption)));

  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.load(QUrl(QStringLiteral("qrc:/Lirato/qml/Main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (window && parser.isSet(sizeOption)) {
    const auto parts = parser.value(sizeOption).split(QLatin1Char('x'));
    if (parts.size() == 2) window->resize(parts[0].toInt(), parts[1].toInt());
  }
  if (window) {
    // Minimised or hidden, nothing is drawn (Qt Quick stops rendering an unexposed window) and
    // the zone records, which change with every report, are not prepared for drawing either: the
    // engine's events keep the controller current, and the records catch up in one step when the
    // window comes back. The controller's own properties move only when their area really
    // changes (a report that changes no zone tells nothing to the screens' bindings).
    QObject::connect(window, &QWindow::visibilityChanged, &viewState, [&viewState](QWindow::Visibility v) {
      viewState.setHeld(v == QWindow::Minimized || v == QWindow::Hidden);
    });
  }
  if (window && parser.isSet(minimizedOption)) window->showMinimized();

  // An engine started as the app opens means the venue is set up: show it, not the settings.
  if (!parser.isSet(sectionOption)) {
    QObject::connect(&unattended, &UnattendedController::startedOnOpen, &mainApp,
                     [&mainApp] { mainApp.requestSection(0); });
  }
  unattended.openWith(controller.refresh(), parser.isSet(startOption) || parser.isSet(shotsOption));
  std::unique_ptr<ScreenshotRunner> shots;
  if (parser.isSet(shotsOption) && window) {
    shots = std::make_unique<ScreenshotRunner>(window, &mainApp, &controller, parser.value(shotsOption));
    shots->begin();
  }

  if (parser.isSet(grabOption) && window) {
    QTimer::singleShot(3000, window, [window, &mainApp, file = parser.value(grabOption)] {
      if (!window->grabWindow().save(file)) std::fprintf(stderr, "could not save %s\n", qPrintable(file));
      mainApp.requestExit();
    });
  }

  // An installer about to replace the files (or the Restart Manager) asks the app to close: the
  // same close as the window's, which stops the engine first.
  auto closeRequests = watchCloseRequests(&mainApp, [&mainApp] { mainApp.requestExit(); });

  // The running engine is stopped before the app goes away.
  QObject::connect(&app, &QGuiApplication::aboutToQuit, &controller, [&controller, &viewState] {
    viewState.dispose();
    waitFor(controller.dispose());
  });
  return app.exec();
}

#ifdef _WIN32
// Wine's ntdll exports wine_get_version; Windows' own does not.
static bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

int main(int argc, char* argv[]) {
  const int code = runApp(argc, argv);
#ifdef _WIN32
  // Everything of the app is gone by now: the engine stopped, the window, the QML engine and the
  // application object destroyed, what it stores written. Under Wine the DLLs' own teardown after
  // this point was seen to hang for good, leaving a windowless process behind that the next start
  // would take for the app still running, so there the process ends here. Windows ends it the
  // normal way.
  if (runningUnderWine()) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  }
#endif
  return code;
}
