// Requests from the desktop app: playback through the same path as server commands, and
// desktop volumes that last until the configuration revision changes.

#include <algorithm>

#include "control/runtime.hpp"
#include "engine/manager.hpp"

namespace lirato::control {

namespace {

// Chooses where a desktop action goes: command actions become a Command and run through execute,
// while volume is handled by setDesktopVolume.
enum class desktopHandlerKind { command, volume };

struct desktopOperation {
  std::string_view name;
  desktopHandlerKind handler;
};

// The order of this table is the order DesktopCapabilities reports.
constexpr desktopOperation desktopOperations[] = {
    {"play", desktopHandlerKind::command},   {"pause", desktopHandlerKind::command},
    {"resume", desktopHandlerKind::command}, {"stop", desktopHandlerKind::command},
    {"next", desktopHandlerKind::command},   {"previous", desktopHandlerKind::command},
    {"volume", desktopHandlerKind::volume},
};

// Linear search; nullptr means the action is unknown, and executeDesktop answers that with an
// unsupported-action failure.
const desktopOperation* findDesktopOperation(std::string_view name) {
  for (const auto& op : desktopOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// Limit on remembered request results. Once it is reached, new request IDs are refused, but IDs
// already stored still get their stored answer.
constexpr std::size_t kMaxDesktopResults = 4096;
// An empty request ID, or one longer than this, is dropped without any result event.
constexpr std::size_t kMaxRequestID = 128;

}  // namespace

std::vector<std::string> DesktopCapabilities() {
  std::vector<std::string> caps;
  for (const auto& op : desktopOperations) caps.emplace_back(op.name);
  caps.emplace_back("playlist_read");
  return caps;
}

// With no observer nothing is emitted, although the caller has already stored the result.
void Runtime::desktopResult(const std::string& requestID, const Result& result) {
  if (!observer_) return;
  DesktopEvent ev;
  ev.Type = "command_result";
  ev.At = now();
  ev.RequestID = requestID;
  ev.Result = result;
  observer_(ev);
}

void Runtime::executeDesktop(const DesktopRequest& req) {
  if (req.RequestID.empty() || req.RequestID.size() > kMaxRequestID) return;
  // A repeated request ID replays the stored result instead of running again, so a resent line
  // cannot act twice.
  if (auto it = desktopResults_.find(req.RequestID); it != desktopResults_.end()) {
    desktopResult(req.RequestID, it->second);
    return;
  }
  if (desktopResults_.size() >= kMaxDesktopResults) {
    desktopResult(req.RequestID,
                  failed(std::string(kCodeSessionLimit), "Reinicie el motor para abrir otra sesion de control"));
    return;
  }
  Result result;
  const desktopOperation* op = findDesktopOperation(req.Action);
  if (!op) {
    result = failed(std::string(kCodeUnsupportedAction), "Accion desktop no admitida");
  } else if (op->handler == desktopHandlerKind::volume) {
    result = setDesktopVolume(req);
  } else if (req.Volume) {
    result = failed(std::string(kCodeInvalidVolume), "Solo volume admite el parametro volume");
  } else if (journalBlocked_) {
    // Playback may replace a server command's load, whose result must go to the journal.
    result = failed(std::string(kCodePersistenceFailed),
                    "Disco lleno o sin escritura: las órdenes esperan hasta que se pueda guardar el registro "
                    "durable (" +
                        *journalBlocked_ + ")");
  } else {
    // The command is shaped like a server command so it goes through the same supersede and
    // execute path. The "desktop:" prefix keeps its ID apart from server command IDs in pending_.
    Command cmd;
    cmd.CommandID = "desktop:" + req.RequestID;
    cmd.Sequence = 0;
    cmd.ZoneID = req.ZoneID;
    cmd.ConfigRevision = req.ConfigRevision;
    cmd.Action = req.Action;
    cmd.SongID = req.SongID;
    // The expiry is set on the server clock, the same clock that execute and supersede use to
    // check expiry, so the command stays valid for 30 seconds.
    cmd.ExpiresAt = client_->serverClock().now() + std::chrono::seconds(30);
    // Earlier loads in the same zone are completed as superseded before the new one starts; if
    // completing one fails, this request does not run.
    if (supersede(cmd)) {
      result = failed(std::string(kCodePersistenceFailed), "No se pudo reemplazar la orden anterior");
    } else {
      result = execute(cmd);
      // Tagging the pending load with the request ID makes completePending send its final result
      // to the desktop instead of the journal.
      if (result.Outcome == kOutcomePending) {
        std::lock_guard lock(mu_);
        if (auto it = pending_.find(cmd.CommandID); it != pending_.end()) it->second.desktopRequestID = req.RequestID;
      }
    }
  }
  // The result is stored before it is emitted. A pending result is later overwritten by
  // completePending when the load ends.
  desktopResults_[req.RequestID] = result;
  desktopResult(req.RequestID, result);
}

Result Runtime::setDesktopVolume(const DesktopRequest& req) {
  std::lock_guard lock(mu_);
  // For example, 101, -1, a missing volume, or any song_id alongside it are all rejected here.
  if (!req.Volume || *req.Volume < 0 || *req.Volume > 100 || req.SongID) {
    return failed(std::string(kCodeInvalidVolume), "El volumen debe ser un entero entre 0 y 100");
  }
  // A configuration error also counts as a mismatch, even when the revisions are equal.
  if (req.ConfigRevision != config_.ConfigRevision || configError_) {
    return failed(std::string(kCodeConfigRevisionMismatch), "La configuracion cambio; actualice el estado");
  }
  if (!audio_) return failed(std::string(kCodeUnsupportedAction), "Motor sin salida de audio");
  // The zone must be in the applied configuration and must also be present in the audio manager;
  // the two checks have different messages.
  const bool configured = config_.Zones && std::any_of(config_.Zones->begin(), config_.Zones->end(),
                                                       [&](const Zone& z) { return z.ZoneID == req.ZoneID; });
  if (!configured) return failed(std::string(kCodeZoneNotAssigned), "Zona no asignada");
  auto zone = audio_->Zone(req.ZoneID);
  if (!zone) return failed(std::string(kCodeZoneNotAssigned), "Zona no disponible");
  // The percentage is scaled to a gain from 0 to 1, so 50 becomes 0.5; a non-empty error from
  // SetVolume makes the request fail.
  if ((*zone)->SetVolume(static_cast<double>(*req.Volume) / 100.0)) {
    return failed(std::string(kCodeVolumeFailed), "No se pudo aplicar el volumen");
  }
  // The volume is kept so that desktopSnapshot can report it in place of the volume the report
  // gives.
  localVolumes_[req.ZoneID] = *req.Volume;
  return succeeded();
}

DesktopEvent Runtime::desktopSnapshot() {
  // The report is built before mu_ is taken; the rest of the snapshot reads shared state under the
  // lock.
  Report rep = report(/*forDesktop=*/true);
  std::lock_guard lock(mu_);
  DesktopEvent ev;
  ev.Type = "status";
  ev.At = now();
  for (ZoneState& s : rep.Zones) {
    if (auto it = localVolumes_.find(s.ZoneID); it != localVolumes_.end()) s.Volume = it->second;
  }
  ev.Report = std::move(rep);
  if (output_) {
    // The buffer fallback appears only when the output exposes a fallback source and that source
    // reports one.
    if (audio::BufferFallbackSource* sizes = audio::bufferFallbackOf(*output_)) {
      if (auto fb = sizes->bufferFallback()) ev.BufferFallback = DesktopBufferFallback{fb->Stored, fb->Used};
    }
  }
  // Zones follow configuration order; playback position, duration and level are filled in only for
  // zones the audio manager currently holds.
  if (config_.Zones) {
    for (const Zone& z : *config_.Zones) {
      DesktopZone dz;
      dz.ZoneID = z.ZoneID;
      dz.Name = z.Name;
      if (z.Playlist) {
        dz.Playlist = z.Playlist->Name;
        if (z.Playlist->Songs) {
          for (const Song& s : *z.Playlist->Songs) dz.Songs.push_back(s.SongID);
        }
      }
      if (audio_) {
        if (auto zone = audio_->Zone(z.ZoneID)) {
          const auto state = (*zone)->GetState();
          dz.PositionMS = state.PositionMS;
          dz.DurationMS = state.DurationMS;
          dz.LevelDBFS = state.LevelDBFS;
        }
      }
      ev.Zones.push_back(std::move(dz));
    }
  }
  return ev;
}

}  // namespace lirato::control
