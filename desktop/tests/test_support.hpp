#pragma once
// Shared pieces of the desktop tests: waiting on futures through the event loop, a clock the test
// moves by hand, and an in-process bridge whose answers the test decides.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>
#include <chrono>
#include <memory>

#include "services/engine_bridge.hpp"

namespace lirato::desktop::testing {

// Lets the event loop run until `future` has finished (generous limit; false if it never does).
template <class T>
bool finish(const QFuture<T>& future, int limitMs = 30000) {
  return QTest::qWaitFor([&] { return future.isFinished(); }, limitMs);
}

inline QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The desktop-info answer of an engine that is configured and not running.
inline constexpr const char* kConfiguredInfo =
    R"({"protocol":1,"version":"0.8.4","configured":true,"running":false,)"
    R"("capabilities":["play","pause","resume","stop","next","previous","volume","playlist_read"],)"
    R"("settings":{"backend":"oto","server":"https://musica.example.com","mode":"stereo"}})";

struct ManualClock {
  std::shared_ptr<std::chrono::system_clock::time_point> at =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::sys_days{std::chrono::January / 5 / 2026});
  void advance(std::chrono::milliseconds d) const { *at += d; }
  std::function<std::chrono::system_clock::time_point()> fn() const {
    auto shared = at;
    return [shared] { return *shared; };
  }
};

// A bridge without a process: it records what the controller asks and answers with what the test
// put in place. Answers left as null futures stay unfinished until the test completes them.
class FakeBridge final : public PlaybackEngineBridge {
  Q_OBJECT

 public:
  QList<QJsonObject> sent;
  int starts = 0;
  int stops = 0;
  int inspections = 0;
  QList<QJsonObject> configured;
  Outcome<QJsonObject> inspectReply = QJsonObject{};
  Outcome<QJsonObject> configureReply = QJsonObject{{QStringLiteral("saved"), true}};
  Status startReply;
  Status stopReply;
  Status sendReply;

  QFuture<Status> start() override {
    ++starts;
    return ready(startReply);
  }
  QFuture<Status> stop() override {
    ++stops;
    return ready(stopReply);
  }
  QFuture<Outcome<QJsonObject>> inspect() override {
    ++inspections;
    return ready(inspectReply);
  }
  QFuture<Outcome<QJsonObject>> configure(const EngineSettings& settings, const QString& token) override {
    configured.append(QJsonObject{{QStringLiteral("settings"), settings.toJson()}, {QStringLiteral("token"), token}});
    return ready(configureReply);
  }
  QFuture<Status> dispose() override { return ready(Status{}); }
  QFuture<Status> sendPlayback(const QJsonObject& request) override {
    sent.append(request);
    return ready(sendReply);
  }

  void push(const QJsonObject& event) { emit this->event(event); }
};

}  // namespace lirato::desktop::testing
