/*
 * Builds venue JSON documents for end-to-end tests and drives a simulator server process through
 * its admin HTTP interface. Both venue builders produce a device id, token, one-second heartbeat
 * and poll intervals, websocket off and a list of zones, while makeToneSong renders MP3 files with
 * sox and lame for such playlists. SimulatorProcess::start must succeed before admin or state,
 * because both build their URLs from the "admin" field of the ready line that start parses.
 * reportZone picks one zone out of a state report by its id.
 */
#include "e2e_venue.hpp"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <memory>

namespace lirato::desktop::testing {

namespace {

// Fixture songs point at files under FIXTURES_DIR, so song("tono-mono", "mono-44100.mp3") gives
// the file FIXTURES_DIR "/mono-44100.mp3".
QJsonObject song(const char* id, const char* fixture) {
  return QJsonObject{{"song_id", id}, {"file", QStringLiteral(FIXTURES_DIR "/") + QLatin1String(fixture)}};
}

// Zone "Zona <id>" at volume 80, routed to `channels` of the device in `mode` ("stereo" or
// "mono"), with a playlist of `songs`.
QJsonObject routedZone(const QString& id, const QString& mode, const QJsonArray& channels, const QJsonArray& songs) {
  return QJsonObject{{"zone_id", id},
                     {"name", "Zona " + id},
                     {"volume", 80},
                     {"channel_mode", mode},
                     {"output", QJsonObject{{"device_id", "default"}, {"channels", channels}}},
                     {"playlist", QJsonObject{{"playlist_id", "pl-" + id}, {"name", "Lista " + id}, {"songs", songs}}}};
}

}  // namespace

QJsonObject recoveryVenue(const QString& deviceId, const QString& token, const QString& a1, const QString& a2,
                          const QString& b1, int bChannel) {
  // Takes full file paths such as those from makeToneSong, so unlike song it adds no FIXTURES_DIR
  // prefix.
  const auto track = [](const char* id, const QString& file) { return QJsonObject{{"song_id", id}, {"file", file}}; };
  // Zone A plays a1 then a2 in stereo on channels 1 and 2, and zone B plays b1 in mono on the
  // single channel bChannel, both on device "default".
  return QJsonObject{
      {"device_id", deviceId},
      {"token", token},
      {"profile", "shared_stereo_mp3"},
      {"heartbeat_interval_seconds", 1},
      {"poll_interval_seconds", 1},
      {"media_lifetime_seconds", 3600},
      {"websocket", false},
      {"zones", QJsonArray{routedZone("A", "stereo", {1, 2}, {track("a1", a1), track("a2", a2)}),
                           routedZone("B", "mono", {bChannel}, {track("b1", b1)})}}};
}

// Returns the MP3 path, or an empty string when either tool does not finish within the limit or
// exits nonzero, so callers can test isEmpty.
QString makeToneSong(const QString& dir, const QString& name, int left, int right, int seconds) {
  // Generous: the machine may be busy.
  constexpr int kToolLimitMs = 90000;
  const QString wav = dir + "/" + name + ".wav", mp3 = dir + "/" + name + ".mp3";
  QProcess sox;
  // Writes a 16-bit 44.1 kHz two-channel WAV holding `left` Hz in one channel and `right` Hz in
  // the other for `seconds` seconds, lowered by 6 dB.
  sox.start("/usr/bin/sox",
            {"-q", "-R", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", QString::number(seconds),
             "sine", QString::number(left), "sine", QString::number(right), "gain", "-6"});
  if (!sox.waitForFinished(kToolLimitMs) || sox.exitCode() != 0) return {};
  QProcess lame;
  lame.start("/usr/bin/lame", {"--quiet", "--cbr", "-b", "128", "--noreplaygain", "-m", "s", wav, mp3});
  if (!lame.waitForFinished(kToolLimitMs) || lame.exitCode() != 0) return {};
  // The WAV is removed only after a successful encode, so a failed run leaves it in dir.
  QFile::remove(wav);
  return mp3;
}

QJsonObject e2eVenue(const QString& deviceId, const QString& token, bool withEmptyZone,
                     const QJsonArray& moreSalonSongs) {
  // The two fixture songs always come first, followed by moreSalonSongs in their given order.
  QJsonArray salonSongs{song("tonos-estereo", "stereo-44100.mp3"), song("tono-mono", "mono-44100.mp3")};
  for (const auto& s : moreSalonSongs) salonSongs.append(s);
  QJsonObject salon{
      {"zone_id", "salon"},
      {"name", QStringLiteral("Salón principal")},
      {"volume", 70},
      {"channel_mode", "stereo"},
      {"output", QJsonValue::Null},
      {"playlist", QJsonObject{{"playlist_id", "pl-salon"}, {"name", "Tarde tranquila"}, {"songs", salonSongs}}}};
  QJsonObject terraza{{"zone_id", "terraza"},
                      {"name", "Terraza"},
                      {"volume", 55},
                      {"channel_mode", "mono"},
                      {"output", QJsonValue::Null},
                      {"playlist", QJsonObject{{"playlist_id", "pl-terraza"},
                                               {"name", "Exterior"},
                                               {"songs", QJsonArray{song("tono-mono", "mono-44100.mp3")}}}}};
  // Zones appear in this order, with the optional "barra" zone last.
  QJsonArray zones{salon, terraza};
  if (withEmptyZone) {
    // "barra" has a null playlist, giving the tests a zone with nothing to play.
    zones.append(QJsonObject{{"zone_id", "barra"},
                             {"name", "Barra"},
                             {"volume", 40},
                             {"channel_mode", "stereo"},
                             {"output", QJsonValue::Null},
                             {"playlist", QJsonValue::Null}});
  }
  return QJsonObject{{"device_id", deviceId},
                     {"token", token},
                     {"profile", "shared_stereo_mp3"},
                     {"heartbeat_interval_seconds", 1},
                     {"poll_interval_seconds", 1},
                     {"media_lifetime_seconds", 600},
                     {"websocket", false},
                     {"zones", zones}};
}

// When the report has no zones array or no zone matches, the result is an empty object; with
// duplicate ids the first match wins.
QJsonObject reportZone(const QJsonObject& report, const QString& zoneId) {
  for (const auto& z : report.value("zones").toArray()) {
    if (z.toObject().value("zone_id").toString() == zoneId) return z.toObject();
  }
  return {};
}

SimulatorProcess::SimulatorProcess() {
  http_.setProxy(QNetworkProxy::NoProxy);  // the admin side is on loopback
}

SimulatorProcess::~SimulatorProcess() {
  // A process that never started or has already exited needs no shutdown.
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // A process that ignores terminate within 30 s is killed, and the second wait reaps it before
  // the QProcess is destroyed.
  if (!process_.waitForFinished(30000)) process_.kill();
  process_.waitForFinished(30000);
}

bool SimulatorProcess::start(const QString& dir, const QJsonObject& venue, int limitMs, const QStringList& extraArgs) {
  QDir root(dir);
  // mkpath also succeeds when "pki" already exists, so a directory can be reused.
  if (!root.mkpath("pki")) {
    error = QStringLiteral("cannot create ") + root.filePath("pki");
    return false;
  }
  QFile file(root.filePath("venue.json"));
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(venue).toJson()) < 0) {
    error = QStringLiteral("cannot write ") + file.fileName();
    return false;
  }
  // Closing flushes venue.json before the simulator is launched to read it.
  file.close();

  process_.setProgram(QStringLiteral(DEVSERVER_PATH));
  // extraArgs come after the venue and state options.
  process_.setArguments(QStringList{"--venue", root.filePath("venue.json"), "--state", root.filePath("pki")} +
                        extraArgs);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // its log helps a failing run
  process_.start();
  if (!process_.waitForStarted(limitMs)) {
    error = process_.errorString();
    return false;
  }
  // Waits until a whole line is available or the process stops; the second canReadLine check tells
  // an exit without output apart from a ready line.
  if (!QTest::qWaitFor([&] { return process_.canReadLine() || process_.state() != QProcess::Running; }, limitMs) ||
      !process_.canReadLine()) {
    error = QStringLiteral("the simulator never printed its ready line");
    return false;
  }
  // A line that is not a JSON object gives an empty object, which then fails the key check below.
  ready = QJsonDocument::fromJson(process_.readLine()).object();
  // All five keys must hold strings, because admin and state later read "admin" as their base URL.
  for (const char* key : {"server", "admin", "ca_file", "token", "device_id"}) {
    if (!ready.value(QLatin1String(key)).isString()) {
      error = QStringLiteral("the ready line lacks ") + QLatin1String(key);
      return false;
    }
  }
  return true;
}

bool SimulatorProcess::admin(const QByteArray& verb, const QString& path, const QJsonObject& body, int limitMs) {
  QNetworkRequest request(QUrl(ready.value("admin").toString() + path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  // The body is sent as compact JSON with any verb, and the unique_ptr deletes the reply on every
  // return path, including a timeout.
  std::unique_ptr<QNetworkReply> reply(
      http_.sendCustomRequest(request, verb, QJsonDocument(body).toJson(QJsonDocument::Compact)));
  if (!QTest::qWaitFor([&] { return reply->isFinished(); }, limitMs)) return false;
  // False on timeout or on any network or HTTP error status.
  return reply->error() == QNetworkReply::NoError;
}

std::optional<QJsonObject> SimulatorProcess::state(int limitMs) {
  QNetworkRequest request(QUrl(ready.value("admin").toString() + QStringLiteral("/admin/state")));
  std::unique_ptr<QNetworkReply> reply(http_.get(request));
  // Gives nullopt on timeout or on error, which is also logged; a body that is not a JSON object
  // gives an empty object instead.
  if (!QTest::qWaitFor([&] { return reply->isFinished(); }, limitMs)) return std::nullopt;
  if (reply->error() != QNetworkReply::NoError) {
    qWarning() << "admin state:" << reply->errorString();
    return std::nullopt;
  }
  return QJsonDocument::fromJson(reply->readAll()).object();
}

}  // namespace lirato::desktop::testing
