/*
 * Loads a venue JSON file into a Venue. It reads and checks the top-level session settings, then
 * passes the zones to a SongLibrary, which replaces each song's "file" with members taken from the
 * file's bytes. loadVenue calls resolveZones, which calls resolvePlaylist for each zone and
 * resolveSong for each song. All of them share one Loads map, so each path is read, hashed and
 * probed once per call. The resolved bytes are stored in files_ under the mutex, keyed by SHA-256,
 * so that bytes() can serve them later. At each level an error is wrapped with the file, zone or
 * song it came from.
 */
#include "venue.hpp"

#include <fstream>
#include <limits>
#include <sstream>

#include "base/format.hpp"
#include "crypto.hpp"
#include "mp3.hpp"

namespace lirato::devserver {
namespace {

// Reports a failure both when the file cannot be opened and when the stream breaks while copying.
// An empty file yields an empty string.
Result<std::string> readWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(Error(format("cannot read %q", p.string())));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(Error(format("cannot read %q", p.string())));
  return ss.str();
}

// An absent member leaves `out` unchanged and returns a default Error, which loadVenue treats as
// success.
Error readText(const Json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return {};
  if (!it->is_string()) return Error(format("%q must be text", name));
  out = it->get<std::string>();
  return {};
}

}  // namespace

std::string textOf(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return {};
  // A value that is not text is given as its JSON form, so 42 gives "42" and null gives "null".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

Error readInteger(const Json& obj, const char* name, std::int64_t min, std::int64_t max, std::int64_t& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return {};
  // nlohmann keeps non-negative numbers as unsigned; check both kinds against the range
  // instead of letting get<int64_t>() wrap.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // The size test comes before the cast. Otherwise 2^63 would wrap to a negative number and
    // could pass a negative `min`.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && static_cast<std::int64_t>(v) >= min &&
        static_cast<std::int64_t>(v) <= max) {
      out = static_cast<std::int64_t>(v);
      return {};
    }
  } else if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= min && v <= max) {
      out = v;
      return {};
    }
  }
  // Floats, text, booleans and values out of range all end here, with `out` left unchanged.
  return Error(format("%q must be an integer from %d to %d", name, min, max));
}

Result<Json> SongLibrary::resolveSong(const Json& song, Loads& loads) {
  if (!song.is_object()) return fail(Error("a song must be an object"));
  auto file = song.find("file");
  if (file == song.end()) {
    // A song with its own address is served as written (for example an address elsewhere).
    if (song.contains("audio_url")) return song;
    return fail(Error("a song needs a \"file\" (or an \"audio_url\")"));
  }
  if (!file->is_string()) return fail(Error("\"file\" must be text"));
  // operator/ resolves "file" against baseDir_. An absolute "file" replaces the base.
  const std::filesystem::path path = baseDir_ / file->get<std::string>();
  auto known = loads.find(path);
  // Loads is keyed by the path as joined, so "a.mp3" and "./a.mp3" are read separately.
  if (known == loads.end()) {
    auto bytes = readWhole(path);
    if (!bytes) return fail(bytes.error());
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    // The probe result is cached even when it fails, so every song that names an unreadable MP3
    // reports the same error.
    known = loads.emplace(path, Loaded{sha256Hex(*shared), probeMp3(*shared), shared}).first;
  }
  const std::string& sha = known->second.sha;
  const Result<Mp3Info>& probed = known->second.probed;

  Json format = {{"container", "mp3"}, {"codec", "mp3"}, {"mime_type", "audio/mpeg"}};
  const Json* override = song.contains("format") ? &song.at("format") : nullptr;
  if (override && !override->is_object()) return fail(Error("\"format\" must be an object"));
  // Rate and channels come from the file when probing works. If it fails, the song's "format" must
  // give both, or the song is refused.
  if (probed) {
    format["sample_rate_hz"] = probed->sampleRate;
    format["channels"] = probed->channels;
  } else if (!override || !override->contains("sample_rate_hz") || !override->contains("channels")) {
    return fail(errorf("%q: %w; give \"sample_rate_hz\" and \"channels\" in its \"format\"", path.string(), probed.error()));
  }
  if (override) {
    // Members of the song's own "format" are applied last and override the computed ones.
    for (const auto& [k, v] : override->items()) format[k] = v;
  }

  Json out = Json::object();
  // A missing song_id becomes "".
  out["song_id"] = song.value("song_id", Json(""));
  out["file"] = *file;
  out["content_version"] = song.contains("content_version") ? song.at("content_version") : Json(sha);
  out["format"] = std::move(format);
  // Only members not already set are copied, so the song's "format" is not copied over the merged
  // one.
  for (const auto& [k, v] : song.items()) {
    if (!out.contains(k)) out[k] = v;
  }
  // Set after the copy, so a "media" member written in the song is always replaced.
  out["media"] = sha;
  {
    std::lock_guard lock(mu_);
    // try_emplace keeps the first entry stored for a hash.
    files_.try_emplace(sha, known->second.bytes);
  }
  return out;
}

Result<Json> SongLibrary::resolvePlaylist(const Json& playlist) {
  Loads loads;
  return resolvePlaylist(playlist, loads);
}

Result<Json> SongLibrary::resolvePlaylist(const Json& playlist, Loads& loads) {
  // A playlist that is not an object passes through unchanged.
  if (!playlist.is_object()) return playlist;  // null (no playlist) or a shape the engine must refuse
  Json out = playlist;
  auto songs = playlist.find("songs");
  if (songs == playlist.end() || !songs->is_array()) return out;
  Json resolved = Json::array();
  for (const Json& song : *songs) {
    auto s = resolveSong(song, loads);
    if (!s) return fail(errorf("song %q: %w", song.is_object() ? textOf(song, "song_id") : "", s.error()));
    resolved.push_back(std::move(*s));
  }
  out["songs"] = std::move(resolved);
  return out;
}

Result<Json> SongLibrary::resolveZones(const Json& zones) {
  if (!zones.is_array()) return fail(Error("\"zones\" must be an array"));
  Json out = Json::array();
  // One Loads map covers every zone, so a file named in many zones is read once.
  Loads loads;
  for (const Json& zone : zones) {
    if (!zone.is_object()) return fail(Error("a zone must be an object"));
    Json z = zone;
    if (auto pl = zone.find("playlist"); pl != zone.end()) {
      auto resolved = resolvePlaylist(*pl, loads);
      if (!resolved) return fail(errorf("zone %q: %w", textOf(zone, "zone_id"), resolved.error()));
      z["playlist"] = std::move(*resolved);
    }
    out.push_back(std::move(z));
  }
  return out;
}

std::shared_ptr<const std::string> SongLibrary::bytes(const std::string& sha256) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(sha256);
  return it == files_.end() ? nullptr : it->second;
}

Result<Venue> loadVenue(const std::filesystem::path& file, SongLibrary& library) {
  auto text = readWhole(file);
  if (!text) return fail(text.error());
  // Parses without exceptions. Invalid JSON comes back as a discarded value.
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(Error(format("%q is not a JSON object", file.string())));

  Venue v;
  // Every field is read first. The first error in this order is reported.
  std::vector<Error> errs;
  errs.push_back(readText(doc, "device_id", v.deviceId));
  errs.push_back(readText(doc, "token", v.token));
  errs.push_back(readText(doc, "profile", v.profile));
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Intervals may be zero or negative on purpose: the engine must refuse such a session.
  errs.push_back(readInteger(doc, "heartbeat_interval_seconds", kMin, kMax, v.heartbeatIntervalSeconds));
  errs.push_back(readInteger(doc, "poll_interval_seconds", kMin, kMax, v.pollIntervalSeconds));
  errs.push_back(readInteger(doc, "config_revision", kMin, kMax - 1000000, v.configRevision));
  // The range runs from 1 second to ten 365-day years, which is 315,360,000 seconds.
  errs.push_back(readInteger(doc, "media_lifetime_seconds", 1, 10LL * 365 * 24 * 3600, v.mediaLifetimeSeconds));
  if (auto ws = doc.find("websocket"); ws != doc.end()) {
    if (!ws->is_boolean()) errs.push_back(Error("\"websocket\" must be true or false"));
    else v.websocket = ws->get<bool>();
  }
  for (const Error& e : errs) {
    if (e) return fail(errorf("%s: %w", file.string(), e));
  }
  // Checked after the type errors. A missing or empty device_id is refused.
  if (v.deviceId.empty()) return fail(Error(format("%s: \"device_id\" is required", file.string())));
  // A venue without "zones" gets an empty array. A non-array "zones" fails in resolveZones.
  auto zones = library.resolveZones(doc.value("zones", Json::array()));
  if (!zones) return fail(errorf("%s: %w", file.string(), zones.error()));
  v.zones = std::move(*zones);
  return v;
}

}  // namespace lirato::devserver
