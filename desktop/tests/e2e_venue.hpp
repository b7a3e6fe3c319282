#pragma once
// The venue the desktop end-to-end programs drive, served by a real `lirato-devserver` that the
// test starts: zones over the engine's MP3 fixtures with one-second intervals (heartbeats and
// cycles come quickly), the simulator's ready line and its admin state.

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace lirato::desktop::testing {

// "salon" (stereo, songs "tonos-estereo" and "tono-mono" and then `moreSalonSongs`, volume 70)
// and "terraza" (mono, song "tono-mono", volume 55), plus "barra" without a playlist when
// `withEmptyZone`.
QJsonObject e2eVenue(const QString& deviceId, const QString& token, bool withEmptyZone,
                     const QJsonArray& moreSalonSongs = {});

// The zone's entry in a report (a heartbeat body or the report of a status event).
QJsonObject reportZone(const QJsonObject& report, const QString& zoneId);

// The venue the output-recovery programs heal: "Zona A" (stereo, songs "a1" and "a2" from the
// files `a1` and `a2`) on device channels 1 and 2, and "Zona B" (mono, song "b1") on channel
// `bChannel`, both at volume 80, with one-second cycles and no WebSocket.
QJsonObject recoveryVenue(const QString& deviceId, const QString& token, const QString& a1, const QString& a2,
                          const QString& b1, int bChannel);

// A song of `seconds` seconds with a tone per side, made with sox and lame into `dir` as the
// engine's tests make theirs, for a zone that must still play the same song after an outage.
// Empty when a tool failed.
QString makeToneSong(const QString& dir, const QString& name, int left, int right, int seconds);

class SimulatorProcess {
 public:
  SimulatorProcess();
  ~SimulatorProcess();  // ends the simulator if still running

  // Writes `venue` into `dir`, starts the simulator with its state in `dir`/pki (and
  // `extraArgs`, e.g. where to listen) and waits up to `limitMs` for its ready line (server,
  // admin, ca_file, token, device_id). On failure returns false with the reason in `error`.
  bool start(const QString& dir, const QJsonObject& venue, int limitMs, const QStringList& extraArgs = {});
  // GET /admin/state; nullopt when it failed or did not answer within `limitMs`.
  std::optional<QJsonObject> state(int limitMs);
  // One admin call (a change); true when it was accepted within `limitMs`.
  bool admin(const QByteArray& verb, const QString& path, const QJsonObject& body, int limitMs);

  QJsonObject ready;
  QString error;

 private:
  QProcess process_;
  QNetworkAccessManager http_;
};

}  // namespace lirato::desktop::testing
