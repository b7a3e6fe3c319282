// Command execution and the loads that stay pending until their song is playing.

#include <algorithm>

#include "base/format.hpp"
#include "control/runtime.hpp"
#include "decoder/decoder.hpp"
#include "engine/manager.hpp"

namespace lirato::control {

namespace {

// `serverNow`: the server's clock, which set the command's expiry.
bool expired(const Command& cmd, Time serverNow) { return cmd.ExpiresAt == kZeroTime || cmd.ExpiresAt <= serverNow; }

const Zone* findZone(const Config& cfg, std::string_view id) {
  if (!cfg.Zones) return nullptr;
  for (const Zone& z : *cfg.Zones) {
    if (z.ZoneID == id) return &z;
  }
  return nullptr;
}

// Zones with no playlist, or a playlist with no songs, get a shared static empty list. It is
// returned by reference, so callers can iterate without extra checks.
const std::vector<Song>& songsOf(const Zone& zone) {
  static const std::vector<Song> none;
  return zone.Playlist && zone.Playlist->Songs ? *zone.Playlist->Songs : none;
}

// With no song_id there is nothing to check. A song_id is allowed only on play, and it must name a
// song in the zone's playlist.
std::optional<Failure> validateSongSelection(const Command& cmd, const Zone& zone) {
  if (!cmd.SongID) return std::nullopt;
  if (cmd.Action != kActionPlay) return Failure{std::string(kCodeInvalidSong), "Solo play admite song_id"};
  const auto& songs = songsOf(zone);
  if (std::none_of(songs.begin(), songs.end(), [&](const Song& s) { return s.SongID == *cmd.SongID; })) {
    return Failure{std::string(kCodeSongNotAssigned), "Cancion fuera de la playlist de la zona"};
  }
  return std::nullopt;
}

Result fromFailure(const Failure& f) { return failed(f.Code, f.Message); }

}  // namespace

// Checks run in a fixed order: expiry, zone, revision. A failure at an earlier step hides any
// later one. Without audio, only stop succeeds, and it does nothing.
Result Runtime::execute(const Command& cmd) {
  std::lock_guard lock(mu_);
  // A zero expiry counts as already expired.
  if (expired(cmd, client_->serverClock().now())) return failed(std::string(kCodeCommandExpired), "Orden vencida");
  const Zone* zone = findZone(config_, cmd.ZoneID);
  if (!zone) return failed(std::string(kCodeZoneNotAssigned), "Zona no asignada");
  if (cmd.ConfigRevision != config_.ConfigRevision) {
    return failed(std::string(kCodeConfigRevisionMismatch), "Revisión distinta de la aplicada");
  }
  if (audio_) {
    if (auto f = validateSongSelection(cmd, *zone)) return fromFailure(*f);
    return executeAudio(cmd, *zone);
  }
  if (cmd.Action == kActionStop) return succeeded();
  return failed(std::string(kCodeUnsupportedAction), "Engine de configuración sin reproducción de audio");
}

Result Runtime::executeAudio(const Command& cmd, const Zone& zone) {
  auto z = audio_->Zone(zone.ZoneID);
  if (!z) {
    // Only after an apply that failed once the manager had taken the new zone set: answer as
    // the desktop volume handler does for the same situation.
    return failed(std::string(kCodeZoneNotAssigned), "Zona no disponible");
  }
  if (cmd.Action == kActionStop || cmd.Action == kActionPause || cmd.Action == kActionResume) {
    lirato::Error err = cmd.Action == kActionStop    ? (*z)->Stop()
                        : cmd.Action == kActionPause ? (*z)->Pause()
                                                     : (*z)->Resume();
    if (err) return failed(std::string(kCodeNoTrack), err.text());
    return succeeded();
  }
  if (cmd.Action == kActionPlay || cmd.Action == kActionNext || cmd.Action == kActionPrevious) {
    const auto& songs = songsOf(zone);
    if (songs.empty()) return failed(std::string(kCodeEmptyPlaylist), "La playlist esta vacia");
    // A zone with no stored selection starts at index 0.
    std::size_t index = selected_.contains(zone.ZoneID) ? selected_[zone.ZoneID] : 0;
    // execute has already confirmed that the song is in the playlist, so find_if returns a valid
    // position.
    if (cmd.SongID) {
      index = static_cast<std::size_t>(
          std::find_if(songs.begin(), songs.end(), [&](const Song& s) { return s.SongID == *cmd.SongID; }) -
          songs.begin());
    }
    const std::size_t count = songs.size();
    // For example, a stored index of 7 with 5 songs becomes 2.
    index %= count;  // a stale selection never points past the list
    // With 5 songs, next from 4 wraps to 0, and previous from 0 gives (0+5-1)%5 = 4.
    if (cmd.Action == kActionNext) index = (index + 1) % count;
    if (cmd.Action == kActionPrevious) index = (index + count - 1) % count;
    // The selection is stored before PlayVerified is called, so a failed load still moves the
    // zone's position.
    selected_[zone.ZoneID] = index;
    const Song& song = songs[index];
    if (lirato::Error err = (*z)->PlayVerified(song.AudioURL, song.ContentVersion)) {
      return failed(std::string(kCodeNoTrack), err.text());
    }
    // The desktop request ID starts empty; executeDesktop fills it in for desktop loads after this
    // returns.
    pending_[cmd.CommandID] = pendingPlayback{"", cmd, song, false, std::nullopt};
    // The final outcome comes later from finishPending, once the zone's state leaves loading.
    return pending();
  }
  return failed(std::string(kCodeUnsupportedAction), "Accion desconocida");
}

// Only acts when the command would actually run and replace a load: same revision, not expired,
// one of play, next, previous or stop, and a valid song choice.
lirato::Error Runtime::supersede(const Command& cmd) {
  std::lock_guard lock(mu_);
  if (cmd.ConfigRevision != config_.ConfigRevision || expired(cmd, client_->serverClock().now())) return {};
  if (cmd.Action != kActionPlay && cmd.Action != kActionNext && cmd.Action != kActionPrevious &&
      cmd.Action != kActionStop) {
    return {};
  }
  // If the zone is not found, the check is skipped and pending loads for that zone ID are still
  // superseded.
  if (const Zone* zone = findZone(config_, cmd.ZoneID); zone && validateSongSelection(cmd, *zone)) return {};
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.command.ZoneID != cmd.ZoneID) {
      ++it;
      continue;
    }
    const Result superseded = failed(std::string(kCodeCommandSuperseded), "La carga fue reemplazada por otra orden");
    // On the first completion error the method returns at once; this load and any later ones stay
    // in pending_.
    if (lirato::Error err = completePending(it->first, it->second, superseded)) return err;
    it = pending_.erase(it);
  }
  return {};
}

// With desktopOnly set, only loads tagged with a desktop request ID are examined; all others are
// left untouched.
lirato::Error Runtime::finishPending(const Context& ctx, bool applied, bool desktopOnly) {
  std::lock_guard lock(mu_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    pendingPlayback& load = it->second;
    if (desktopOnly && load.desktopRequestID.empty()) {
      ++it;
      continue;
    }
    std::optional<Failure> failure = load.failure;
    // A zone the manager no longer holds ends its load as not assigned.
    auto zone = audio_->Zone(load.command.ZoneID);
    if (!zone) failure = Failure{std::string(kCodeZoneNotAssigned), "Zona retirada"};
    Result result;
    if (failure) {
      result = fromFailure(*failure);
    } else {
      const auto state = (*zone)->GetState();
      // Loads that are still loading or recovering stay pending for a later call.
      if (state.Status == "LOADING" || state.Status == "RECOVERING") {
        ++it;
        continue;
      }
      const auto* http = errors::find<decoder::HTTPError>(state.Error);
      // A 403 response leads to one retry per load, and only when `applied` is true. The retry
      // uses the current configuration's entry with the same song ID, content version and format.
      if (applied && !load.renewed && http && http->Status == 403) {
        load.renewed = true;
        const Song* renewedSong = nullptr;
        if (const Zone* cfgZone = findZone(config_, load.command.ZoneID)) {
          for (const Song& s : songsOf(*cfgZone)) {
            if (s.SongID == load.song.SongID && s.ContentVersion == load.song.ContentVersion &&
                s.Format == load.song.Format) {
              renewedSong = &s;
              break;
            }
          }
        }
        // No retry once the context is done. If the reload is not loading afterwards, the load
        // ends with the error state read before the retry.
        if (renewedSong && !ctx.done()) {
          (void)(*zone)->PlayVerified(renewedSong->AudioURL, renewedSong->ContentVersion);
          if ((*zone)->GetState().Status == "LOADING") {
            loadsAnnounced_.erase(it->first);  // the renewed load's end must wake the loop again
            ++it;
            continue;
          }
        }
      }
      // Whether the load came from the desktop is passed to playbackFailureCode, which picks the
      // failure code.
      result = state.Error ? failed(std::string(playbackFailureCode(state.Error, !load.desktopRequestID.empty())),
                                    state.Error.text())
                           : succeeded();
    }
    if (lirato::Error err = completePending(it->first, load, result)) return err;
    it = pending_.erase(it);
  }
  return {};
}

// Server loads are recorded in the journal, and its error is returned. Desktop loads replace their
// stored result and emit it, and never fail.
lirato::Error Runtime::completePending(const std::string& commandID, const pendingPlayback& load,
                                       const Result& result) {
  if (load.desktopRequestID.empty()) return journal_->record(commandID, result);
  desktopResults_[load.desktopRequestID] = result;
  desktopResult(load.desktopRequestID, result);
  return {};
}

}  // namespace lirato::control
