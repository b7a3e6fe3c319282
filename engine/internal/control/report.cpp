// State reports: what every zone is doing, as the server and the desktop see it.

#include <cctype>

#include "audio/output.hpp"
#include "control/runtime.hpp"
#include "engine/manager.hpp"

namespace lirato::control {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string_view playbackFailureCode(const lirato::Error& err, bool forDesktop) {
  // The app restarts, resumes and words a zone on this code; the server's vocabulary has no
  // word for it and keeps the one it knows.
  return forDesktop && audio::isOutputFailure(err) ? kCodeOutputFailed : kCodeAudioDownloadFailed;
}

Runtime::Runtime(Client* client, Journal* journal, std::string deviceID, bool sharedStereo, Observer observer,
                 std::shared_ptr<engine::Manager> audio, std::shared_ptr<audio::Output> output)
    : observer_(std::move(observer)),
      sharedStereo_(sharedStereo),
      client_(client),
      journal_(journal),
      deviceID_(std::move(deviceID)),
      audio_(std::move(audio)),
      output_(std::move(output)) {}

Report Runtime::report(bool forDesktop) {
  std::lock_guard lock(mu_);
  Report r;
  r.ReportSequence = ++sequence_;
  r.ObservedAt = now();
  r.AppliedConfigRevision = config_.ConfigRevision;
  r.ConfigError = configError_;
  if (config_.Zones) {
    for (const Zone& z : *config_.Zones) {
      ZoneState s;
      s.ZoneID = z.ZoneID;
      s.State = "stopped";
      s.Volume = z.Volume;
      s.ChannelMode = z.ChannelMode;
      if (z.Playlist) s.PlaylistID = z.Playlist->PlaylistID;
      if (audio_) audioReport(s, z, forDesktop);
      r.Zones.push_back(std::move(s));
    }
  }
  return r;
}

void Runtime::audioReport(ZoneState& s, const Zone& z, bool forDesktop) {
  auto zone = audio_->Zone(z.ZoneID);
  if (!zone) return;  // not yet known to the manager: reported as configured, stopped
  const auto state = (*zone)->GetState();
  s.State = lower(state.Status);
  s.Output = z.Output;
  if (z.Playlist && z.Playlist->Songs && !z.Playlist->Songs->empty()) {
    const auto& songs = *z.Playlist->Songs;
    const auto it = selected_.find(z.ZoneID);
    const std::size_t index = it == selected_.end() ? 0 : it->second % songs.size();
    s.SongID = songs[index].SongID;
  }
  if (state.Error) s.Error = Failure{std::string(playbackFailureCode(state.Error, forDesktop)), state.Error.text()};
}

Runtime::ZoneLook Runtime::watchZones() {
  std::lock_guard lock(mu_);
  bool changed = false;
  ZoneLook look;
  for (const std::string& id : audio_->IDs()) {
    auto zone = audio_->Zone(id);
    if (!zone) continue;
    std::string status = (*zone)->GetState().Status;
    if (!engine::AtRest(status)) look.busy = true;
    auto [it, inserted] = lastStatus_.try_emplace(id, status);
    if (!inserted && it->second != status) it->second = std::move(status), changed = true;
    if (inserted) changed = true;
  }
  // A load can begin and end between two looks (a short download on a zone that was already
  // playing reads PLAYING both times). Its result would then wait for the next poll, so a load
  // that is no longer loading wakes the loop too, once per load.
  for (const auto& [id, load] : pending_) {
    const auto seen = lastStatus_.find(load.command.ZoneID);
    const bool loading = seen != lastStatus_.end() && (seen->second == "LOADING" || seen->second == "RECOVERING");
    if (!loading && loadsAnnounced_.insert(id).second) changed = true;
  }
  std::erase_if(loadsAnnounced_, [&](const std::string& id) { return !pending_.contains(id); });
  look.changed = changed;
  return look;
}

void notifyConnection(const Observer& observer, std::string_view channel, const lirato::Error& err) {
  if (!observer) return;
  DesktopEvent ev;
  ev.Type = "connection";
  ev.Channel = std::string(channel);
  ev.Connected = err.ok();
  ev.Message = err.text();
  ev.At = now();
  observer(ev);
}

}  // namespace lirato::control
