/*
 * Turns the desktop protocol's records into JSON for the app and strictly reads the app's requests
 * and settings back. Each toJSON writes optional members only when they hold a value and skips
 * empty strings, nesting the Report, Result and zone records through their own toJSON.
 * decodeDesktopRequest takes one whole line and rejects any member it does not know or whose type
 * is wrong. fromJSONStrict fills an existing DesktopSettings, so members missing from the object
 * keep their earlier values.
 */
#include "control/desktop.hpp"

#include "base/format.hpp"
#include "base/json_int.hpp"

namespace lirato::control {

// "songs" is always written, as an empty array when the zone has none; position, duration and
// level are left out when unset rather than written as null.
Json toJSON(const DesktopZone& z) {
  Json j;
  j["zone_id"] = z.ZoneID;
  j["name"] = z.Name;
  j["playlist"] = z.Playlist;
  j["songs"] = Json::array();
  for (const auto& s : z.Songs) j["songs"].push_back(s);
  if (z.PositionMS) j["position_ms"] = *z.PositionMS;
  if (z.DurationMS) j["duration_ms"] = *z.DurationMS;
  if (z.LevelDBFS) j["level_dbfs"] = *z.LevelDBFS;
  return j;
}

// "type", "connected" and "at" are always present; every other member appears only when its string
// is non-empty, its optional is set or, for "zones", the list has entries.
Json toJSON(const DesktopEvent& e) {
  Json j;
  j["type"] = e.Type;
  if (!e.Channel.empty()) j["channel"] = e.Channel;
  if (!e.Code.empty()) j["code"] = e.Code;
  j["connected"] = e.Connected;
  if (!e.Message.empty()) j["message"] = e.Message;
  j["at"] = formatRFC3339(e.At);
  if (e.Report) j["report"] = toJSON(*e.Report);
  if (!e.Zones.empty()) {
    j["zones"] = Json::array();
    for (const auto& z : e.Zones) j["zones"].push_back(toJSON(z));
  }
  if (e.BufferFallback) {
    j["buffer_fallback"] = Json{{"stored", e.BufferFallback->Stored}, {"used", e.BufferFallback->Used}};
  }
  if (!e.RequestID.empty()) j["request_id"] = e.RequestID;
  if (e.Result) j["result"] = toJSON(*e.Result);
  return j;
}

Json toJSON(const DesktopSettings& s) {
  Json j;
  j["backend"] = s.Backend;
  j["server"] = s.Server;
  j["asio_driver"] = s.Driver;
  j["sample_rate"] = s.SampleRate;
  j["buffer_size"] = s.Buffer;
  j["channels"] = s.Channels;
  j["mode"] = s.Mode;
  return j;
}

lirato::Result<DesktopRequest> decodeDesktopRequest(std::string_view line) {
  const lirato::Error invalid("orden desktop invalida");
  // One value filling the whole line, then only white space (a NUL byte ends nothing).
  const auto j = parseJSON(line);
  // A line that does not parse and a value that is not an object, such as an array, fail in the
  // same way.
  if (!j || !j->is_object()) return fail(invalid);
  DesktopRequest r;
  // Each key must land in exactly one branch; anything that reaches the final else is rejected,
  // including a known key with the wrong type.
  for (const auto& [key, v] : j->items()) {
    if (key == "request_id" && v.is_string()) {
      r.RequestID = v.get<std::string>();
    } else if (key == "zone_id" && v.is_string()) {
      r.ZoneID = v.get<std::string>();
    } else if (key == "config_revision" && jsonInt64(v, r.ConfigRevision)) {
    } else if (key == "action" && v.is_string()) {
      r.Action = v.get<std::string>();
    } else if (key == "song_id" && v.is_string()) {
      r.SongID = v.get<std::string>();
    } else if (key == "song_id" && v.is_null()) {
    } else if (key == "volume" && v.is_null()) {
    } else if (key == "volume") {
      // Any non-null "volume" must pass jsonInt64; if it does not, the whole request fails rather
      // than the member being skipped.
      std::int64_t vol = 0;
      if (!jsonInt64(v, vol)) return fail(invalid);
      r.Volume = vol;
    } else if ((key == "zone_id" || key == "action" || key == "request_id" || key == "config_revision") &&
               v.is_null()) {
    } else {
      // For example, "zone_id": 5 fails the string branch and the null branch and ends here, and
      // so does "config_revision": "7", because jsonInt64 rejects it and the value is not null.
      return fail(invalid);
    }
  }
  // Members that are absent or null keep their defaults: empty strings, revision 0, and no SongID
  // or Volume.
  return r;
}

// Keys are applied in iteration order, so if a later key is bad, members set by earlier keys are
// already written into `out` when the error returns.
lirato::Error fromJSONStrict(const nlohmann::json& j, DesktopSettings& out) {
  const lirato::Error invalid("configuracion del puente invalida");
  if (!j.is_object()) return invalid;
  for (const auto& [key, v] : j.items()) {
    // A null value leaves the target untouched and counts as valid.
    const auto text = [&](std::string& dst) {
      if (v.is_null()) return true;
      if (!v.is_string()) return false;
      dst = v.get<std::string>();
      return true;
    };
    const auto integer = [&](std::int64_t& dst) { return v.is_null() || jsonInt64(v, dst); };
    // Starting at false makes any key outside the seven known ones an error.
    bool ok = false;
    if (key == "backend")
      ok = text(out.Backend);
    else if (key == "server")
      ok = text(out.Server);
    else if (key == "asio_driver")
      ok = text(out.Driver);
    else if (key == "sample_rate")
      ok = integer(out.SampleRate);
    else if (key == "buffer_size")
      ok = integer(out.Buffer);
    else if (key == "channels")
      ok = integer(out.Channels);
    else if (key == "mode")
      ok = text(out.Mode);
    if (!ok) return invalid;
  }
  return {};
}

}  // namespace lirato::control
