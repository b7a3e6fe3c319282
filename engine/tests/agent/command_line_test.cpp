// The engine program as people and scripts meet it: the real binary, real files, a real
// pseudo-terminal for the hidden credential prompt.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "agent.hpp"
#include "base/clock.hpp"
#include "flags.hpp"
#include "localconfig/store.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace lirato::agent {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::TempDir;

// The exact notice configure prints first for the oto backend; the cases below expect it on
// standard output even when the command then fails, because the backend is scanned before the
// other flags are checked.
const std::string kOtoNotice =
    "Oto: todas las zonas se mezclan en la salida estereo del sistema; sin canales fisicos independientes. No "
    "configure rutas 3-4, 5-6, etc. Audio MP3 44100 Hz. Para cambiar de backend cierre el proceso con Ctrl+C y "
    "reinicie.";
// The asio notice is shared by parseConfig's output and by the run's log line, so both tests
// compare against this one text.
const std::string kAsioNotice =
    "ASIO: driver seleccionado y canales fisicos segun hardware; sin fallback. Para cambiar de backend cierre el "
    "proceso con Ctrl+C y reinicie.";
// Only a prefix: the second engine's error is matched with starts_with because the text after the
// colon comes from the failed lock.
const std::string kLockMessage =
    "no se pudo bloquear LiratoSound; cierre la otra instancia antes de ejecutar o configurar: ";
// The pseudo-terminal waits for exactly this text before typing the token, so it must match the
// program's prompt character for character, or configure is never answered.
const std::string kPrompt = "Credencial del equipo (oculta): ";

// One machine: a ProgramData folder and a user home (where the user's credential key lives).
class Machine : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so tmp must stay first: programData is built
  // from tmp.path(), and data from programData.
  TempDir tmp;
  fs::path programData = tmp.path() / "ProgramData";
  fs::path data = programData / "LiratoSound";

  std::map<std::string, std::optional<std::string>> env() const {
    // HOME is the temp root so the user's key is made inside it; XDG_CONFIG_HOME gets the same
    // nullopt that saveConfig's ScopedEnv uses, so child and test look for the key in the same
    // place.
    return {{"ProgramData", programData.string()}, {"HOME", tmp.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
  }
  // Runs the real binary with its input piped, so standard input is never a terminal, which is
  // what makes a piped configure fail with the console error.
  testing::ChildResult engine(std::vector<std::string> args, std::string input = "") const {
    ChildOptions o;
    o.args = std::move(args);
    o.env = env();
    o.stdinText = std::move(input);
    return testing::runChild(testing::binPath("engine"), o);
  }
  // configure through a terminal, answering the hidden prompt with `token`.
  testing::PtyResult configure(std::vector<std::string> args, const std::string& token,
                               std::function<void()> whilePrompting = {}) const {
    // Callers pass only configure's flags; the command name is put in front here.
    args.insert(args.begin(), "configure");
    // One scripted exchange: when kPrompt shows, whilePrompting runs and then the token and a
    // newline are typed; OneEngineAtATime starts its second engine from that hook, while the first
    // is still at the prompt.
    return testing::runInPty(testing::binPath("engine"), args, env(), {{kPrompt, token + "\n", whilePrompting, true}});
  }
  // Writes the configuration in-process with HOME and XDG set as the child sees them, so the
  // credential key lands where the engine will look; Prepare creates the data folder before Save.
  void saveConfig(const localconfig::Config& c, const std::string& token) {
    testing::ScopedEnv home("HOME", tmp.path().string());
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(localconfig::Prepare(data).ok());
    ASSERT_TRUE(localconfig::Save(data, c, token).ok());
  }
  // The file name is today's local day, so a run that crosses midnight between writing and this
  // read would look in the next day's file.
  std::string todaysLog() const { return testing::readFile(data / "logs" / (dayName(toLocal(now())) + ".log")); }
};

// Each case compares exit code and both streams exactly, and none of these commands may create the
// data folder.
TEST_F(Machine, CommandsAndTheirAnswers) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // exact standard output
    std::string err;  // exact standard error
  };
  // One message serves every unknown command and every extra argument after version, drivers or
  // play.
  const std::string unknown = "Error: comando desconocido; use engine.exe --help\n";
  // In the last case the later --backend oto wins over asio, so the oto notice is printed before
  // the server error.
  const Case cases[] = {
      {{"version"}, 0, "0.8.4\n", ""},
      {{"version", "x"}, 1, "", unknown},
      {{"drivers", "--all"}, 1, "", unknown},
      {{"play"}, 1, "", unknown},
      {{"help", "de", "mas"}, 0, helpText(), ""},
      {{"-h"}, 0, helpText(), ""},
      {{"run", "--desktop", "x"}, 1, "", "Error: run no acepta argumentos; use configure\n"},
      {{"run", "ahora"}, 1, "", "Error: run no acepta argumentos; use configure\n"},
      {{"backend"}, 1, "", "Error: use engine.exe backend oto|asio con el motor detenido\n"},
      {{"backend", "wasapi"}, 1, "", "Error: use engine.exe backend oto|asio con el motor detenido\n"},
      {{"backend", "oto", "asio"}, 1, "", "Error: use engine.exe backend oto|asio con el motor detenido\n"},
      {{"configure", "--backend", "wasapi"}, 1, "", "Error: backend debe ser oto o asio\n"},
      {{"configure", "--backend=oto", "--server", "https://a.example", "extra"}, 1, kOtoNotice + "\n",
       "Error: argumentos adicionales no admitidos\n"},
      {{"configure", "--backend", "oto", "--server", "http://a.example"}, 1, kOtoNotice + "\n",
       "Error: server debe ser una URL HTTPS sin credenciales, query ni fragmento\n"},
      {{"configure", "--backend", "asio", "--backend", "oto", "-server=https://a.example?x"}, 1, kOtoNotice + "\n",
       "Error: server debe ser una URL HTTPS sin credenciales, query ni fragmento\n"},
  };
  for (const auto& c : cases) {
    auto r = engine(c.args);
    // The arguments joined with spaces, e.g. "version x ", printed with each failure to tell cases
    // apart.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.exitCode, c.code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  EXPECT_FALSE(fs::exists(data)) << "no command above may touch the data folder";
}

TEST(ParseConfig, FlagsDependOnThePreScannedBackend) {
  std::ostringstream out;
  // Both "-driver" and "--sample-rate=44100" spellings are accepted; buffer, channels and mode are
  // not given, so 256, 0 and "stereo" are the asio defaults.
  auto asio = parseConfig({"--backend=asio", "-driver", "Focusrite USB ASIO", "--sample-rate=44100", "--server",
                           "https://a.example"},
                          out);
  ASSERT_TRUE(asio.has_value()) << asio.error().text();
  EXPECT_EQ(asio->Backend, "asio");
  EXPECT_EQ(asio->Buffer, 256);
  EXPECT_EQ(asio->Channels, 0);
  EXPECT_EQ(asio->SampleRate, 44100);
  EXPECT_EQ(asio->Mode, "stereo");
  EXPECT_EQ(out.str(), kAsioNotice + "\n");

  std::ostringstream out2;
  // With oto the driver flag does not exist at all, so it fails as an undefined flag and the usage
  // is printed.
  auto oto = parseConfig({"--backend", "oto", "--server", "https://a.example", "--driver", "X"}, out2);
  ASSERT_FALSE(oto.has_value());
  EXPECT_EQ(oto.error().text(), "flag no definido: -driver");
  EXPECT_NE(out2.str().find("Uso de configure:"), std::string::npos);

  std::ostringstream out3;
  // --help ends parsing with HelpRequested instead of a value, and the listing holds only oto's
  // flags.
  auto help = parseConfig({"-backend", "oto", "--help"}, out3);
  ASSERT_FALSE(help.has_value());
  EXPECT_TRUE(errors::is(help.error(), FlagSet::HelpRequested()));
  // The listing names each flag in order, with its usage text and non-zero default.
  EXPECT_EQ(out3.str(), kOtoNotice +
                            "\nUso de configure:\n  -backend texto\n    \toto o asio (ASIO si se omite) (predeterminado "
                            "\"oto\")\n  -mode texto\n    \tstereo o mono (predeterminado \"stereo\")\n  -server texto\n "
                            "   \tURL HTTPS del servidor\n");

  std::ostringstream out4;
  // No backend is given, so asio applies and --driver is accepted; the error is then the
  // non-numeric buffer.
  auto bad = parseConfig({"--buffer", "muchos", "--server", "https://a.example", "--driver", "X"}, out4);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "valor \"muchos\" invalido para el flag -buffer: no es un numero entero");
  std::ostringstream out5;
  // A flag at the end with no value after it.
  EXPECT_EQ(parseConfig({"--server"}, out5).error().text(), "el flag necesita un argumento: -server");
}

TEST_F(Machine, ConfigureThroughATerminalStoresTheTokenHidden) {
  const std::string token = "tok-8d1e2f3a4b5c";
  auto r = configure({"--backend", "oto", "--server", "https://musica.example.com/api", "--mode", "mono"}, token);
  EXPECT_EQ(r.exitCode, 0) << r.screen;
  EXPECT_NE(r.screen.find(kPrompt), std::string::npos);
  // The token must never appear on screen: the prompt hides what is typed.
  EXPECT_EQ(r.screen.find(token), std::string::npos) << "the token was echoed";
  EXPECT_NE(r.screen.find("Configuracion guardada. Ejecute engine.exe run con este mismo usuario de Windows."),
            std::string::npos);

  const std::string text = testing::readFile(data / "config.json");
  // Fields come in a fixed order; the credential value differs on every save, so only the text
  // before it and the closing brace are compared.
  const std::string head =
      "{\n  \"backend\": \"oto\",\n  \"server\": \"https://musica.example.com/api\",\n  \"asio_driver\": \"\",\n"
      "  \"sample_rate\": 0,\n  \"buffer_size\": 0,\n  \"channels\": 0,\n  \"mode\": \"mono\",\n"
      "  \"credential_dpapi\": \"";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.ends_with("\"\n}"));
  // The token is nowhere in clear: not in the data folder, not next to the user's key.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(testing::readFile(e.path()).find(token), std::string::npos) << e.path();
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The data folder is created readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // backend asio on a configuration saved for oto: nothing stored for ASIO, nothing changes.
  auto sw = engine({"backend", "asio"});
  EXPECT_EQ(sw.exitCode, 1);
  EXPECT_EQ(sw.err, "Error: driver, frecuencia y buffer ASIO son obligatorios\n");
  EXPECT_EQ(testing::readFile(data / "config.json"), text);
}

TEST_F(Machine, ConfigureNeedsAConsoleAndANonBlankToken) {
  // With piped input the prompt is still printed and followed by a newline before the error.
  auto piped = engine({"configure", "--backend", "oto", "--server", "https://a.example"}, "tok\n");
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_EQ(piped.out, kOtoNotice + "\n" + kPrompt + "\n");
  EXPECT_EQ(piped.err, "Error: la credencial requiere una consola interactiva de Windows\n");

  // A token of only spaces counts as empty, and nothing is saved.
  auto blank = configure({"--backend", "oto", "--server", "https://a.example"}, "   ");
  EXPECT_EQ(blank.exitCode, 1);
  EXPECT_NE(blank.screen.find("Error: credencial vacia"), std::string::npos) << blank.screen;
  EXPECT_FALSE(fs::exists(data / "config.json"));
}

TEST_F(Machine, OneEngineAtATimeAndTheFirstIsUnaffected) {
  testing::ChildResult second;
  auto first = configure({"--backend", "oto", "--server", "https://a.example"}, "tok-1",
                         [&] { second = engine({"run"}); });
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(second.err.starts_with("Error: " + kLockMessage)) << second.err;
  EXPECT_TRUE(second.out.empty());
  EXPECT_EQ(first.exitCode, 0) << first.screen;
  EXPECT_TRUE(fs::exists(data / "config.json"));
}

TEST_F(Machine, RunWithoutAUsableConfiguration) {
  // No arguments at all behaves as run and fails before any output on standard output.
  auto none = engine({});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(none.err.starts_with("Error: leer configuracion; ejecute engine.exe configure: ")) << none.err;

  // A configuration cut off in mid-value is refused as invalid JSON.
  testing::writeFile(data / "config.json", "{\"server\": \"https://a.example\", \"mode\": \"ster");
  auto cut = engine({"run"});
  EXPECT_EQ(cut.err, "Error: config.json invalido\n");
  EXPECT_TRUE(cut.out.empty());

  // Saved by another user: the credential cannot be opened here.
  localconfig::Config c;
  c.Backend = "oto", c.Server = "https://a.example", c.Mode = "stereo";
  {
    TempDir otherUser;
    testing::ScopedEnv home("HOME", otherUser.path().string());
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(localconfig::Save(data, c, "tok").ok());
  }
  auto foreign = engine({"run"});
  EXPECT_TRUE(foreign.err.starts_with("Error: DPAPI fallo; configure la credencial en esta maquina con el mismo "
                                      "usuario de Windows que ejecutara el agente: "))
      << foreign.err;
}

TEST_F(Machine, RunLogsItsStartToTheDaysFile) {
  localconfig::Config c;
  // No backend is set, so the log carries the asio notice; the driver's quotes come out escaped as
  // \" in the log line.
  c.Server = "https://a.example", c.Mode = "stereo", c.Driver = "Ausente \"X\"", c.SampleRate = 48000, c.Buffer = 256;
  saveConfig(c, "tok-run-9");
  auto r = engine({"run"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  const std::string log = todaysLog();
  // The first two lines reach the file even though the run stops before any audio device.
  EXPECT_NE(log.find(" LiratoSound 0.8.4; " + kAsioNotice + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" driver=\"Ausente \\\"X\\\"\" frecuencia=48000 buffer=256\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-run-9"), std::string::npos);
  EXPECT_EQ(r.err.find("tok-run-9"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((data / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Three unsafe cases: a file where the folder should be, a symbolic link to another folder, and a
// relative ProgramData.
TEST_F(Machine, AnUnsafeDataFolderIsRefused) {
  fs::create_directories(programData);
  testing::writeFile(data, "no soy una carpeta");
  auto file = engine({"run"});
  EXPECT_EQ(file.err, "Error: directorio de configuracion inseguro\n");
  fs::remove(data);
  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", data);
  auto link = engine({"backend", "oto"});
  EXPECT_EQ(link.err, "Error: directorio de configuracion inseguro\n");
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));

  auto relative = [&] {
    ChildOptions o;
    o.args = {"run"};
    o.env = env();
    // A relative value replaces the absolute one from env() for this single run.
    o.env["ProgramData"] = "ProgramData";
    return testing::runChild(testing::binPath("engine"), o);
  }();
  EXPECT_EQ(relative.err, "Error: ProgramData no contiene una ruta absoluta\n");
}

}  // namespace
}  // namespace lirato::agent
