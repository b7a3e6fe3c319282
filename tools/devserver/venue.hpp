#pragma once
// The venue file: the device the simulator stands in for, its session settings and its zones.
// Songs in the file name an MP3 file instead of an address; the library below reads those
// files, derives "content_version" and the format from their bytes, and keeps the bytes for
// the download endpoint.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "mp3.hpp"

namespace lirato::devserver {

using Json = nlohmann::ordered_json;

// Loaded song files by the SHA-256 of their bytes. Shared by the venue file and the admin
// API (which may name new files relative to the venue file's folder).
class SongLibrary {
 public:
  explicit SongLibrary(std::filesystem::path baseDir) : baseDir_(std::move(baseDir)) {}

  // Turns zones as written in a venue file into the form the simulator keeps: every song with
  // a "file" gets "content_version" and "format" computed from the file (members the song
  // gives itself win) and an internal "media" key naming its bytes. Other members pass
  // through untouched, so a venue can describe configurations that the engine must reject.
  Result<Json> resolveZones(const Json& zones);
  Result<Json> resolvePlaylist(const Json& playlist);

  // The bytes of a loaded file, or null.
  std::shared_ptr<const std::string> bytes(const std::string& sha256) const;

 private:
  // A file read once per resolve call, however many songs name it (a big venue names a few
  // files a hundred thousand times).
  struct Loaded {
    std::string sha;
    Result<Mp3Info> probed;
    std::shared_ptr<const std::string> bytes;
  };
  using Loads = std::map<std::filesystem::path, Loaded>;
  Result<Json> resolveSong(const Json& song, Loads& loads);
  Result<Json> resolvePlaylist(const Json& playlist, Loads& loads);

  std::filesystem::path baseDir_;
  mutable std::mutex mu_;  // guards files_
  std::map<std::string, std::shared_ptr<const std::string>> files_;
};

struct Venue {
  std::string deviceId;
  std::string token;  // empty: make one per run
  std::string profile = "shared_stereo_mp3";
  std::int64_t heartbeatIntervalSeconds = 30;
  std::int64_t pollIntervalSeconds = 30;
  std::int64_t configRevision = 1;
  std::int64_t mediaLifetimeSeconds = 3600;
  bool websocket = false;
  Json zones = Json::array();  // resolved by the library
};

Result<Venue> loadVenue(const std::filesystem::path& file, SongLibrary& library);

// A member as text: its value when it is text, its JSON form otherwise, empty when absent.
// Venues may hold wrong types on purpose; naming them must not fail.
std::string textOf(const Json& obj, const char* name);

// Reads a member that must be an integer in [min, max] when present; absent leaves `out`.
Error readInteger(const Json& obj, const char* name, std::int64_t min, std::int64_t max, std::int64_t& out);

}  // namespace lirato::devserver
