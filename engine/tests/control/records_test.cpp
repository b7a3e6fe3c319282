/*
 * Checks how control records are decoded from JSON text and written back. Records are read with
 * `decode<T>`, or `fromJSON` on a tree from `parseJSON`, and written with `toJSON` followed by
 * `dumpJSON`. Most tests compare the written text exactly, so member order, null members and time
 * formatting are all part of what is checked. The last group checks that `decodeConfigReply` gives
 * the same records, or the same error text, as parsing the whole reply and decoding its `data`
 * member.
 */
#include "control/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lirato::control {
namespace {

// Records a failed decode as a non-fatal expectation that shows the input and the error text. It
// then returns a default `T`, so the test keeps running and later comparisons report the mismatch.
template <typename T>
T mustDecode(std::string_view text) {
  auto v = decode<T>(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v ? *v : T{};
}

TEST(Records, NullAndEmptyListsStayApart) {
  // An empty `zones` array gives an engaged but empty optional, while a `null` or missing `zones`
  // leaves the optional disengaged.
  auto empty = mustDecode<Config>(R"({"profile":"shared_stereo_mp3","device_id":"d","config_revision":3,"zones":[]})");
  ASSERT_TRUE(empty.Zones.has_value());
  EXPECT_TRUE(empty.Zones->empty());
  EXPECT_FALSE(mustDecode<Config>(R"({"device_id":"d","zones":null})").Zones.has_value());
  EXPECT_FALSE(mustDecode<Config>(R"({"device_id":"d"})").Zones.has_value());

  auto songs = mustDecode<Playlist>(R"({"playlist_id":"p","name":"n","songs":[]})");
  ASSERT_TRUE(songs.Songs.has_value());
  EXPECT_TRUE(songs.Songs->empty());
  EXPECT_FALSE(mustDecode<Playlist>(R"({"playlist_id":"p","songs":null})").Songs.has_value());
  EXPECT_FALSE(mustDecode<Playlist>(R"({"playlist_id":"p"})").Songs.has_value());

  // An output of null and no output member read the same; an empty channel list is not null.
  EXPECT_EQ(mustDecode<Zone>(R"({"zone_id":"z","output":null})"), mustDecode<Zone>(R"({"zone_id":"z"})"));
  // Channels follow the same rule one level down: `[]` and `null` decode to `Output` values that
  // compare unequal.
  auto noChannels = mustDecode<Output>(R"({"device_id":"default","channels":[]})");
  ASSERT_TRUE(noChannels.Channels.has_value());
  EXPECT_NE(noChannels, mustDecode<Output>(R"({"device_id":"default","channels":null})"));
}

TEST(Records, CommandTimesAndOptionalSong) {
  // A missing or `null` `expires_at` both decode to `kZeroTime`.
  EXPECT_EQ(mustDecode<Command>(R"({"command_id":"c"})").ExpiresAt, kZeroTime);
  EXPECT_EQ(mustDecode<Command>(R"({"command_id":"c","expires_at":null})").ExpiresAt, kZeroTime);
  // The unknown `extra` member is ignored. The `+02:00` offset is folded into UTC: 10:00:00.5
  // local becomes 08:00:00.5Z, and the half-second fraction is kept.
  auto c = mustDecode<Command>(
      R"({"command_id":"c","sequence":4,"zone_id":"z","config_revision":2,"action":"play","song_id":"s",)"
      R"("expires_at":"2026-03-01T10:00:00.5+02:00","extra":{"ignored":true}})");
  EXPECT_EQ(c.Sequence, 4);
  EXPECT_EQ(c.SongID, "s");
  EXPECT_EQ(formatRFC3339(c.ExpiresAt), "2026-03-01T08:00:00.5Z");

  EXPECT_EQ(dumpJSON(toJSON(c)),
            R"({"command_id":"c","sequence":4,"zone_id":"z","config_revision":2,"action":"play","song_id":"s",)"
            R"("expires_at":"2026-03-01T08:00:00.5Z"})");
  // With `SongID` unset, the written command leaves out the `song_id` member altogether instead of
  // writing `null`.
  c.SongID.reset();
  EXPECT_EQ(dumpJSON(toJSON(c)), R"({"command_id":"c","sequence":4,"zone_id":"z","config_revision":2,"action":"play",)"
                                 R"("expires_at":"2026-03-01T08:00:00.5Z"})");
}

TEST(Records, WrittenFormsKeepOrderAndNulls) {
  ZoneState bare;
  bare.ZoneID = "z1";
  bare.State = "stopped";
  bare.Volume = 40;
  // `ZoneState` writes every member in a fixed order, including unset optionals as `null`, which
  // differs from how `Command` treats `song_id`.
  EXPECT_EQ(dumpJSON(toJSON(bare)),
            R"({"zone_id":"z1","state":"stopped","playlist_id":null,"song_id":null,"position_ms":null,"volume":40,)"
            R"("channel_mode":null,"output":null,"error":null})");

  ZoneState full = bare;
  full.PlaylistID = "p";
  full.SongID = "s";
  full.ChannelMode = "stereo";
  full.Output = Output{"default", std::vector<std::int64_t>{1, 2}};
  full.Error = Failure{"audio_download_failed", "sin red"};
  EXPECT_EQ(dumpJSON(toJSON(full)),
            R"({"zone_id":"z1","state":"stopped","playlist_id":"p","song_id":"s","position_ms":null,"volume":40,)"
            R"("channel_mode":"stereo","output":{"device_id":"default","channels":[1,2]},)"
            R"("error":{"code":"audio_download_failed","message":"sin red"}})");

  Report r;
  r.ReportSequence = 1;
  // The fraction `.120` is written back as `.12`, with trailing zeros dropped.
  r.ObservedAt = *parseRFC3339("2026-01-02T03:04:05.120Z");
  // A default `Report` writes `applied_config_revision` as 0 and `zones` as an empty array, never
  // as `null`.
  EXPECT_EQ(dumpJSON(toJSON(r)),
            R"({"report_sequence":1,"observed_at":"2026-01-02T03:04:05.12Z","applied_config_revision":0,)"
            R"("config_error":null,"zones":[]})");

  // A pending result carries the zero time, which is written as year 0001 rather than left out.
  EXPECT_EQ(dumpJSON(toJSON(pending())), R"({"outcome":"pending","completed_at":"0001-01-01T00:00:00Z","error":null})");
  EXPECT_EQ(dumpJSON(toJSON(JournalEntry{"c1", std::nullopt})), R"({"command_id":"c1","result":null})");
  EXPECT_EQ(dumpJSON(toJSON(Playlist{"p", "n", std::nullopt})), R"({"playlist_id":"p","name":"n","songs":null})");
  EXPECT_EQ(
      dumpJSON(toJSON(Session{"d", "s", 5, 7, std::nullopt})),
      R"({"device_id":"d","session_id":"s","heartbeat_interval_seconds":5,"poll_interval_seconds":7,"websocket":null})");
}

TEST(Records, ResultMakers) {
  // `before` is taken first, so each maker's `CompletedAt` must be no earlier than this moment.
  const Time before = now();
  Result f = failed("zone_not_assigned", "Zona no asignada");
  EXPECT_EQ(f.Outcome, "failed");
  EXPECT_GE(f.CompletedAt, before);
  ASSERT_TRUE(f.Error.has_value());
  EXPECT_EQ(f.Error->Code, "zone_not_assigned");
  EXPECT_EQ(f.Error->Message, "Zona no asignada");
  Result s = succeeded();
  EXPECT_EQ(s.Outcome, "succeeded");
  EXPECT_GE(s.CompletedAt, before);
  EXPECT_FALSE(s.Error.has_value());
  EXPECT_EQ(pending().CompletedAt, kZeroTime);
  // Round trip through the journal's form.
  EXPECT_EQ(mustDecode<Result>(dumpJSON(toJSON(f))), f);
}

TEST(Records, FullConfigRoundTrip) {
  Config c;
  c.Profile = "shared_stereo_mp3";
  c.DeviceID = "dev-1";
  c.ConfigRevision = 12;
  // A 64-character content version, built as 64 copies of `a`.
  Song song{"s1", "https://cdn.example/a.mp3?sig=1", std::string(64, 'a'),
            AudioFormat{"mp3", "mp3", "audio/mpeg", 44100, 2}};
  c.Zones = std::vector<Zone>{
      Zone{"z1", "Barra", 70, "stereo", std::nullopt, Playlist{"p1", "Tarde", std::vector<Song>{song}}},
      Zone{"z2", "Terraza", 0, "mono", Output{"default", std::vector<std::int64_t>{1}}, std::nullopt},
  };
  const std::string text = dumpJSON(toJSON(c));
  EXPECT_EQ(mustDecode<Config>(text), c);
  // Position 1 is the character right after the opening brace, so `profile` must be the first
  // member written.
  EXPECT_EQ(text.find("\"profile\""), 1u);  // members in the record's order, not sorted
}

TEST(Records, WrongTypesAndRangesAreErrors) {
  // Every entry here must fail to decode as a `Config`. Even the integral float `2.0` is refused,
  // along with the truncated object at the end.
  const char* bad[] = {
      R"({"config_revision":9223372036854775808})",   // one past the signed range
      R"({"config_revision":18446744073709551615})",  // would wrap to -1
      R"({"config_revision":1e30})",
      R"({"config_revision":1.5})",
      R"({"config_revision":2.0})",
      R"({"config_revision":"3"})",
      R"({"config_revision":true})",
      R"({"device_id":5})",
      R"({"zones":{}})",
      R"({"zones":[5]})",
      R"({"zones":[{"volume":"loud"}]})",
      R"({"zones":[{"output":{"channels":[1,-9223372036854775809]}}]})",
      R"({"zones":[{"playlist":{"songs":[{"format":{"sample_rate_hz":44100.5}}]}}]})",
      R"([])",
      R"("config")",
      R"({"profile":"x")",
  };
  for (const char* text : bad) {
    auto v = decode<Config>(text);
    EXPECT_FALSE(v.has_value()) << text;
  }
  // `expires_at` must be an RFC 3339 string; a non-date string and a numeric timestamp are both
  // errors.
  EXPECT_FALSE(decode<Command>(R"({"expires_at":"mañana"})").has_value());
  EXPECT_FALSE(decode<Command>(R"({"expires_at":1700000000})").has_value());
  // Decoding a list refuses a single object.
  EXPECT_FALSE(decode<std::vector<Command>>(R"({"command_id":"c"})").has_value());

  // The lowest signed 64-bit value is still accepted, so the range check stops exactly at the
  // boundary.
  auto range = decode<Config>(R"({"config_revision":-9223372036854775808})");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->ConfigRevision, std::numeric_limits<std::int64_t>::min());
  // The error text names the failing member by its path, including the array index, as in
  // `zones[1].volume`.
  auto err = decode<Config>(R"({"zones":[{},{"volume":"loud"}]})");
  ASSERT_FALSE(err.has_value());
  EXPECT_NE(err.error().text().find("zones[1].volume"), std::string::npos) << err.error().text();
}

// A /config reply decoded song by song reads exactly as the whole tree decoded at once: the same
// records, or the same error.
TEST(Records, ConfigReplyReadsAsTheWholeTree) {
  const std::string song1 =
      R"({"song_id":"s1","audio_url":"https://m/1","content_version":"a","format":{"container":"mp3","channels":2}})";
  // `song2` has no format and carries a nested unknown member, which the song-by-song path has to
  // skip.
  const std::string song2 = R"({"song_id":"s2","audio_url":"https://m/2","extra":[1,{"x":2}]})";
  // `reply`, `zone` and `list` build the reply text in layers, so each case changes only the part
  // under test.
  const auto reply = [](const std::string& zones) {
    return R"({"data":{"profile":"shared_stereo_mp3","device_id":"d","config_revision":7,"zones":)" + zones + "}}";
  };
  const auto zone = [](const std::string& id, const std::string& playlist) {
    return R"({"zone_id":")" + id + R"(","name":"n","volume":50,"channel_mode":"stereo","playlist":)" + playlist + "}";
  };
  const auto list = [](const std::string& songs) { return R"({"playlist_id":"p","name":"l","songs":)" + songs + "}"; };
  const std::string cases[] = {
      reply("[" + zone("a", list("[" + song1 + "," + song2 + "]")) + "," + zone("b", list("[" + song2 + "]")) + "]"),
      reply("[" + zone("a", "null") + "," + zone("b", list("[]")) + "," + zone("c", list("null")) + "]"),
      reply("null"),
      reply("[]"),
      // Not every element is a song object: the order holds, a null is an empty song.
      reply("[" + zone("a", list("[null," + song1 + ",null," + song2 + "]")) + "]"),
      // The last of two members of one name counts, at every level.
      reply("[" + zone("a", R"({"songs":[)" + song1 + R"(],"songs":[)" + song2 + "]}") + "]"),
      R"({"data":{"zones":[)" + zone("a", list("[" + song1 + "]")) + R"(],"zones":[)" + zone("b", R"({"songs":[]})") +
          "]}}",
      R"({"data":{"zones":[)" + zone("a", R"({"songs":[)" + song1 + R"(]})") + R"(]},"data":{"zones":[]}})",
      // Errors: in a song, in a zone, in the shape.
      reply("[" + zone("a", list(R"([{"song_id":5}])")) + "]"),
      reply("[" + zone("a", list("[" + song1 + R"(,{"format":{"channels":"two"}}])")) + "]"),
      reply(R"([{"volume":"loud","playlist":)" + list("[" + song1 + "]") + "}]"),
      reply("[" + zone("a", list("[1]")) + "]"),
      reply("[" + zone("a", list("{}")) + "]"),
      R"({"data":[1]})",
      R"({"nodata":{}})",
      R"([])",
      "{\"data\":",
  };
  // The expected outcome is built by hand from the whole tree. A parse error comes first, then a
  // top level that is not an object, then a missing `data`, and finally `fromJSON` on `data`.
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Config whole;
    Error wholeErr;
    auto tree = parseJSON(text);
    if (!tree) {
      wholeErr = tree.error();
    } else if (!tree->is_object()) {
      // These messages must match `decodeConfigReply`'s text exactly, because the two errors are
      // compared as strings.
      wholeErr = Error("respuesta JSON inválida: se esperaba un objeto con \"data\"");
    } else if (!tree->contains("data")) {
      wholeErr = Error("respuesta JSON inválida: falta \"data\"");
    } else {
      wholeErr = fromJSON(tree->at("data"), whole);
    }
    Config bySong;
    Error err = decodeConfigReply(text, bySong);
    EXPECT_EQ(err.text(), wholeErr.text());
    // Records are compared only when the whole-tree decode succeeded; on an error, only the texts
    // must agree.
    if (!wholeErr) {
      EXPECT_EQ(bySong, whole);
    }
  }
}

TEST(Records, SessionWithAndWithoutWebSocket) {
  auto none = mustDecode<Session>(
      R"({"device_id":"d","session_id":"s","heartbeat_interval_seconds":5,"poll_interval_seconds":7,"websocket":null})");
  // A `null` websocket decodes to a disengaged optional.
  EXPECT_FALSE(none.WebSocket.has_value());
  // The other session members are missing here and the decode still succeeds; the unknown `x`
  // inside the websocket object is ignored.
  auto ws = mustDecode<Session>(
      R"({"device_id":"d","websocket":{"url":"wss://h/app","key":"k","channel":"private-x","x":1}})");
  ASSERT_TRUE(ws.WebSocket.has_value());
  EXPECT_EQ(*ws.WebSocket, (WebSocketConfig{"wss://h/app", "k", "private-x"}));
}

}  // namespace
}  // namespace lirato::control
