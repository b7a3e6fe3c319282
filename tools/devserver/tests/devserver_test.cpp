// The simulator's contract as engines, tests and demos rely on it, checked against the real
// program over real HTTPS (trusting only the CA it wrote) and its plain-HTTP admin API.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "certs.hpp"
#include "crypto.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace lirato::devserver {
namespace {

using nlohmann::json;
using testing::Child;
using testing::ChildOptions;
using testing::TempDir;
using namespace std::chrono_literals;

// Fixture folder supplied by the build; song() joins file names onto it so every venue path the
// simulator reads is absolute, whatever the child's working directory.
const std::filesystem::path kFixtures = LIRATO_FIXTURES_DIR;
// The venue's token: Engine sends it as the bearer credential, the clean-stop test checks that it
// never appears on standard error, and the refusal cases append a suffix to it.
const std::string kToken = "test-token-7f3a";

// Sets only the argument list; every other child option keeps its default.
ChildOptions withArgs(std::vector<std::string> args) {
  ChildOptions o;
  o.args = std::move(args);
  return o;
}

// What Http::send collects from one exchange; status stays 0 when libcurl itself fails before a
// response arrives.
struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  bool sawContinue = false;                     // an interim "100 Continue" came first
  // Parsing with exceptions off yields a discarded value for a non-JSON body rather than throwing
  // at parse time, so plain bodies such as the injected HTML one can still be inspected through
  // `body`.
  json data() const { return json::parse(body, nullptr, false); }
};

// A libcurl handle: requests made through one client reuse its connection, like the engine's.
class Http {
 public:
  // An empty caFile leaves libcurl's default trust, which the plain-HTTP admin calls need no more
  // than that.
  explicit Http(std::string caFile = {}) : ca_(std::move(caFile)), curl_(curl_easy_init()) {}
  ~Http() { curl_easy_cleanup(curl_); }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  Reply send(const std::string& method, const std::string& url, const std::string& body = {},
             const std::vector<std::string>& headers = {}) {
    Reply r;
    // Clears the options left by the previous request while keeping the handle's open connection,
    // so consecutive sends on one Http reuse a single TLS connection, which the heartbeat test
    // counts.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // The method string is sent as given; with POSTFIELDS set below, a PUT or PATCH body travels
    // too.
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Required when libcurl runs off the main thread, as the std::async downloads do: time-outs
    // then never use signals.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    // A hung server fails the request after 30 seconds instead of stalling the whole test run.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    if (!ca_.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_.c_str());
    // POST, PUT and PATCH always get a body, even an empty one, so they carry Content-Length 0
    // rather than no length at all; any other method gets one only when a body is given.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
      // An explicit size, so the body is not measured up to its first zero byte; libcurl reads
      // `body` in place during perform, and `body` outlives that call.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    // Appended to every request after the caller's headers, admin and GET requests included.
    list = curl_slist_append(list, "Content-Type: application/json");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    // The unary plus turns the capture-less lambda into a plain function pointer, which the C
    // variadic setopt needs; returning s * n tells libcurl that every byte was taken (a smaller
    // count aborts the transfer).
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    // Called once for each header line, status lines included; with an interim "100 Continue"
    // libcurl passes both that status line and the final one through here.
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      std::string line(p, s * n);
      auto* reply = static_cast<Reply*>(u);
      // Only status lines start with "HTTP/", and " 100" marks the interim one; a final 200 does
      // not contain that text.
      if (line.starts_with("HTTP/") && line.find(" 100") != std::string::npos) reply->sawContinue = true;
      // Status lines and the blank line that ends the headers contain no colon, so only real
      // headers reach the map.
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive in HTTP, so they are folded to lower case and tests
        // look them up as "retry-after" or "content-type".
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        // A repeated name keeps its last value.
        reply->headers[name] = value;
      }
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r);
    const CURLcode rc = curl_easy_perform(curl_);
    curl_slist_free_all(list);
    // A transport error is recorded as a non-fatal test failure, and the Reply comes back with
    // status 0 and whatever body arrived, so the caller's own checks fail too instead of crashing.
    if (rc != CURLE_OK) {
      ADD_FAILURE() << method << " " << url << ": " << curl_easy_strerror(rc);
      return r;
    }
    // The final response code: the interim 100 is not what callers see here.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }

 private:
  std::string ca_;
  // Owned: created in the constructor and freed in the destructor; copying is deleted so that two
  // objects never clean up the same handle.
  CURL* curl_;
};

// Starts a GET of `url` and gives it up (closing the connection) once `giveUp` is set; the
// libcurl result, CURLE_ABORTED_BY_CALLBACK when it was given up while waiting.
CURLcode abandonWhen(const std::string& caFile, const std::string& url, const std::atomic<bool>& giveUp) {
  // A handle of its own rather than Http, because it needs a progress callback; its connection is
  // new and is closed at the end.
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Progress reporting is off by default; without turning it on, the transfer-info callback below
  // would never run and the flag would never be checked.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(
      curl, CURLOPT_XFERINFOFUNCTION, +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // libcurl calls this periodically even while no data arrives, so a download the server
        // holds still sees the flag; a non-zero return aborts the transfer with
        // CURLE_ABORTED_BY_CALLBACK.
        return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
      });
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &giveUp);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  const CURLcode rc = curl_easy_perform(curl);
  // Closing the connection is how the server learns that the waiting client left.
  curl_easy_cleanup(curl);  // closes the connection
  return rc;
}

// Builds a venue song entry; `extra` is merged over it with update(), adding or replacing members,
// as the s-override song does to force one channel.
json song(const std::string& id, const std::string& file, json extra = json::object()) {
  json s = {{"song_id", id}, {"file", (kFixtures / file).string()}};
  s.update(extra);
  return s;
}

// Two zones: z1 carries an explicit null output and z2 has no output member at all, which the
// configuration test uses to check that null stays null and absent stays absent; the intervals 7
// and 11 come back in the session reply.
json testVenue() {
  return {{"device_id", "dev-test"},
          {"token", kToken},
          {"profile", "shared_stereo_mp3"},
          {"heartbeat_interval_seconds", 7},
          {"poll_interval_seconds", 11},
          {"zones",
           {{{"zone_id", "z1"},
             {"name", "Uno"},
             {"volume", 60},
             {"channel_mode", "stereo"},
             {"output", nullptr},
             {"playlist",
              {{"playlist_id", "p1"},
               {"name", "Lista"},
               {"songs", {song("s-stereo", "stereo-44100.mp3"), song("s-mono", "mono-44100.mp3")}}}}},
            {{"zone_id", "z2"},
             {"name", "Dos"},
             {"volume", 30},
             {"channel_mode", "mono"},
             {"playlist",
              {{"playlist_id", "p2"},
               {"name", "Otra"},
               {"songs", {song("s-48k", "stereo-48000.mp3"),
                          song("s-override", "stereo-48000.mp3", {{"format", {{"channels", 1}}}})}}}}}}}};
}

// One running simulator with its own state folder.
class Server {
 public:
  // Either writes `venue` into the temporary folder or, when venueFile is given (as for the demo
  // venue), ignores `venue`; each Server has its own state folder, and so its own CA.
  explicit Server(const json& venue = testVenue(), std::vector<std::string> extraArgs = {},
                  std::filesystem::path venueFile = {}) {
    if (venueFile.empty()) {
      venueFile = dir_.path() / "venue.json";
      testing::writeFile(venueFile, venue.dump());
    }
    std::vector<std::string> args = {"--venue", venueFile.string(), "--state",
                                     (dir_.path() / "state").string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    child_.emplace(testing::binPath("lirato-devserver"), withArgs(args));
    // The child prints a single JSON ready line with the server and admin origins and the CA path;
    // up to 60 seconds are allowed for it, since the start-up may create certificates.
    const auto line = child_->readLine(60s);
    // Without a ready line the test cannot go on, so construction fails with the child's standard
    // error attached.
    if (!line) throw std::runtime_error("no ready line; stderr: " + child_->errText());
    ready_ = json::parse(*line);
  }
  // Every run must end cleanly on SIGTERM; under the sanitizers this is also where their
  // reports from the server would show.
  ~Server() {
    if (!child_) return;
    child_->signal(SIGTERM);
    // A clean stop is exit code 0 within 30 seconds of SIGTERM.
    EXPECT_EQ(child_->wait(30s), 0) << child_->errText();
    EXPECT_EQ(child_->errText().find("Sanitizer"), std::string::npos) << child_->errText();
  }

  const json& ready() const { return ready_; }
  // Engine API addresses are built from the origin the child reported, since its port is chosen at
  // start-up.
  std::string api(const std::string& path) const { return ready_["server"].get<std::string>() + "/api/v1/engine" + path; }
  std::string admin(const std::string& path) const { return ready_["admin"].get<std::string>() + "/admin" + path; }
  // The CA the child wrote; every HTTPS client in these tests trusts it and nothing else.
  std::string caFile() const { return ready_["ca_file"]; }
  Child& child() { return *child_; }

  // A new Http per call: the admin side is plain HTTP and needs no CA.
  json state() {
    Http http;
    return http.send("GET", admin("/state")).data();
  }
  // POST and 200 by default; PUT and PATCH go through `method`. A different status is a non-fatal
  // failure naming the path and body, and the parsed body is returned either way.
  json adminPost(const std::string& path, const json& body, long expect = 200, const std::string& method = "POST") {
    Http http;
    Reply r = http.send(method, admin(path), body.dump());
    EXPECT_EQ(r.status, expect) << path << ": " << r.body;
    return r.data();
  }

 private:
  TempDir dir_;
  std::optional<Child> child_;
  json ready_;
};

// An engine-like client: token, session header once opened, one reused connection.
class Engine {
 public:
  // One Http per Engine, so every call an Engine makes shares one connection, as the engine's
  // client does.
  explicit Engine(Server& s) : server_(s), http_(s.caFile()) {}
  Reply call(const std::string& method, const std::string& path, const json& body = nullptr,
             std::vector<std::string> headers = {}) {
    // `headers` is taken by value, so these additions never reach the caller's vector.
    headers.push_back("Authorization: Bearer " + kToken);
    headers.push_back("Accept: application/json");
    // No session header until open() succeeds; open() itself is sent without one, and a later
    // open() still carries the previous session.
    if (!session_.empty()) headers.push_back("X-Engine-Session: " + session_);
    // A null body becomes an empty string (a GET with no body); any other JSON is dumped with a
    // trailing newline, so the heartbeat with the string "not an object" arrives as valid JSON
    // that is not an object.
    return http_.send(method, server_.api(path), body.is_null() ? std::string() : body.dump() + "\n", headers);
  }
  json open() {
    Reply r = call("POST", "/sessions", {{"capabilities", {"shared_stereo_mp3"}}, {"engine_version", "0.8.4"}});
    EXPECT_EQ(r.status, 200) << r.body;
    // Overwritten on every open(), which is how the tests stand in for an engine restart.
    session_ = r.data()["data"]["session_id"];
    return r.data()["data"];
  }
  json config() {
    Reply r = call("GET", "/config");
    EXPECT_EQ(r.status, 200) << r.body;
    // The engine API wraps its payload in a "data" member; this unwraps it.
    return r.data()["data"];
  }
  json commands() {
    Reply r = call("GET", "/commands");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.data()["data"];
  }
  Http& http() { return http_; }
  const std::string& session() const { return session_; }

 private:
  Server& server_;
  Http http_;
  std::string session_;
};

// The signed download address the configuration reply gave for song `song` of zone `zone`'s
// playlist.
std::string songUrl(const json& config, std::size_t zone, std::size_t song) {
  return config["zones"][zone]["playlist"]["songs"][song]["audio_url"];
}

// Polls every 20 ms until pred holds or the time-out (20 s by default) passes, for state the
// server updates on another thread.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, so a predicate that became true during the final sleep
  // still counts.
  return pred();
}

// ---- start-up, certificates, stopping ------------------------------------------------------

TEST(DevServer, ReadyLineTrustedCertificateReusedStateAndCleanStop) {
  TempDir dir;
  testing::writeFile(dir.path() / "venue.json", testVenue().dump());
  // Port 0 lets the system pick a free port; the ready line reports the one chosen.
  const std::vector<std::string> args = {"--venue", (dir.path() / "venue.json").string(), "--state",
                                         (dir.path() / "state").string(), "--listen", "127.0.0.1:0"};
  std::string firstCa;
  // Two runs on the same state folder, one stopped by each signal: both must exit cleanly, and the
  // second must reuse the CA the first wrote.
  for (int sig : {SIGTERM, SIGINT}) {
    Child child(testing::binPath("lirato-devserver"), withArgs(args));
    const auto line = child.readLine(60s);
    ASSERT_TRUE(line) << child.errText();
    const json ready = json::parse(*line);
    EXPECT_THAT(ready["server"].get<std::string>(), ::testing::MatchesRegex("https://127\\.0\\.0\\.1:[0-9]+"));
    EXPECT_THAT(ready["admin"].get<std::string>(), ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
    EXPECT_EQ(ready["ca_file"], (dir.path() / "state" / "ca.pem").string());
    EXPECT_EQ(ready["token"], kToken);
    EXPECT_EQ(ready["device_id"], "dev-test");

    // The server is trusted through ca.pem alone, under both names the certificate carries.
    Http http(ready["ca_file"]);
    // The port is what follows the fixed prefix the regular expression above just matched.
    const std::string port = ready["server"].get<std::string>().substr(std::string("https://127.0.0.1:").size());
    // libcurl checks the host name against the certificate, so both names must be in it for both
    // requests to reach 200.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      Reply r = http.send("GET", "https://" + host + ":" + port + "/api/v1/engine/config", {},
                          {"Authorization: Bearer " + kToken});
      EXPECT_EQ(r.status, 200) << host;
    }
    const std::string ca = testing::readFile(dir.path() / "state" / "ca.pem");
    // The first run records its CA and the second must produce the same bytes.
    if (firstCa.empty()) firstCa = ca;
    else EXPECT_EQ(ca, firstCa) << "a second run reuses the CA";

    child.signal(sig);
    EXPECT_EQ(child.wait(30s), 0) << child.errText();
    EXPECT_EQ(child.errText().find(kToken), std::string::npos) << "the token must never reach the log";
    // Anything still on standard output after the ready line is read with short time-outs and
    // gathered here.
    std::string out;
    while (auto more = child.readLine(100ms)) out += *more;
    EXPECT_EQ(out, "") << "exactly one line on standard output";
  }
}

// Byte lengths of r and s in each certificate's ECDSA signature, in the order of the PEM text.
std::vector<std::pair<int, int>> signatureLengths(const std::string& pem) {
  std::vector<std::pair<int, int>> out;
  // A memory BIO over the PEM text; PEM_read_bio_X509 reads one certificate per call, in file
  // order, and returns null once none remain.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    const ASN1_BIT_STRING* sig = nullptr;
    // The signature is a bit string holding the DER encoding of the ECDSA (r, s) pair.
    X509_get0_signature(&sig, nullptr, cert);
    // d2i moves the pointer it is given, so it works on a copy of the data pointer.
    const unsigned char* p = sig->data;
    // A signature that does not parse as ECDSA is skipped and adds no entry, which the size check
    // in the test would then catch.
    if (ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &p, sig->length)) {
      const BIGNUM *r = nullptr, *s = nullptr;
      ECDSA_SIG_get0(ecdsa, &r, &s);
      // BN_num_bytes counts without leading zeros, so a value whose top byte is zero reports 31
      // bytes or fewer.
      out.emplace_back(BN_num_bytes(r), BN_num_bytes(s));
      ECDSA_SIG_free(ecdsa);
    }
    X509_free(cert);
  }
  BIO_free(bio);
  return out;
}

// Schannel under Wine refuses a P-256 signature whose r or s has a leading zero byte (one
// signature in 128): every certificate the simulator makes is signed at full length. Enough
// fresh pairs that a simulator signing only once would be caught in most runs.
TEST(DevServer, EveryCertificateIsSignedAtFullLength) {
  TempDir dir;
  // Each iteration uses a fresh folder, so ensureCertificates makes a new CA and server
  // certificate every time: 600 signatures in all. At one short signature in 128, an unchecked
  // signer would pass all 600 with probability (127/128)^600, about 0.9 percent.
  for (int i = 0; i < 300; ++i) {
    const auto state = dir.path() / std::to_string(i);
    auto made = ensureCertificates(state);
    ASSERT_TRUE(made) << made.error().text();
    const auto lengths = signatureLengths(made->serverCertPem);
    // The server certificate's PEM also carries its CA, so there are two signatures per folder.
    ASSERT_EQ(lengths.size(), 2u) << "the server certificate and its CA";
    // 32 bytes is the full length of a P-256 scalar.
    for (const auto& [r, s] : lengths) ASSERT_TRUE(r == 32 && s == 32) << "r " << r << " bytes, s " << s << " bytes";
  }
}

TEST(DevServer, RefusesBadStartsWithAReason) {
  TempDir dir;
  testing::writeFile(dir.path() / "not-mp3.mp3", "just text, no audio frames at all");
  json noAudio = testVenue();
  // A file that exists but holds no audio, so the refusal comes from the MP3 check rather than
  // from reading.
  noAudio["zones"][0]["playlist"]["songs"][0]["file"] = (dir.path() / "not-mp3.mp3").string();
  json noDevice = testVenue();
  noDevice.erase("device_id");
  struct Case {
    std::string name;
    json venue;
    std::vector<std::string> extra;
    std::string needle;
  } cases[] = {
      {"admin off loopback", testVenue(), {"--admin", "0.0.0.0:0"}, "loopback only"},
      {"song file that is not MP3", noAudio, {}, "no MPEG Layer III frame"},
      {"missing song file", [] { json v = testVenue(); v["zones"][0]["playlist"]["songs"][0]["file"] = "/nonexistent.mp3"; return v; }(), {}, "cannot read"},
      {"no device", noDevice, {}, "device_id"},
  };
  // Every case rewrites the same venue.json and must exit with 1, print nothing on standard output
  // (no ready line) and name the cause on standard error.
  for (const Case& c : cases) {
    testing::writeFile(dir.path() / "venue.json", c.venue.dump());
    std::vector<std::string> args = {"--venue", (dir.path() / "venue.json").string(), "--state", (dir.path() / "state").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto res = testing::runChild(testing::binPath("lirato-devserver"), withArgs(args));
    EXPECT_EQ(res.exitCode, 1) << c.name;
    EXPECT_EQ(res.out, "") << c.name;
    EXPECT_NE(res.err.find(c.needle), std::string::npos) << c.name << ": " << res.err;
  }
  // A flag with its value missing is a usage error and exits with 2, unlike the refusals above.
  const auto usage = testing::runChild(testing::binPath("lirato-devserver"), withArgs({"--venue"}));
  EXPECT_EQ(usage.exitCode, 2);
}

TEST(DevServer, DemoVenueServesItsThreeZones) {
  // The empty JSON is ignored because a venue file is given; the token comes from the ready line,
  // since the demo venue has its own.
  Server server(json(), {}, std::filesystem::path(LIRATO_DEVSERVER_EXAMPLES_DIR) / "demo-venue.json");
  Http http(server.caFile());
  Reply r = http.send("GET", server.api("/config"), {}, {"Authorization: Bearer " + server.ready()["token"].get<std::string>()});
  ASSERT_EQ(r.status, 200) << r.body;
  const json zones = r.data()["data"]["zones"];
  ASSERT_EQ(zones.size(), 3u);
  for (const json& zone : zones) {
    // A zone may have a null playlist; it has no songs to fetch.
    if (zone["playlist"].is_null()) continue;
    for (const json& s : zone["playlist"]["songs"]) {
      // No Authorization header: the signed address alone gets the download, and its bytes must
      // hash to the content_version the configuration announced.
      Reply song = http.send("GET", s["audio_url"]);
      EXPECT_EQ(song.status, 200) << s;
      EXPECT_EQ(sha256Hex(song.body), s["content_version"]) << s;
    }
  }
}

// ---- engine API ----------------------------------------------------------------------------

TEST(DevServer, TokenThenSessionAreChecked) {
  Server server;
  Http http(server.caFile());
  struct Case {
    std::string name;
    std::vector<std::string> headers;
  } refused[] = {
      {"no header", {}},
      {"wrong token", {"Authorization: Bearer wrong"}},
      {"token with a suffix", {"Authorization: Bearer " + kToken + "x"}},
      {"not a bearer", {"Authorization: Basic " + kToken}},
  };
  // Checked before any session exists; each malformed or wrong credential, including the real
  // token with one extra character, gets 401 unauthenticated.
  for (const Case& c : refused) {
    Reply r = http.send("GET", server.api("/config"), {}, c.headers);
    EXPECT_EQ(r.status, 401) << c.name;
    EXPECT_EQ(r.data()["error"]["code"], "unauthenticated") << c.name;
  }

  Engine engine(server);
  const json session = engine.open();
  // "websocket" is null because testVenue() does not enable notifications.
  EXPECT_EQ(session, (json{{"device_id", "dev-test"},
                           {"session_id", engine.session()},
                           {"heartbeat_interval_seconds", 7},
                           {"poll_interval_seconds", 11},
                           {"websocket", nullptr}}));
  EXPECT_EQ(engine.call("GET", "/config").status, 200);

  // Once a session is open, every request must name it.
  const std::string auth = "Authorization: Bearer " + kToken;
  // With a session open, both a missing and a wrong session header get 401 invalid_session, even
  // with a valid token.
  for (const auto& headers : std::vector<std::vector<std::string>>{{auth}, {auth, "X-Engine-Session: other"}}) {
    Reply r = http.send("GET", server.api("/commands"), {}, headers);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.data()["error"]["code"], "invalid_session");
  }
  // A new session (an engine restart) replaces the old one.
  const std::string old = engine.session();
  // A second client opening a session replaces the first: the new one works and the old identifier
  // is refused.
  Engine restarted(server);
  restarted.open();
  EXPECT_EQ(restarted.call("GET", "/commands").status, 200);
  Reply stale = http.send("GET", server.api("/commands"), {}, {auth, "X-Engine-Session: " + old});
  EXPECT_EQ(stale.status, 401);

  // Every session opened is kept in the state, in the order opened, with the capabilities and
  // version sent.
  const json state = server.state();
  ASSERT_EQ(state["sessions"].size(), 2u);
  EXPECT_EQ(state["sessions"][0]["capabilities"], json({"shared_stereo_mp3"}));
  EXPECT_EQ(state["sessions"][0]["engine_version"], "0.8.4");
}

TEST(DevServer, ConfigurationFromTheFilesAndARevisionThatGrowsOnEveryChange) {
  Server server;
  Engine engine(server);
  engine.open();
  json config = engine.config();
  EXPECT_EQ(config["profile"], "shared_stereo_mp3");
  EXPECT_EQ(config["device_id"], "dev-test");
  // The revision starts at 1 and the admin calls below each add one.
  EXPECT_EQ(config["config_revision"], 1);
  EXPECT_EQ(config["zones"][0]["output"], nullptr);
  EXPECT_FALSE(config["zones"][1].contains("output")) << "members the venue leaves out stay out";

  struct Expect {
    std::size_t zone, song;
    std::string file;
    int rate, channels;
  } songs[] = {{0, 0, "stereo-44100.mp3", 44100, 2},
               {0, 1, "mono-44100.mp3", 44100, 1},  // behind an ID3v2 tag
               {1, 0, "stereo-48000.mp3", 48000, 2},
               {1, 1, "stereo-48000.mp3", 48000, 1}};  // channels overridden by the venue
  for (const Expect& e : songs) {
    const json& s = config["zones"][e.zone]["playlist"]["songs"][e.song];
    // content_version is the SHA-256 hex of the whole fixture file, even for the MP3 behind an
    // ID3v2 tag.
    EXPECT_EQ(s["content_version"], sha256Hex(testing::readFile(kFixtures / e.file))) << e.file;
    EXPECT_EQ(s["format"], (json{{"container", "mp3"}, {"codec", "mp3"}, {"mime_type", "audio/mpeg"},
                                 {"sample_rate_hz", e.rate}, {"channels", e.channels}}))
        << e.file;
    // The local file path is dropped from the served configuration; only the download address goes
    // out.
    EXPECT_FALSE(s.contains("file"));
    EXPECT_THAT(s["audio_url"].get<std::string>(), ::testing::StartsWith(server.ready()["server"].get<std::string>() + "/media/"));
  }

  // Every change moves the revision on by one; a refused change leaves it alone.
  json zones = testVenue()["zones"];
  // PUT /admin/zones takes the whole zone array; with z2 removed one zone remains, and the
  // revision becomes 2.
  zones.erase(1);
  EXPECT_EQ(server.adminPost("/zones", zones, 200, "PUT")["config_revision"], 2);
  config = engine.config();
  EXPECT_EQ(config["config_revision"], 2);
  EXPECT_EQ(config["zones"].size(), 1u);

  // PATCH merges the given members into the zone: revision 3, with volume and output replaced and
  // the rest kept.
  EXPECT_EQ(server.adminPost("/zones/z1", {{"volume", 15}, {"output", {{"device_id", "default"}, {"channels", {1, 2}}}}}, 200,
                             "PATCH")["config_revision"],
            3);
  // Wrong types pass through to the engine (which must refuse them) without upsetting the server.
  server.adminPost("/zones/z1", {{"playlist", {{"playlist_id", 7}, {"songs", {{{"song_id", 5}, {"file", (kFixtures / "mono-44100.mp3").string()}}}}}}}, 200, "PATCH");
  // The PATCH above, with numbers where strings belong, still succeeds (revision 4) and its song
  // is served and downloadable.
  config = engine.config();
  EXPECT_EQ(config["zones"][0]["playlist"]["songs"][0]["song_id"], 5);
  Http media(server.caFile());
  EXPECT_EQ(media.send("GET", songUrl(config, 0, 0)).status, 200);
  // Revision 5. The unknown zone (404), the renaming PATCH (400) and the rejected PUT (400) each
  // leave it at 5, as the check below shows.
  server.adminPost("/zones/z1", {{"playlist", nullptr}, {"channel_mode", "mono"}}, 200, "PATCH");
  server.adminPost("/zones/nope", {{"volume", 1}}, 404, "PATCH");
  server.adminPost("/zones/z1", {{"zone_id", "renamed"}}, 400, "PATCH");
  server.adminPost("/zones", {{"zones", {{{"zone_id", "x"}, {"playlist", {{"songs", {{{"song_id", "a"}}}}}}}}}}, 400, "PUT");
  config = engine.config();
  EXPECT_EQ(config["config_revision"], 5);
  // Volume 15 from the earlier PATCH survives the later ones, which did not name it.
  EXPECT_EQ(config["zones"][0]["volume"], 15);
  EXPECT_EQ(config["zones"][0]["output"], (json{{"device_id", "default"}, {"channels", {1, 2}}}));
  EXPECT_EQ(config["zones"][0]["playlist"], nullptr);
  EXPECT_EQ(config["zones"][0]["channel_mode"], "mono");
}

TEST(DevServer, CommandBatchInSequenceOrderUntilConfirmed) {
  Server server;
  Engine engine(server);
  engine.open();
  EXPECT_EQ(engine.commands(), json::array());

  // Without a command_id the simulator assigns "cmd-1" for the first command, with sequence 1.
  const json a = server.adminPost("/commands", {{"zone_id", "z1"}, {"action", "play"}, {"song_id", "s-mono"}});
  // A given command_id is kept exactly, slash, space and non-ASCII character included.
  const json b = server.adminPost("/commands", {{"zone_id", "z1"}, {"action", "pause"}, {"command_id", "ops/7 ñ"},
                                                {"config_revision", 9}, {"expires_in_seconds", -5}});
  // An unknown zone and action are queued without complaint; it is the engine's job to refuse
  // them.
  const json c = server.adminPost("/commands", {{"zone_id", "z9"}, {"action", "dance"}, {"expires_at", nullptr}});
  // A duplicate command_id gets 409 and a command without zone_id gets 400.
  server.adminPost("/commands", {{"zone_id", "z1"}, {"action", "stop"}, {"command_id", "ops/7 ñ"}}, 409);
  server.adminPost("/commands", {{"action", "stop"}}, 400);
  EXPECT_EQ(a, (json{{"command_id", "cmd-1"}, {"sequence", 1}}));
  EXPECT_EQ(b, (json{{"command_id", "ops/7 ñ"}, {"sequence", 2}}));

  json batch = engine.commands();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0]["song_id"], "s-mono");
  // Without config_revision the current revision (1) is filled in; b's explicit 9 is passed on
  // unchanged.
  EXPECT_EQ(batch[0]["config_revision"], 1) << "the current revision by default";
  EXPECT_FALSE(batch[1].contains("song_id")) << "song_id is left out when absent";
  EXPECT_EQ(batch[1]["config_revision"], 9);
  EXPECT_EQ(batch[2]["expires_at"], nullptr);
  for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i]["sequence"], i + 1);
  // Default lifetime 60 s, and a negative one gives a command that is already expired.
  const auto expires = [](const json& cmd) {
    // Seconds from now until the command's expires_at; value_or keeps a failed parse from
    // throwing, the expectation above having already reported it.
    auto t = parseRFC3339(cmd["expires_at"].get<std::string>());
    EXPECT_TRUE(t.has_value()) << cmd;
    return std::chrono::duration_cast<std::chrono::seconds>(t.value_or(kZeroTime) - now()).count();
  };
  // The default lifetime, 60 seconds, checked within 10 seconds to allow for the time the test
  // takes.
  EXPECT_NEAR(static_cast<double>(expires(batch[0])), 60, 10);
  EXPECT_LT(expires(batch[1]), 0);

  // Confirming drops the command from the batch; the identifier travels as one encoded segment.
  const json result = {{"outcome", "failed"}, {"completed_at", "2026-01-02T03:04:05Z"},
                       {"error", {{"code", "config_revision_mismatch"}, {"message", "Revisión distinta de la aplicada"}}}};
  // "%2F" is the slash, "%20" the space and "%C3%B1" the UTF-8 bytes of the ñ: the whole
  // identifier travels as one path segment and must be decoded as one.
  Reply r = engine.call("PUT", "/commands/ops%2F7%20%C3%B1/result", result);
  EXPECT_EQ(r.status, 200) << r.body;
  // An unknown identifier gets 404, and a result with outcome "pending" gets 422 and leaves cmd-1
  // unconfirmed.
  EXPECT_EQ(engine.call("PUT", "/commands/cmd-99/result", result).status, 404);
  Reply pending = engine.call("PUT", "/commands/cmd-1/result", {{"outcome", "pending"}, {"completed_at", "0001-01-01T00:00:00Z"}, {"error", nullptr}});
  EXPECT_EQ(pending.status, 422);
  batch = engine.commands();
  ASSERT_EQ(batch.size(), 2u);
  // The remaining commands keep sequence order, cmd-1 before c.
  EXPECT_EQ(batch[0]["command_id"], "cmd-1");
  EXPECT_EQ(batch[1]["command_id"], c["command_id"]);

  const json state = server.state();
  // Results are kept by command identifier, each as a list of the results received.
  EXPECT_EQ(state["results"], (json{{"ops/7 ñ", {result}}}));
  EXPECT_EQ(state["commands"][1]["confirmed"], true);
  EXPECT_EQ(state["commands"][0]["confirmed"], false);
}

TEST(DevServer, HeartbeatsAndRequestsAreRecordedOverOneReusedConnection) {
  Server server;
  Engine engine(server);
  engine.open();
  // Taken after open(), so the count includes the one connection the Engine already holds.
  const auto before = server.state()["tls_connections"].get<int>();
  for (int i = 1; i <= 25; ++i) {
    Reply r = engine.call("POST", "/heartbeat", {{"report_sequence", i}, {"zones", json::array()}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // A client that asks for "100 Continue" (libcurl does for large bodies) gets it at once
  // rather than after its own time-out.
  Reply big = engine.call("POST", "/heartbeat", {{"report_sequence", 26}, {"zones", json::array()}},
                          {"Expect: 100-continue"});
  // sawContinue shows the server sent the interim "100 Continue" before the body, and the body was
  // still accepted.
  EXPECT_EQ(big.status, 200);
  EXPECT_TRUE(big.sawContinue);
  // Counted as a request (27 = 26 heartbeats + this one) but not as a heartbeat, which stays at
  // 26.
  EXPECT_EQ(engine.call("POST", "/heartbeat", "not an object").status, 400);
  const json state = server.state();
  // An unchanged count means every call above went over the same TLS connection.
  EXPECT_EQ(state["tls_connections"].get<int>(), before) << "keep-alive: no new TLS connection";
  EXPECT_EQ(state["heartbeat_count"], 26);
  EXPECT_EQ(state["heartbeats"].back()["report_sequence"], 26);
  EXPECT_EQ(state["requests"]["/api/v1/engine/heartbeat"], 27);
  EXPECT_EQ(state["requests"]["/api/v1/engine/sessions"], 1);
}

// The replay policy: a zone whose song ends is played again; a fresh session's stopped zones are
// not an end; a failed replay is tried again once the zone reports stopped.
TEST(DevServer, ReplayPolicyPlaysEndedSongsAgain) {
  Server server;
  Engine engine(server);
  engine.open();
  // Every report uses report_sequence 1; z2 is always reported stopped and is never in the replay
  // set, so it never causes a replay.
  const auto beat = [&](const std::string& state, const std::string& song = "s-mono") {
    json zones = {{{"zone_id", "z1"}, {"state", state}, {"song_id", song}},
                  {{"zone_id", "z2"}, {"state", "stopped"}, {"song_id", "s-48k"}}};
    ASSERT_EQ(engine.call("POST", "/heartbeat", {{"report_sequence", 1}, {"zones", zones}}).status, 200);
  };
  const auto confirm = [&](const std::string& id, const json& result) {
    ASSERT_EQ(engine.call("PUT", "/commands/" + id + "/result", result).status, 200);
  };
  const json ok = {{"outcome", "succeeded"}, {"completed_at", "2026-01-02T03:04:05Z"}, {"error", nullptr}};

  // A song that ends before any zone is named queues nothing.
  beat("playing");
  beat("stopped");
  EXPECT_TRUE(engine.commands().empty()) << "off until zones are named";
  EXPECT_EQ(server.adminPost("/replay", {{"zones", {"z1"}}}, 200, "PUT"), (json{{"zones", {"z1"}}}));
  // The zones must be given as an array: a single string is refused with 400.
  server.adminPost("/replay", {{"zones", "z1"}}, 400, "PUT");

  // z1 now named: a "playing" report followed by "stopped" is an end, so one play of the same song
  // is queued.
  beat("playing");
  beat("stopped");
  json batch = engine.commands();
  ASSERT_EQ(batch.size(), 1u);
  const std::string first = batch[0]["command_id"];
  EXPECT_TRUE(first.starts_with("replay-")) << first;
  EXPECT_EQ(batch[0]["zone_id"], "z1");
  EXPECT_EQ(batch[0]["action"], "play");
  EXPECT_EQ(batch[0]["song_id"], "s-mono");
  // Another "stopped" while the zone's replay command is unconfirmed adds nothing.
  beat("stopped");
  EXPECT_EQ(engine.commands().size(), 1u) << "nothing more while a command of the zone is open";

  // The engine died loading it: the failed replay is queued again at the next stopped report,
  // and a new session's first stopped report is not taken for an end.
  confirm(first, {{"outcome", "failed"},
                  {"completed_at", "2026-01-02T03:04:05Z"},
                  {"error", {{"code", "execution_unknown"}, {"message", "x"}}}});
  // The failed replay marks z1 for a retry; after the new session the stopped report queues it
  // again under a new identifier, although a new session's first report is otherwise not taken for
  // an end.
  engine.open();
  beat("stopped");
  batch = engine.commands();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_NE(batch[0]["command_id"], first);
  // Success clears the retry, so the next session's stopped report queues nothing, and two replay
  // plays were queued in all.
  confirm(batch[0]["command_id"], ok);
  engine.open();
  beat("stopped");
  EXPECT_TRUE(engine.commands().empty());
  EXPECT_EQ(server.state()["replay"], (json{{"zones", {"z1"}}, {"queued", 2}}));
}

// ---- faults --------------------------------------------------------------------------------

TEST(DevServer, FaultsAnswerTheNextMatchingRequestsThenStop) {
  Server server;
  Engine engine(server);
  engine.open();
  // "/config" matches the engine's /api/v1/engine/config just as the full path in the next fault
  // does; count 2 answers two requests.
  server.adminPost("/faults", {{"path_prefix", "/config"}, {"status", 503}, {"retry_after", 120}, {"count", 2}});
  server.adminPost("/faults", {{"path_prefix", "/api/v1/engine/heartbeat"}, {"status", 401}, {"body", "<html>no</html>"}, {"count", 1}});
  server.adminPost("/faults", {{"path_prefix", "/commands"}, {"status", 301}, {"count", 1}});
  // Neither a status nor a delay: the fault would do nothing, so it is refused with 400.
  server.adminPost("/faults", {{"path_prefix", "/x"}, {"count", 1}}, 400);

  for (int i = 0; i < 2; ++i) {
    Reply r = engine.call("GET", "/config");
    EXPECT_EQ(r.status, 503);
    // retry_after is sent as the Retry-After header, and the default error body carries code
    // "simulated_fault".
    EXPECT_EQ(r.headers["retry-after"], "120");
    EXPECT_EQ(r.data()["error"]["code"], "simulated_fault");
  }
  EXPECT_EQ(engine.call("GET", "/config").status, 200) << "the fault is used up";
  Reply hb = engine.call("POST", "/heartbeat", json::object());
  EXPECT_EQ(hb.status, 401);
  // A given body replaces the JSON error body exactly, so a client meets a response that is not
  // JSON.
  EXPECT_EQ(hb.body, "<html>no</html>");
  EXPECT_EQ(engine.call("GET", "/commands").status, 301);
  EXPECT_EQ(engine.call("GET", "/commands").status, 200);
  // Faults whose count is used up are removed from the list.
  EXPECT_EQ(server.state()["faults"], json::array());

  // A delay alone holds the request, then answers it normally.
  server.adminPost("/faults", {{"path_prefix", "/commands"}, {"delay_ms", 400}, {"count", 1}});
  // The fault above gives only delay_ms, with status left at 0: the request waits 400 ms and is
  // then answered as usual.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.call("GET", "/commands").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST(DevServer, DelayedAndHeldRequestsDoNotBlockAStop) {
  Server server;
  Engine engine(server);
  engine.open();
  const json config = engine.config();
  // A one-hour delay: only a stop can end this request within the test.
  server.adminPost("/faults", {{"path_prefix", "/commands"}, {"delay_ms", 3600000}, {"count", 1}});
  server.adminPost("/media/hold", {{"song_id", "s-stereo"}, {"hold", true}});
  auto delayed = std::async(std::launch::async, [&] { return engine.call("GET", "/commands").status; });
  Http media(server.caFile());
  auto held = std::async(std::launch::async, [&] { return media.send("GET", songUrl(config, 0, 0)).status; });
  // SIGTERM is sent only once the server shows both requests waiting, so the stop really meets a
  // held download and a delayed request.
  ASSERT_TRUE(eventually([&] {
    const json state = server.state();
    return state["media"]["waiting"].value("s-stereo", 0) == 1 && state["delayed"] == 1;
  }));
  server.child().signal(SIGTERM);
  EXPECT_EQ(server.child().wait(30s), 0);
  // Both waiting requests are released with 503, and the process still exits with 0 within 30
  // seconds.
  EXPECT_EQ(held.get(), 503);
  EXPECT_EQ(delayed.get(), 503);
}

// ---- song addresses ------------------------------------------------------------------------

TEST(DevServer, SongAddressesAreSignedExpireAndCanBeHeld) {
  Server server;
  Engine engine(server);
  engine.open();
  json config = engine.config();
  // A separate client for downloads; the engine API client is not needed for them.
  Http media(server.caFile());  // downloads carry no token: the address is the credential

  const std::string url = songUrl(config, 0, 1);
  Reply ok = media.send("GET", url);
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, testing::readFile(kFixtures / "mono-44100.mp3"));
  EXPECT_EQ(ok.headers["content-type"], "audio/mpeg");

  // Any change to what the signature covers is refused.
  const auto tampered = [&](const std::string& from, const std::string& to) {
    // Replaces the first occurrence of `from` in the address and fetches it; each edit below
    // changes a part the signature covers, and every one gets 403.
    std::string u = url;
    u.replace(u.find(from), from.size(), to);
    return media.send("GET", u).status;
  };
  EXPECT_EQ(tampered("expires=", "expires=9"), 403);
  EXPECT_EQ(tampered("/media/s-mono/", "/media/s-stereo/"), 403);
  EXPECT_EQ(tampered("signature=", "signature=0"), 403);
  EXPECT_EQ(tampered("n=", "n=1"), 403);

  // Expire every address issued so far; the next configuration hands out working ones.
  EXPECT_EQ(server.adminPost("/media/expire", json::object())["expired"], 4);
  Reply expired = media.send("GET", url);
  EXPECT_EQ(expired.status, 403);
  // An expired address gets its own code, address_expired, not the 403 given to a wrong signature.
  EXPECT_EQ(expired.data()["error"]["code"], "address_expired");
  config = engine.config();
  EXPECT_EQ(media.send("GET", songUrl(config, 0, 1)).status, 200);

  // Lifetime: addresses issued from now on last one second.
  server.adminPost("/media/lifetime", {{"seconds", 1}}, 200, "PUT");
  // Issued while the lifetime is one second: polling until the download is refused shows the
  // address expiring without any admin call.
  const std::string shortLived = songUrl(engine.config(), 0, 0);
  EXPECT_TRUE(eventually([&] { return media.send("GET", shortLived).status == 403; }));
  // Back to an hour, so the addresses used below cannot expire during the test.
  server.adminPost("/media/lifetime", {{"seconds", 3600}}, 200, "PUT");

  // Hold: the download waits until the song is released, and only that song waits.
  config = engine.config();
  // Read rather than assumed: the short-lived address above may have been downloaded before it
  // expired; value() gives 0 while s-stereo has no entry.
  const int stereoBefore = server.state()["media"]["downloads"].value("s-stereo", 0);
  server.adminPost("/media/hold", {{"song_id", "s-stereo"}, {"hold", true}});
  Http holder(server.caFile());
  auto download = std::async(std::launch::async, [&] { return holder.send("GET", songUrl(config, 0, 0)); });
  // Waiting for the server to count the held download, so the checks below do not race the
  // request.
  ASSERT_TRUE(eventually([&] { return server.state()["media"]["waiting"].value("s-stereo", 0) == 1; }));
  EXPECT_EQ(media.send("GET", songUrl(config, 0, 1)).status, 200) << "another song is not held";
  // A zero-length wait still timing out shows the held download has not been answered.
  EXPECT_EQ(download.wait_for(0s), std::future_status::timeout);
  server.adminPost("/media/hold", {{"song_id", "s-stereo"}, {"hold", false}});
  Reply released = download.get();
  EXPECT_EQ(released.status, 200);
  EXPECT_EQ(released.body, testing::readFile(kFixtures / "stereo-44100.mp3"));
  // Released and served: the completed downloads of s-stereo grow by exactly one.
  EXPECT_EQ(server.state()["media"]["downloads"]["s-stereo"], stereoBefore + 1);

  // A held download whose client gives up stops counting as waiting, and is never served.
  server.adminPost("/media/hold", {{"song_id", "s-stereo"}, {"hold", true}});
  // Set by the test to make abandonWhen's progress callback abort the held download.
  std::atomic<bool> giveUp{false};
  auto abandoned =
      std::async(std::launch::async, [&] { return abandonWhen(server.caFile(), songUrl(config, 0, 0), giveUp); });
  ASSERT_TRUE(eventually([&] { return server.state()["media"]["waiting"].value("s-stereo", 0) == 1; }));
  giveUp = true;
  EXPECT_EQ(abandoned.get(), CURLE_ABORTED_BY_CALLBACK);
  // Once the client is gone the song disappears from "waiting" altogether rather than staying at
  // 0.
  EXPECT_TRUE(eventually([&] { return !server.state()["media"]["waiting"].contains("s-stereo"); }));
  server.adminPost("/media/hold", {{"song_id", "s-stereo"}, {"hold", false}});
  // Releasing after the client left serves nothing, so the count stays at its earlier value.
  EXPECT_EQ(server.state()["media"]["downloads"]["s-stereo"], stereoBefore + 1);
}

// ---- change notifications: session settings, channel authorisation, admin -------------------
// The socket itself is driven by the official pusher-js client (tools/pusher-check) and by the
// engine's own tests; here is what plain HTTP shows of it.

TEST(DevServer, NotificationsNamedBySessionAndChannelSignedForTheDeviceOnly) {
  json venue = testVenue();
  // Notifications are enabled per venue; without this member the session reply's "websocket" is
  // null.
  venue["websocket"] = true;
  Server server(venue);
  Engine engine(server);
  const json session = engine.open();
  const json ws = session["websocket"];
  const std::string origin = server.ready()["server"];
  // The socket address is the HTTPS origin's host and port under the wss scheme.
  EXPECT_EQ(ws["url"], "wss://" + origin.substr(std::string("https://").size()));
  EXPECT_EQ(ws["channel"], "private-engine.dev-test");
  const std::string key = ws["key"];
  ASSERT_FALSE(key.empty());

  // The device's own channel is signed as key ":" 64 hex digits, JSON or form-encoded alike,
  // with the reply not wrapped in an envelope.
  Reply signedJson = engine.call("POST", "/broadcasting/auth", {{"socket_id", "1234.5678"}, {"channel_name", ws["channel"]}});
  ASSERT_EQ(signedJson.status, 200) << signedJson.body;
  const std::string auth = signedJson.data()["auth"];
  EXPECT_THAT(auth, ::testing::MatchesRegex(key + ":[0-9a-f]{64}"));
  Reply signedForm = engine.http().send(
      "POST", server.api("/broadcasting/auth"), "socket_id=1234.5678&channel_name=private-engine.dev-test",
      {"Authorization: Bearer " + kToken, "X-Engine-Session: " + engine.session(),
       "Content-Type: application/x-www-form-urlencoded"});
  // The signature depends on the socket and channel, not on how the body was encoded, so the
  // form-encoded request gets the same value; another socket identifier gets a different one.
  EXPECT_EQ(signedForm.data()["auth"], auth);
  // Another socket gets another signature.
  EXPECT_NE(engine.call("POST", "/broadcasting/auth", {{"socket_id", "1234.5679"}, {"channel_name", ws["channel"]}})
                .data()["auth"],
            auth);

  // Another device's channel and a channel that is not private get 403; an empty socket identifier
  // and one without a dot get 422.
  struct Case {
    json body;
    long status;
    std::string code;
  } refused[] = {
      {{{"socket_id", "1234.5678"}, {"channel_name", "private-engine.other-device"}}, 403, "forbidden_channel"},
      {{{"socket_id", "1234.5678"}, {"channel_name", "public"}}, 403, "forbidden_channel"},
      {{{"socket_id", ""}, {"channel_name", ws["channel"]}}, 422, "invalid_socket_id"},
      {{{"socket_id", "12345678"}, {"channel_name", ws["channel"]}}, 422, "invalid_socket_id"},
  };
  for (const Case& c : refused) {
    Reply r = engine.call("POST", "/broadcasting/auth", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.data()["error"]["code"], c.code) << c.body.dump();
  }
  // The token and the session are checked as for every other engine request.
  Http stranger(server.caFile());
  // A wrong token is refused with 401 before the body is looked at.
  EXPECT_EQ(stranger.send("POST", server.api("/broadcasting/auth"), "{}", {"Authorization: Bearer wrong"}).status, 401);

  // Admin side: settings are validated, and the state shows them and the (empty) connections.
  server.adminPost("/websocket", {{"activity_timeout", 0}}, 400, "PATCH");
  // A zero activity time-out, a non-boolean answer_pings and an unknown member are each refused
  // with 400; the valid PATCH below then sets all three settings.
  server.adminPost("/websocket", {{"answer_pings", "no"}}, 400, "PATCH");
  server.adminPost("/websocket", {{"what", true}}, 400, "PATCH");
  server.adminPost("/websocket", {{"activity_timeout", 5}, {"answer_pings", false}, {"refuse_subscriptions", true}}, 200,
                   "PATCH");
  // No socket is connected in this test, so the drop ends none.
  EXPECT_EQ(server.adminPost("/websocket/drop", json::object())["dropped"], 0);
  const json state = server.state()["websocket"];
  EXPECT_EQ(state["enabled"], true);
  EXPECT_EQ(state["activity_timeout"], 5);
  EXPECT_EQ(state["answer_pings"], false);
  EXPECT_EQ(state["refuse_subscriptions"], true);
  EXPECT_EQ(state["connections"], 0);
}

TEST(DevServer, NotificationsOffByDefault) {
  Server server;
  Engine engine(server);
  // Off by default: the session reply's "websocket" is null and the authorisation endpoint answers
  // 404.
  EXPECT_TRUE(engine.open()["websocket"].is_null());
  Reply r = engine.call("POST", "/broadcasting/auth", {{"socket_id", "1.2"}, {"channel_name", "private-engine.dev-test"}});
  EXPECT_EQ(r.status, 404);
  // An upgrade to the socket is answered as plain HTTP.
  Http http(server.caFile());
  // libcurl sends these upgrade headers as an ordinary GET and reads an ordinary response, so the
  // 404 shows the server refusing the upgrade in plain HTTP.
  Reply upgrade = http.send("GET", server.ready()["server"].get<std::string>() + "/app/any?protocol=7", {},
                            {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="});
  EXPECT_EQ(upgrade.status, 404);
}

}  // namespace
}  // namespace lirato::devserver
