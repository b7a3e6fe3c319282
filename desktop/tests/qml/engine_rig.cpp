#include "engine_rig.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace lirato::desktop::testing {

// A bridge without a process, answering with what the test put in place.
class RigBridge final : public PlaybackEngineBridge {
  Q_OBJECT

 public:
  // Every playback request, in the order it arrived; configured keeps each settings and token pair
  // the same way.
  QList<QJsonObject> sent;
  QList<QJsonObject> configured;
  int starts = 0;
  int stops = 0;
  int inspections = 0;
  // While true, start, stop, inspect and configure replies wait in held_ until release();
  // sendPlayback and dispose always answer at once.
  bool hold = false;
  // An empty object is a successful inspect that reports nothing.
  Outcome<QJsonObject> inspectReply = QJsonObject{};
  Status startReply;
  Status stopReply;
  Status sendReply;

  QFuture<Status> start() override {
    ++starts;
    // Lets EngineRig raise bridgeChanged, so QML bindings on the counters and lists re-read them.
    emit touched();
    return later(startReply);
  }
  QFuture<Status> stop() override {
    ++stops;
    emit touched();
    return later(stopReply);
  }
  QFuture<Outcome<QJsonObject>> inspect() override {
    ++inspections;
    emit touched();
    return later(inspectReply);
  }
  QFuture<Outcome<QJsonObject>> configure(const EngineSettings& settings, const QString& token) override {
    configured.append(QJsonObject{{QStringLiteral("settings"), settings.toJson()}, {QStringLiteral("token"), token}});
    emit touched();
    return later(Outcome<QJsonObject>(QJsonObject{{QStringLiteral("saved"), true}}));
  }
  QFuture<Status> dispose() override { return ready(Status{}); }
  QFuture<Status> sendPlayback(const QJsonObject& request) override {
    sent.append(request);
    emit touched();
    return ready(sendReply);
  }

  void push(const QJsonObject& event) { emit this->event(event); }
  void release() {
    // The queue is moved out before the callbacks run, so a completion that makes a new call while
    // hold is on lands in a fresh held_ instead of the list being walked; clear() leaves the
    // moved-from vector in a known empty state.
    auto pending = std::move(held_);
    held_.clear();
    for (auto& finish : pending) finish();
  }

 signals:
  void touched();

 private:
  template <class T>
  QFuture<T> later(T value) {
    // Each held reply is a copy of the value at call time, so changing startReply afterwards does
    // not change a reply already waiting.
    if (!hold) return ready(std::move(value));
    auto completer = std::make_shared<Completer<T>>();
    held_.push_back([completer, value] { completer->complete(value); });
    return completer->future();
  }

  std::vector<std::function<void()>> held_;
};

// The logon entry in memory.
class RigAutostart final : public Autostart {
 public:
  bool on = false;
  bool fails = false;
  Outcome<bool> enabled() const override { return on; }
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }

 private:
  // When fails is set, the flag keeps its old value and the caller gets the failure.
  Status set(bool value) {
    if (fails) return failure(QStringLiteral("Acceso denegado."));
    on = value;
    return {};
  }
};

// The automatic restart's timer, fired by the test.
struct RigTimer {
  std::function<void()> fire;
};

namespace {

class RigOneShot final : public OneShotTimer {
 public:
  explicit RigOneShot(std::shared_ptr<RigTimer> state) : state_(std::move(state)) {}
  // The delay is ignored and only the latest callback is kept; stop() drops it, so fireRestart()
  // then does nothing.
  void start(std::chrono::milliseconds, std::function<void()> fire) override { state_->fire = std::move(fire); }
  void stop() override { state_->fire = nullptr; }

 private:
  std::shared_ptr<RigTimer> state_;
};

QVariantList toVariants(const QList<QJsonObject>& list) {
  QVariantList out;
  for (const auto& o : list) out.append(o.toVariantMap());
  return out;
}

}  // namespace

EngineRig::EngineRig(QObject* parent)
    : QObject(parent),
      now_(std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now())),
      bridge_(new RigBridge) {
  EngineControllerOptions options;
  auto now = now_;
  options.now = [now] { return *now; };
  controller_ = std::make_unique<EngineController>(std::unique_ptr<PlaybackEngineBridge>(bridge_), options);
  view_ = std::make_unique<EngineViewState>(controller_.get());
  connect(bridge_, &RigBridge::touched, this, &EngineRig::bridgeChanged);
  auto autostart = std::make_unique<RigAutostart>();
  autostart_ = autostart.get();
  restartTimer_ = std::make_shared<RigTimer>();
  EngineSupervisorOptions supervision;
  // The system time since the epoch is reinterpreted as a steady time, so advance(5000) moves the
  // supervisor's clock by exactly 5000 ms as well.
  supervision.now = [now] {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(now->time_since_epoch()));
  };
  unattended_ = std::make_unique<UnattendedController>(
      controller_.get(), std::make_shared<UnattendedStore>(preferences_.path() + QStringLiteral("/Lirato")),
      std::move(autostart), std::make_unique<RigOneShot>(restartTimer_), supervision);
}

EngineRig::~EngineRig() {
  // The unattended switches go first because they hold the controller; held replies are then
  // released so no future is left pending while the view and controller are disposed.
  unattended_.reset();
  bridge_->release();
  view_->dispose();
  controller_->dispose();
}

QVariantList EngineRig::sent() const { return toVariants(bridge_->sent); }
QVariantList EngineRig::configureCalls() const { return toVariants(bridge_->configured); }
int EngineRig::starts() const { return bridge_->starts; }
int EngineRig::stops() const { return bridge_->stops; }
int EngineRig::inspections() const { return bridge_->inspections; }
bool EngineRig::holdReplies() const { return bridge_->hold; }
void EngineRig::setHoldReplies(bool hold) {
  bridge_->hold = hold;
  emit bridgeChanged();
}

void EngineRig::setInfo(const QVariantMap& reply) { bridge_->inspectReply = QJsonObject::fromVariantMap(reply); }

// An empty text means success; any other text becomes a failure carrying that message.
static Status statusOf(const QString& text) { return text.isEmpty() ? Status{} : Status(failure(text)); }

void EngineRig::setInfoError(const QString& text) {
  if (text.isEmpty()) {
    bridge_->inspectReply = QJsonObject{};
  } else {
    bridge_->inspectReply = failure(text);
  }
}
void EngineRig::setStartError(const QString& text) { bridge_->startReply = statusOf(text); }
void EngineRig::setStopError(const QString& text) { bridge_->stopReply = statusOf(text); }
void EngineRig::setSendError(const QString& text) { bridge_->sendReply = statusOf(text); }

void EngineRig::push(const QVariantMap& event) { bridge_->push(QJsonObject::fromVariantMap(event)); }

void EngineRig::release() { bridge_->release(); }

bool EngineRig::autostartFails() const { return autostart_->fails; }
void EngineRig::setAutostartFails(bool fails) { autostart_->fails = fails; }

QVariantMap EngineRig::storedSwitches() const {
  QFile file(preferences_.path() + QStringLiteral("/Lirato/unattended.json"));
  // With no switches stored yet, the result is an empty map.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

void EngineRig::fireRestart() {
  // The callback is cleared before it runs, so one that arms the timer again keeps its new
  // callback, and a second call with nothing armed does nothing.
  if (auto fire = std::exchange(restartTimer_->fire, nullptr)) fire();
}

void EngineRig::advance(int ms) {
  // The controller's own 2-second tick notices the new time; tests wait for the effect.
  *now_ += std::chrono::milliseconds(ms);
}

QVariantMap EngineRig::statusEvent(const QVariantList& zones, const QVariantList& details) const {
  QVariantList detailList;
  for (qsizetype i = 0; i < details.size(); ++i) {
    QVariantMap d = details[i].toMap();
    // Details fill in zone_id by position: zones [{zone_id:"A"}] with details [{}, {}] gives the
    // first detail "A" and leaves the second without one.
    if (!d.contains(QStringLiteral("zone_id")) && i < zones.size()) {
      d.insert(QStringLiteral("zone_id"), zones[i].toMap().value(QStringLiteral("zone_id")));
    }
    detailList.append(d);
  }
  return {{QStringLiteral("type"), QStringLiteral("status")},
          {QStringLiteral("report"),
           QVariantMap{{QStringLiteral("applied_config_revision"), 1}, {QStringLiteral("zones"), zones}}},
          {QStringLiteral("zones"), detailList}};
}

void EngineRig::bringUp(const QVariantList& zones, const QVariantList& details) {
  // Held replies would stop refresh and start from finishing, so hold is switched off for them and
  // restored afterwards; a timeout only warns and the events are still pushed.
  const bool hold = bridge_->hold;
  bridge_->hold = false;
  bridge_->inspectReply = QJsonObject{
      {QStringLiteral("protocol"), 1},
      {QStringLiteral("version"), QStringLiteral("1.0.0")},
      {QStringLiteral("configured"), true},
      {QStringLiteral("running"), false},
      {QStringLiteral("capabilities"),
       QJsonArray{"play", "pause", "resume", "stop", "next", "previous", "volume", "playlist_read"}},
      {QStringLiteral("settings"), QJsonObject{{QStringLiteral("server"), QStringLiteral("https://musica.example.com")},
                                               {QStringLiteral("backend"), QStringLiteral("oto")},
                                               {QStringLiteral("mode"), QStringLiteral("stereo")}}}};
  auto refreshed = controller_->refresh();
  if (!QTest::qWaitFor([&] { return refreshed.isFinished(); }, 10000)) qWarning("bringUp: refresh never finished");
  auto started = controller_->start();
  if (!QTest::qWaitFor([&] { return started.isFinished(); }, 10000)) qWarning("bringUp: start never finished");
  bridge_->hold = hold;
  // Both the sync and heartbeat channels are marked connected before the status event, matching
  // the order a live engine reports in.
  for (const char* channel : {"sync", "heartbeat"}) {
    bridge_->push(QJsonObject{{QStringLiteral("type"), QStringLiteral("connection")},
                              {QStringLiteral("channel"), QString::fromLatin1(channel)},
                              {QStringLiteral("connected"), true}});
  }
  bridge_->push(QJsonObject::fromVariantMap(statusEvent(zones, details)));
}

}  // namespace lirato::desktop::testing

#include "engine_rig.moc"
