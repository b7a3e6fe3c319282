// Configuration apply: structural checks, the playback profile and output checks, revision
// order, and pushing zones and routes to the zone manager.

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "base/format.hpp"
#include "base/log.hpp"
#include "control/runtime.hpp"
#include "decoder/decoder.hpp"
#include "engine/manager.hpp"

namespace lirato::control {

namespace {

// A SHA-256 digest written as 64 hex digits, in either case.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Two absent outputs are equal, while an absent one and a present one never are. Only the device
// and the channel list count.
bool sameOutput(const std::optional<Output>& a, const std::optional<Output>& b) {
  if (!a || !b) return !a && !b;
  return a->DeviceID == b->DeviceID && a->Channels == b->Channels;
}

}  // namespace

// An absent song list compares as empty. Songs must match in order by ID, content version and
// format, so a change of URL alone still counts as the same playlist.
bool samePlaylist(const std::optional<Playlist>& a, const std::optional<Playlist>& b) {
  if (!a || !b) return !a && !b;
  if (a->PlaylistID != b->PlaylistID) return false;
  const auto& as = a->Songs ? *a->Songs : std::vector<Song>{};
  const auto& bs = b->Songs ? *b->Songs : std::vector<Song>{};
  if (as.size() != bs.size()) return false;
  for (std::size_t i = 0; i < as.size(); ++i) {
    if (as[i].SongID != bs[i].SongID || as[i].ContentVersion != bs[i].ContentVersion ||
        !(as[i].Format == bs[i].Format)) {
      return false;
    }
  }
  return true;
}

// Compares the profile and each zone in order. Revision and device are not compared, so this tells
// whether one revision's content was sent again unchanged.
bool sameSnapshot(const Config& a, const Config& b) {
  if (a.Profile != b.Profile) return false;
  const auto& az = a.Zones ? *a.Zones : std::vector<Zone>{};
  const auto& bz = b.Zones ? *b.Zones : std::vector<Zone>{};
  if (az.size() != bz.size()) return false;
  for (std::size_t i = 0; i < az.size(); ++i) {
    const Zone& x = az[i];
    const Zone& y = bz[i];
    if (x.ZoneID != y.ZoneID || x.Name != y.Name || x.Volume != y.Volume || x.ChannelMode != y.ChannelMode ||
        !sameOutput(x.Output, y.Output) || !samePlaylist(x.Playlist, y.Playlist)) {
      return false;
    }
  }
  return true;
}

// Expects cfg.Zones and every playlist's Songs to be present, as apply checks first.
lirato::Error validateAudioForOutput(const Config& cfg, bool sharedStereo) {
  if (cfg.Profile != kProfileSharedStereoMP3 && cfg.Profile != kProfileSharedMonoMP3) {
    return lirato::Error("perfil de reproduccion no compatible");
  }
  std::map<std::int64_t, std::string> taken;  // output channel → the zone that took it
  for (const Zone& z : *cfg.Zones) {
    if (z.ChannelMode != kChannelModeMono && z.ChannelMode != kChannelModeStereo) {
      return lirato::Error("unsupported_output: channel_mode debe ser mono o stereo");
    }
    if (cfg.Profile == kProfileSharedMonoMP3 && z.ChannelMode != kChannelModeMono) {
      return lirato::Error("unsupported_output: el perfil mono solo admite zonas mono");
    }
    const std::size_t needs = z.ChannelMode == kChannelModeMono ? 1 : 2;
    // In the shared mix an output may be absent; when one is given it must be the default device
    // with channels exactly [1] for a mono zone or [1, 2] for a stereo one.
    if (sharedStereo) {
      if (z.Output) {
        const std::vector<std::int64_t> want =
            needs == 2 ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{1};
        if (z.Output->DeviceID != "default" || !z.Output->Channels || *z.Output->Channels != want) {
          return errorf(
              "unsupported_output: Oto mezcla todas las zonas en la salida del sistema; zona %q no puede asignar "
              "canales fisicos independientes",
              z.ZoneID);
        }
      }
    } else {
      // Otherwise each zone needs its own default output with one channel per audio channel, and
      // no channel may serve two zones: mono zone A on [3] and stereo zone B on [3, 4] fail at B's
      // channel 3.
      if (!z.Output || z.Output->DeviceID != "default" || !z.Output->Channels || z.Output->Channels->size() != needs) {
        return errorf("unsupported_output: zona %q requiere salida default con %d canal(es)", z.ZoneID, needs);
      }
      for (std::int64_t ch : *z.Output->Channels) {
        if (ch < 1) return errorf("unsupported_output: canal invalido %d en zona %q", ch, z.ZoneID);
        if (auto it = taken.find(ch); it != taken.end()) {
          return errorf("unsupported_output: canal %d compartido por zonas %q y %q", ch, it->second, z.ZoneID);
        }
        taken[ch] = z.ZoneID;
      }
    }
    if (z.Playlist) {
      std::set<std::string> seen;
      for (const Song& s : *z.Playlist->Songs) {
        if (!isHex64(s.ContentVersion)) return lirato::Error("version de contenido SHA256 invalida");
        // Song IDs must be unique within one playlist only; the same song may sit in several
        // zones.
        if (s.SongID.empty() || !seen.insert(s.SongID).second || !decoder::ValidURL(s.AudioURL)) {
          return lirato::Error("cancion o URL HTTPS invalida");
        }
        const AudioFormat& f = s.Format;
        // Only 44100 Hz MP3, mono or stereo, is accepted.
        if (f.Container != "mp3" || f.Codec != "mp3" || f.MimeType != "audio/mpeg" || f.SampleRateHz != 44100 ||
            (f.Channels != 1 && f.Channels != 2)) {
          return lirato::Error("unsupported_format: requiere MP3 44100 Hz");
        }
      }
    }
  }
  return {};
}

// Checks that need no state run before the lock. The revision is compared and the new
// configuration committed under the lock, after the audio side has accepted it.
lirato::Error Runtime::apply(const Config& cfg) {
  if (cfg.DeviceID != deviceID_ || cfg.ConfigRevision < 1 || !cfg.Zones) {
    return lirato::Error("configuración inválida o equipo incorrecto");
  }
  std::set<std::string> ids;
  for (const Zone& z : *cfg.Zones) {
    if (z.ZoneID.empty() || !ids.insert(z.ZoneID).second || z.Volume < 0 || z.Volume > 100 ||
        (z.ChannelMode != kChannelModeMono && z.ChannelMode != kChannelModeStereo)) {
      return lirato::Error("zona inválida");
    }
    if (!audio_ && z.Output) return lirato::Error("esta etapa no admite salidas de audio; configure output=null");
    if (z.Playlist && (z.Playlist->PlaylistID.empty() || !z.Playlist->Songs)) {
      return lirato::Error("playlist inválida");
    }
  }
  if (audio_) {
    // An empty negotiated profile accepts any; otherwise the configuration must use the negotiated
    // one.
    if (!client_->profile().empty() && client_->profile() != cfg.Profile) {
      return lirato::Error("perfil diferente al negociado");
    }
    if (lirato::Error err = validateAudioForOutput(cfg, sharedStereo_)) return err;
  }
  std::lock_guard lock(mu_);
  // An equal revision passes: with audio it must carry the same content, and without audio it is
  // simply applied again.
  if (cfg.ConfigRevision < config_.ConfigRevision) return lirato::Error("revisión regresiva");
  if (audio_) {
    if (cfg.ConfigRevision == config_.ConfigRevision && !sameSnapshot(cfg, config_)) {
      return lirato::Error("contenido diferente para la misma revision");
    }
  }
  auto localVolumes = localVolumesUnder(cfg);
  if (audio_) {
    // On failure here config_ and the local volumes stay as they were.
    if (lirato::Error err = applyAudio(cfg, localVolumes)) return err;
  }
  for (const Zone& z : *cfg.Zones) {
    const auto replaced = localVolumes_.find(z.ZoneID);
    // Logs each zone whose volume, set from the app, is dropped by this configuration.
    if (replaced != localVolumes_.end() && !localVolumes.contains(z.ZoneID)) {
      log::printf("Zona %q: el servidor fijó el volumen en %d %%, en lugar del %d %% puesto desde la app", z.Name,
                  z.Volume, replaced->second);
    }
  }
  localVolumes_ = std::move(localVolumes);
  config_ = cfg;
  configError_.reset();
  return {};
}

// Under a new revision, an app-set volume survives only where the zone's configured volume is
// unchanged. If zone A was set to 40 in the app while the server said 70, it keeps 40 when the new
// revision still says 70, and drops it when the revision says 55 or no longer has zone A.
std::map<std::string, std::int64_t> Runtime::localVolumesUnder(const Config& cfg) const {
  // The same revision changes no configured volume, so every local one stays.
  if (cfg.ConfigRevision == config_.ConfigRevision) return localVolumes_;
  const auto configured = [](const Config& c, const std::string& id) -> std::optional<std::int64_t> {
    if (!c.Zones) return std::nullopt;
    const auto z = std::find_if(c.Zones->begin(), c.Zones->end(), [&](const Zone& zone) { return zone.ZoneID == id; });
    if (z == c.Zones->end()) return std::nullopt;
    return z->Volume;
  };
  std::map<std::string, std::int64_t> kept;
  for (const auto& [id, volume] : localVolumes_) {
    const auto before = configured(config_, id);
    if (before && before == configured(cfg, id)) kept.emplace(id, volume);
  }
  return kept;
}

// Reconfigures the manager's zone set first, then compares each zone with the configuration still
// held in config_ to decide what to restart, and sets every zone's volume.
lirato::Error Runtime::applyAudio(const Config& cfg, const std::map<std::string, std::int64_t>& localVolumes) {
  std::vector<engine::ZoneConfig> zones;
  for (const Zone& z : *cfg.Zones) {
    engine::ZoneConfig zc;
    zc.ID = z.ZoneID;
    // The shared mix passes no channels.
    if (!sharedStereo_ && z.Output && z.Output->Channels) {
      // Checked to be at least 1; a channel past what an int holds can only be refused later.
      for (std::int64_t ch : *z.Output->Channels) {
        zc.OutputChannels.push_back(static_cast<int>(std::min<std::int64_t>(ch, std::numeric_limits<int>::max())));
      }
    }
    zones.push_back(std::move(zc));
  }
  if (lirato::Error err = audio_->Reconfigure(zones)) return err;
  const std::vector<Zone> noZones;
  const std::vector<Zone>& oldZones = config_.Zones ? *config_.Zones : noZones;
  for (const Zone& z : *cfg.Zones) {
    const auto old =
        std::find_if(oldZones.begin(), oldZones.end(), [&](const Zone& o) { return o.ZoneID == z.ZoneID; });
    // A new zone, or a changed playlist, output or channel mode, counts as changed; a change of
    // volume alone does not.
    const bool changed = old == oldZones.end() || !samePlaylist(old->Playlist, z.Playlist) ||
                         !sameOutput(old->Output, z.Output) || old->ChannelMode != z.ChannelMode;
    auto zone = audio_->Zone(z.ZoneID);
    if (changed) {
      if (sharedStereo_ || !z.Output) {
        log::printf("Zona %q: mezcla compartida Oto", z.ZoneID);
      } else {
        log::printf("Audio zone routing applied: zone=%q mode=%s device=%q output.channels=%v", z.ZoneID, z.ChannelMode,
                    z.Output->DeviceID, z.Output->Channels ? *z.Output->Channels : std::vector<std::int64_t>{});
      }
      // A changed zone is stopped, its selected_ entry is reset to 0, and loads still pending for
      // it are marked failed with the revision-mismatch code.
      if (zone) (void)(*zone)->Stop();
      selected_[z.ZoneID] = 0;
      for (auto& [id, load] : pending_) {
        if (load.command.ZoneID == z.ZoneID) {
          load.failure = Failure{std::string(kCodeConfigRevisionMismatch), "La playlist cambio durante la carga"};
        }
      }
    }
    // A zone the manager does not know ends the apply here, after Reconfigure has already run.
    if (!zone) return zone.error();
    const auto local = localVolumes.find(z.ZoneID);
    // A local volume wins over the configured one; 40 becomes 0.4 for SetVolume.
    const std::int64_t volume = local != localVolumes.end() ? local->second : z.Volume;
    if (lirato::Error err = (*zone)->SetVolume(static_cast<double>(volume) / 100.0)) return err;
  }
  // Drops the selected_ entries of zones the manager no longer lists.
  const auto known = audio_->IDs();
  std::erase_if(selected_,
                [&](const auto& entry) { return std::find(known.begin(), known.end(), entry.first) == known.end(); });
  return {};
}

}  // namespace lirato::control
