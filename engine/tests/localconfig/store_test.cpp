/*
 * Tests the local configuration store: the order of validation rules, byte-exact JSON writing with
 * lenient reading, and saving and loading an encrypted credential. It also covers refusal of
 * anything odd in config.json's place, the single-instance lock, preparing and choosing the data
 * folder, and reading a secret line. StoreTest gives each test a temporary HOME with
 * XDG_CONFIG_HOME unset and a folder already made by Prepare, so whatever per-user key the store
 * keeps lands under the temporary folder. Save writes through a step given two paths, which
 * detail::saveWith lets a test replace to make saving fail.
 */
#include "localconfig/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.hpp"

namespace lirato::localconfig {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Prefix of every credential decryption failure; tests only check that messages start with it.
const char* const kDPAPIMessage =
    "DPAPI fallo; configure la credencial en esta maquina con el mismo usuario de Windows que ejecutara el agente: ";

// An oto config with Backend set explicitly; Validate ignores ASIO fields for it, as the case with
// 99 channels shows.
Config otoConfig() {
  Config c;
  c.Backend = "oto";
  c.Server = "https://musica.example.com";
  c.Mode = "stereo";
  return c;
}

// Leaves Backend empty, which reads as ASIO, with driver, rate and buffer that pass every ASIO
// rule; every Validate case starts from it.
Config asioConfig() {
  Config c;
  c.Server = "https://musica.example.com:8443/base";
  c.Driver = "JACK";
  c.SampleRate = 48000;
  c.Buffer = 256;
  c.Mode = "mono";
  return c;
}

// Every test works in its own data folder with its own per-user key folder.
class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // ScopedEnv restores each variable when the test ends, so tests do not see one another's
  // environment.
  ScopedEnv home{"HOME", tmp.path().string()};
  ScopedEnv xdgConfig{"XDG_CONFIG_HOME", std::nullopt};
  fs::path dir = tmp.path() / "data" / "LiratoSound";

  // Save, Load and Lock expect a prepared folder, so each test starts from one.
  void SetUp() override { ASSERT_TRUE(Prepare(dir).ok()); }
  std::string configText() { return testing::readFile(dir / "config.json"); }
};

TEST(Validate, RulesInOrder) {
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    std::string want;  // empty: valid
  };
  const std::string badServer = "server debe ser una URL HTTPS sin credenciales, query ni fragmento";
  const std::string asioRequired = "driver, frecuencia y buffer ASIO son obligatorios";
  const Case cases[] = {
      {"asio ok", [](Config&) {}, ""},
      {"path and port", [](Config& c) { c.Server = "https://10.0.0.5:8443/api/"; }, ""},
      {"ipv6 host", [](Config& c) { c.Server = "https://[::1]:8443"; }, ""},
      {"query", [](Config& c) { c.Server = "https://a.example/?x=1"; }, badServer},
      {"fragment", [](Config& c) { c.Server = "https://a.example/#top"; }, badServer},
      {"user info", [](Config& c) { c.Server = "https://u:p@a.example/"; }, badServer},
      {"http", [](Config& c) { c.Server = "http://a.example"; }, badServer},
      {"no host", [](Config& c) { c.Server = "https:///x"; }, badServer},
      {"empty", [](Config& c) { c.Server = ""; }, badServer},
      {"not a url", [](Config& c) { c.Server = "musica.example.com"; }, badServer},
      {"mode checked before backend", [](Config& c) { c.Mode = "Stereo", c.Backend = "wasapi"; }, "mode debe ser mono o stereo"},
      {"backend", [](Config& c) { c.Backend = "wasapi"; }, "backend debe ser oto o asio"},
      {"blank driver", [](Config& c) { c.Driver = "  "; }, asioRequired},
      {"no rate", [](Config& c) { c.SampleRate = 0; }, asioRequired},
      {"the driver's own buffer", [](Config& c) { c.Buffer = 0; }, ""},
      {"negative buffer", [](Config& c) { c.Buffer = -1; }, "buffer size ASIO invalido: -1"},
      {"low rate", [](Config& c) { c.SampleRate = 7999; }, "sample rate ASIO fuera de rango: 7999"},
      {"high rate", [](Config& c) { c.SampleRate = 384001; }, "sample rate ASIO fuera de rango: 384001"},
      {"big buffer", [](Config& c) { c.Buffer = 65537; }, "buffer size ASIO invalido: 65537"},
      {"channels", [](Config& c) { c.Channels = 65; }, "cantidad de canales ASIO invalida: 65"},
      {"negative channels", [](Config& c) { c.Channels = -1; }, "cantidad de canales ASIO invalida: -1"},
      {"oto ignores asio fields", [](Config& c) { c = otoConfig(), c.Channels = 99; }, ""},
  };
  // Each case changes one thing in asioConfig, or two where the order of rules is under test: with
  // both mode and backend wrong, mode's message wins. The failing cases fix the edges: rate 7999
  // and 384001 fail, buffer -1 and 65537 fail while 0 passes, and channels -1 and 65 fail. An
  // empty want means Validate's error has empty text.
  for (const auto& c : cases) {
    Config cfg = asioConfig();
    c.change(cfg);
    EXPECT_EQ(cfg.Validate().text(), c.want) << c.what;
  }
}

TEST(ConfigJSON, WrittenByteExactAndReadLeniently) {
  Config c = otoConfig();
  c.Backend = "";
  c.Credential = std::string("\x01\x02\xff", 3);
  // With Backend empty no backend key is written, zero numbers are still written, and the
  // credential bytes appear encoded under credential_dpapi, with no trailing newline after the
  // closing brace.
  EXPECT_EQ(marshal(c),
            "{\n  \"server\": \"https://musica.example.com\",\n  \"asio_driver\": \"\",\n  \"sample_rate\": 0,\n"
            "  \"buffer_size\": 0,\n  \"channels\": 0,\n  \"mode\": \"stereo\",\n  \"credential_dpapi\": \"AQL/\"\n}");
  auto back = unmarshal(marshal(c));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->BackendName(), "asio");  // no "backend" key reads as ASIO
  EXPECT_EQ(back->Credential, c.Credential);

  // Unknown keys of any shape and a null channels value are accepted, and a missing credential
  // reads as empty.
  auto lenient = unmarshal(R"({"backend":"oto","extra":{"x":[1]},"server":"https://a","mode":"mono","channels":null})");
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->Mode, "mono");
  EXPECT_TRUE(lenient->Credential.empty());

  // Empty text, a non-object, truncated JSON, a string or fractional number, one past the largest
  // signed 64-bit integer, a credential that does not decode and a wrongly typed mode all fail
  // with the same message.
  for (const char* bad : {"", "[]", "{\"server\":", R"({"sample_rate":"48000"})", R"({"sample_rate":48000.5})",
                          R"({"buffer_size":9223372036854775808})", R"({"credential_dpapi":"@@@@"})",
                          R"({"mode":1})"}) {
    auto r = unmarshal(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "config.json invalido");
  }
}

TEST_F(StoreTest, SaveProtectsTheTokenAndLoadGivesItBack) {
  const std::string token = " tok-3f9a8c1d5e ";  // encrypted exactly as entered
  // The token keeps its surrounding spaces: Load gives back exactly what Save was handed.
  ASSERT_TRUE(Save(dir, asioConfig(), token).ok());
  const std::string text = configText();
  // The plain token must not appear anywhere in the file.
  EXPECT_EQ(text.find("tok-3f9a8c1d5e"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto loaded = Load(dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->token, token);
  EXPECT_EQ(loaded->config.Driver, "JACK");

  // Buffer 0 (the driver's own size) is stored and read back as 0.
  Config automatic = asioConfig();
  automatic.Buffer = 0;
  ASSERT_TRUE(Save(dir, automatic, token).ok());
  EXPECT_NE(configText().find("\"buffer_size\": 0,"), std::string::npos) << configText();
  auto reloaded = Load(dir);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().text();
  EXPECT_EQ(reloaded->config.Buffer, 0);
  // Nothing but the configuration and the lock-free folder is left behind.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "config.json");
  // The data folder is left with owner-only permissions, 0700.
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StoreTest, BlankTokensAreRefused) {
  // An all-whitespace token is refused before anything is written.
  EXPECT_EQ(Save(dir, otoConfig(), " \t\r\n").text(), "credencial vacia");
  EXPECT_FALSE(fs::exists(dir / "config.json"));
  // A stored token that decrypts to blanks is refused on loading too.
  Config c = otoConfig();
  // protect is used directly to store a credential of blanks that Save would never write, so
  // Load's own check is reached.
  c.Credential = protect("   ").value();
  testing::writeFile(dir / "config.json", marshal(c));
  EXPECT_EQ(Load(dir).error().text(), "credencial vacia; ejecute configure");
}

TEST_F(StoreTest, LoadFailures) {
  auto missing = Load(dir);
  ASSERT_FALSE(missing.has_value());
  // A missing file gives this prefix followed by the system's reason.
  EXPECT_TRUE(missing.error().text().starts_with("leer configuracion; ejecute engine.exe configure: "));

  // A missing credential_dpapi key and an explicit null both count as absent.
  testing::writeFile(dir / "config.json", R"({"server":"https://a","mode":"stereo","backend":"oto"})");
  EXPECT_EQ(Load(dir).error().text(), "credencial cifrada ausente");
  testing::writeFile(dir / "config.json", R"({"server":"https://a","mode":"stereo","backend":"oto","credential_dpapi":null})");
  EXPECT_EQ(Load(dir).error().text(), "credencial cifrada ausente");
  // The credential here decodes, yet the file fails with the server rule, so Load applies Validate
  // to what it reads.
  testing::writeFile(dir / "config.json", R"({"server":"http://a","mode":"stereo","backend":"oto","credential_dpapi":"AA=="})");
  EXPECT_EQ(Load(dir).error().text(), "server debe ser una URL HTTPS sin credenciales, query ni fragmento");
  // Truncated JSON gives the same message as in ConfigJSON.
  testing::writeFile(dir / "config.json", "{\"server\": \"https://a\", \"mo");
  EXPECT_EQ(Load(dir).error().text(), "config.json invalido");
}

// Whatever sits in config.json's place, Load answers at once with its usual messages: what
// cannot be opened as a regular file is unreadable, and what cannot be a configuration (a NUL
// byte, too deep, larger than any configuration) is invalid, refused before it is read.
TEST_F(StoreTest, HostileConfigFilesFailAtOnce) {
  using namespace std::string_literals;
  // The saved file is the valid content later planted in each case; the folder is wiped before
  // each one.
  ASSERT_TRUE(Save(dir, otoConfig(), "secreto").ok());
  const std::string valid = configText();
  const fs::path file = dir / "config.json";
  const std::string unreadable = "leer configuracion; ejecute engine.exe configure: open " + file.string() + ": ";
  struct Case {
    const char* name;
    std::function<void()> plant;  // into a folder without config.json
    std::string want;             // empty: loads
  };
  // A link is refused even when it points to a valid file. Padding valid to exactly
  // kMaxConfigBytes loads, while one more byte fails. The 100 MB file is grown with resize_file.
  // kMaxConfigBytes opening brackets stay within the size limit yet still fail as too deep.
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, unreadable + "no es un archivo regular"},
      {"a link to a valid file",
       [&] {
         testing::writeFile(dir / "real.json", valid);
         fs::create_symlink(dir / "real.json", file);
       },
       unreadable + "Too many levels of symbolic links"},
      {"a folder", [&] { fs::create_directory(file); }, unreadable + "no es un archivo regular"},
      {"valid, a NUL and garbage", [&] { testing::writeFile(file, valid + '\0' + "GARBAGE"); }, "config.json invalido"},
      {"valid and a NUL", [&] { testing::writeFile(file, valid + '\0'); }, "config.json invalido"},
      {"valid, padded to the limit",
       [&] { testing::writeFile(file, valid + std::string(kMaxConfigBytes - valid.size(), ' ')); }, ""},
      {"valid, one byte past the limit",
       [&] { testing::writeFile(file, valid + std::string(kMaxConfigBytes - valid.size() + 1, ' ')); },
       "config.json invalido"},
      {"100 MB",
       [&] {
         testing::writeFile(file, valid);
         fs::resize_file(file, 100'000'000);
       },
       "config.json invalido"},
      {"nesting up to the limit", [&] { testing::writeFile(file, std::string(kMaxConfigBytes, '[')); },
       "config.json invalido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly prepared, empty folder, so one case's file cannot affect the
    // next.
    fs::remove_all(dir);
    ASSERT_TRUE(Prepare(dir).ok());
    c.plant();
    auto loaded = Load(dir);
    if (c.want.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
      EXPECT_EQ(loaded->token, "secreto");
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().text(), c.want);
    }
  }
}

TEST_F(StoreTest, ACredentialOfAnotherUserOrAlteredFailsWithTheProtectionMessage) {
  ASSERT_TRUE(Save(dir, otoConfig(), "secreto").ok());
  const std::string saved = configText();
  {
    // Pointing HOME at another folder gives Load another per-user key, so the stored credential no
    // longer decrypts.
    TempDir otherHome;  // another user: another key
    ScopedEnv other("HOME", otherHome.path().string());
    auto r = Load(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with(kDPAPIMessage)) << r.error().text();
  }
  Config c = unmarshal(saved).value();
  // Flipping one bit in the middle of the stored credential also fails with the same prefix, so
  // alteration is detected and not returned as a token.
  c.Credential[c.Credential.size() / 2] ^= 0x01;
  testing::writeFile(dir / "config.json", marshal(c));
  auto r = Load(dir);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with(kDPAPIMessage)) << r.error().text();
}

TEST_F(StoreTest, AFailedSaveLeavesThePreviousFileIntact) {
  ASSERT_TRUE(Save(dir, otoConfig(), "primero").ok());
  const std::string before = configText();
  // The replaced step fails the save; its error is returned as is.
  Error err = detail::saveWith(dir, asioConfig(), "segundo",
                               [](const fs::path&, const fs::path&) { return Error("disco lleno"); });
  EXPECT_EQ(err.text(), "disco lleno");
  EXPECT_EQ(configText(), before);
  std::size_t entries = 0;
  // Any file other than config.json, such as a temporary one, counts as left behind.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "config.json";
  EXPECT_EQ(entries, 0u) << "temporary file left behind";
}

TEST_F(StoreTest, TheLockIsExclusiveUntilReleased) {
  auto first = Lock(dir);
  ASSERT_TRUE(first.has_value());
  // While the first lock is held, a second Lock from the same process is refused.
  auto second = Lock(dir);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().text().starts_with(
      "no se pudo bloquear LiratoSound; cierre la otra instancia antes de ejecutar o configurar: "));
  first->release();
  EXPECT_TRUE(Lock(dir).has_value());
  EXPECT_TRUE(fs::exists(dir / "engine.lock"));  // created once, never deleted

  // Only a regular file is the lock: a FIFO or a link in its place is refused, not used.
  const std::string refused =
      "no se pudo bloquear LiratoSound; cierre la otra instancia antes de ejecutar o configurar: open " +
      (dir / "engine.lock").string() + ": ";
  // Only a regular file is accepted as the lock: a FIFO is refused, and for a link the message is
  // the system's open error.
  fs::remove(dir / "engine.lock");
  ASSERT_EQ(::mkfifo((dir / "engine.lock").c_str(), 0600), 0);
  EXPECT_EQ(Lock(dir).error().text(), refused + "no es un archivo regular");
  fs::remove(dir / "engine.lock");
  fs::create_symlink(tmp.path() / "elsewhere.lock", dir / "engine.lock");
  EXPECT_EQ(Lock(dir).error().text(), refused + "Too many levels of symbolic links");
  // The link's target was not created, so a refused link leaves nothing behind where it points.
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere.lock"));
}

TEST(Prepare, RefusesWhatIsNotAPrivateFolder) {
  TempDir tmp;
  const fs::path file = tmp.path() / "file";
  testing::writeFile(file, "x");
  // A regular file, a link to a folder and a dangling link are all refused with the same message.
  EXPECT_EQ(Prepare(file).text(), "directorio de configuracion inseguro");
  fs::create_directory(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  EXPECT_EQ(Prepare(tmp.path() / "link").text(), "directorio de configuracion inseguro");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  EXPECT_EQ(Prepare(tmp.path() / "dangling").text(), "directorio de configuracion inseguro");

  const fs::path open = tmp.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  // A folder open to everyone is accepted and narrowed to owner-only permissions.
  EXPECT_TRUE(Prepare(open).ok());
  EXPECT_EQ(fs::status(open).permissions(), fs::perms::owner_all);

  if (::geteuid() == 0) {  // only root can hand a folder to another user
    const fs::path foreign = tmp.path() / "foreign";
    fs::create_directory(foreign);
    // chown to another owner needs root, so this case runs only as root.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(Prepare(foreign).text().starts_with("proteger carpeta de datos (use el usuario que la configuro): "));
  }
}

// A set ProgramData must be absolute, and an empty one counts as not absolute rather than as
// unset. Only when it is unset does XDG_DATA_HOME apply, and then HOME's .local/share; each gets
// LiratoSound appended.
TEST(Directory, ComesFromProgramDataOrTheUserDataFolder) {
  const char* const notAbsolute = "ProgramData no contiene una ruta absoluta";
  {
    ScopedEnv pd("ProgramData", "relative/path");
    EXPECT_EQ(Directory().error().text(), notAbsolute);
  }
  {
    ScopedEnv pd("ProgramData", "");
    EXPECT_EQ(Directory().error().text(), notAbsolute);
  }
  {
    ScopedEnv pd("ProgramData", "/srv/pd");
    EXPECT_EQ(Directory().value(), fs::path("/srv/pd/LiratoSound"));
  }
  ScopedEnv pd("ProgramData", std::nullopt);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/xdg");
    EXPECT_EQ(Directory().value(), fs::path("/srv/xdg/LiratoSound"));
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/venue");
  EXPECT_EQ(Directory().value(), fs::path("/home/venue/.local/share/LiratoSound"));
}

TEST(ReadSecret, LineLimitAndTrimming) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
  };
  // The line limit is 16384 bytes: exactly that many before the newline is read, one more is
  // refused.
  const std::string max(16384, 'k');
  // Surrounding spaces and the CR before the newline are trimmed, only the first line is kept, and
  // input with no newline, empty input included, fails.
  const Case cases[] = {
      {"  token-1 \r\n", "token-1"},
      {max + "\n", max},
      {max + "k\n", std::nullopt},  // one byte over the limit
      {"sin fin de linea", std::nullopt},
      {"", std::nullopt},
      {"a\nb\n", "a"},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    // Hand out the input in small, uneven pieces as a console would.
    auto r = detail::readSecretLine([&](char* buf, std::size_t n) -> long {
      // Gives at most 1000 bytes per call, so a long line spans many reads, and returns 0 once all
      // input is handed out.
      const std::size_t take = std::min({n, c.input.size() - pos, std::size_t{1000}});
      std::copy_n(c.input.data() + pos, take, buf);
      pos += take;
      return static_cast<long>(take);
    });
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << c.input.size();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << c.input.size();
      EXPECT_EQ(r.error().text(), "no se pudo leer la credencial completa");
    }
  }
}

}  // namespace
}  // namespace lirato::localconfig
