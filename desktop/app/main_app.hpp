#pragma once
// The application object the screens start from: the controller (which the screens bind to
// directly), the view state and the theme mode of this run, plus the few things QML cannot do by itself (the clipboard,
// remembering the theme, ending the app only after the engine has stopped).
//
// The program entry (or the QML test runner) makes one instance and installs it before the first
// QML file loads; QML reaches it as the singleton `MainApp`.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "controllers/engine_controller.hpp"
#include "controllers/unattended_controller.hpp"
#include "views/design/ui_appearance.hpp"
#include "views/state/audio_view_state.hpp"

class QQmlEngine;
class QJSEngine;

namespace lirato::desktop {

class MainApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(lirato::desktop::EngineController* controller READ controller NOTIFY objectsChanged)
  Q_PROPERTY(lirato::desktop::AudioViewState* viewState READ viewState NOTIFY objectsChanged)
  Q_PROPERTY(lirato::desktop::UiAppearance* appearance READ appearance NOTIFY objectsChanged)
  // The unattended-operation switches (null when the app runs without them, as in some tests).
  Q_PROPERTY(lirato::desktop::UnattendedController* unattended READ unattended NOTIFY objectsChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
  // Section to open instead of the usual choice (-1 = the usual choice); set by --section.
  Q_PROPERTY(int initialSection READ initialSection CONSTANT)
  // Qt's software renderer draws the windows (decided before any window exists): effects that
  // need a graphics API are not even made, since making one asks for an OpenGL context.
  Q_PROPERTY(bool softwareDrawing READ softwareDrawing CONSTANT)

 public:
  // No default constructor: QML must take the installed instance through create().
  explicit MainApp(QObject* parent);
  ~MainApp() override;

  static MainApp* instance();
  static MainApp* create(QQmlEngine*, QJSEngine*);

  QString title() const { return QStringLiteral("Lirato · Engine"); }
  EngineController* controller() const { return controller_; }
  AudioViewState* viewState() const { return viewState_; }
  UiAppearance* appearance() const { return appearance_; }
  UnattendedController* unattended() const { return unattended_; }
  bool dark() const { return appearance_ ? appearance_->dark() : true; }
  int initialSection() const { return initialSection_; }
  bool softwareDrawing() const;

  void setObjects(EngineController* controller, AudioViewState* viewState, UiAppearance* appearance);
  void setUnattended(UnattendedController* unattended) {
    unattended_ = unattended;
    emit objectsChanged();
  }
  void setInitialSection(int section) { initialSection_ = section; }
  // Called once the engine has stopped (or could not be stopped) after a close request.
  void setExitHandler(std::function<void()> handler) { exitHandler_ = std::move(handler); }

  // Switches the theme at once; emits themeSaveFailed with the text to show when it could not be
  // remembered.
  Q_INVOKABLE void toggleTheme();
  Q_INVOKABLE void copyText(const QString& text) const;
  // Gives what the app freed, and its heap still holds, back to the system (after a section is
  // left).
  Q_INVOKABLE void returnFreedMemory() const;
  // The window asks to close: the engine is stopped first. Emits exitAllowed when the window may
  // close; when the stop fails the window stays open and a second request finds no engine.
  Q_INVOKABLE void requestExit();
  Q_INVOKABLE bool exitAllowed() const { return exitAllowed_; }
  // Asks the shell to show a section (command-line and screenshot hooks).
  Q_INVOKABLE void requestSection(int index) { emit sectionRequested(index); }

 signals:
  void objectsChanged();
  void darkChanged();
  void themeSaveFailed(const QString& message);
  void exitReady();
  void sectionRequested(int index);

 private:
  QPointer<EngineController> controller_;
  QPointer<AudioViewState> viewState_;
  QPointer<UiAppearance> appearance_;
  QPointer<UnattendedController> unattended_;
  QMetaObject::Connection modeConnection_;
  int initialSection_ = -1;
  bool exitAllowed_ = false;
  bool exiting_ = false;
  std::function<void()> exitHandler_;
};

}  // namespace lirato::desktop
