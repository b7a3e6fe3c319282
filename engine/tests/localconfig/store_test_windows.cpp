// The configuration store on Windows itself: the data folder under ProgramData with its protected
// access list, the unshared lock file, DPAPI and the console requirement of the hidden input.
// What Wine cannot honour (it keeps no access list, its DPAPI is bound to no user) is skipped
// there with the reason, and checked on Windows.

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "localconfig/store.hpp"
#include "support/temp_dir.hpp"

namespace lirato::localconfig {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Expected prefix of every DPAPI failure; the tests match only the start, since the error text
// continues with the system's own detail.
const char* const kDPAPIMessage =
    "DPAPI fallo; configure la credencial en esta maquina con el mismo usuario de Windows que ejecutara el agente: ";

// Wine's ntdll exports wine_get_version and Windows' does not, so the lookup separates the two
// without reading any version.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A minimal valid configuration; the Windows tests only care how it is stored, not what it says.
Config otoConfig() {
  Config c;
  c.Backend = "oto";
  c.Server = "https://musica.example.com";
  c.Mode = "stereo";
  return c;
}

// Standard two-call pattern: the first GetTokenInformation only reports the buffer size TokenUser
// needs, the second fills it.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), size, &size));
  CloseHandle(token);
  wchar_t* text = nullptr;
  // The string SID is what the SDDL in the access-list test names the user by.
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text));
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

TEST(WindowsDirectory, ProgramDataMustBeAnAbsolutePath) {
  const char* const notAbsolute = "ProgramData no contiene una ruta absoluta";
  for (const char* bad : {"relative\\path", "C:relative", "\\sin\\unidad", ""}) {
    ScopedEnv pd("ProgramData", std::string(bad));
    auto dir = Directory();
    ASSERT_FALSE(dir) << bad;
    EXPECT_EQ(dir.error().text(), notAbsolute) << bad;
  }
  {
    // Removing the variable entirely gives the same error as an unusable value.
    ScopedEnv pd("ProgramData", std::nullopt);
    EXPECT_EQ(Directory().error().text(), notAbsolute);
  }
  ScopedEnv pd("ProgramData", "C:\\ProgramData");
  // Directory appends the LiratoSound folder to ProgramData.
  EXPECT_EQ(Directory().value(), fs::path(L"C:\\ProgramData\\LiratoSound"));
}

TEST(WindowsPrepare, RefusesAFileOrALinkInPlaceOfTheFolder) {
  TempDir tmp;
  const fs::path file = tmp.path() / "file";
  testing::writeFile(file, "x");
  // A plain file where the folder should be is refused with the same text as a link.
  EXPECT_EQ(Prepare(file).text(), "directorio de configuracion inseguro");
  fs::create_directory(tmp.path() / "real");
  std::error_code ec;
  // The error_code overload is used so a missing symlink privilege becomes a skip instead of an
  // exception.
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link", ec);
  if (ec)
    GTEST_SKIP() << "no symbolic link can be made here (Wine, or an account without the privilege): " << ec.message();
  EXPECT_EQ(Prepare(tmp.path() / "link").text(), "directorio de configuracion inseguro");
}

TEST(WindowsPrepare, GivesTheFolderAProtectedListOfSystemAdministratorsAndTheUser) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "ProgramData" / "LiratoSound";
  ASSERT_TRUE(Prepare(dir).ok());
  ASSERT_TRUE(fs::is_directory(dir));
  // Preparing an existing folder must succeed, because the list is reapplied at each start.
  ASSERT_TRUE(Prepare(dir).ok()) << "applied again at every start";
  if (underWine()) GTEST_SKIP() << "Wine does not store the access list it is given";

  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  const std::wstring sddl = text;
  LocalFree(text);
  LocalFree(sd);
  // "P" marks the list protected from inheritance; each entry grants full file access (FA),
  // inherited by files and subfolders (OICI), to Local System, the built-in Administrators and the
  // current user, in that order and with nothing else.
  EXPECT_EQ(sddl, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + currentUserSid() + L")");
}

class WindowsStore : public ::testing::Test {
 protected:
  TempDir tmp;
  // Declared after tmp so it is initialised from the temporary folder that already exists.
  fs::path dir = tmp.path() / "LiratoSound";
  void SetUp() override { ASSERT_TRUE(Prepare(dir).ok()); }
};

TEST_F(WindowsStore, DPAPIProtectsTheTokenAndAnAlteredBlobFails) {
  ASSERT_TRUE(Save(dir, otoConfig(), "secreto-del-equipo").ok());
  // The second Save overwrites the first; the trailing newline checks the token is kept byte for
  // byte, not trimmed.
  ASSERT_TRUE(Save(dir, otoConfig(), "secreto-del-equipo\n").ok()) << "replacing an existing file";
  const std::string text = testing::readFile(dir / "config.json");
  // The token must not appear in plain text anywhere in the stored JSON.
  EXPECT_EQ(text.find("secreto"), std::string::npos);
  auto loaded = Load(dir);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->token, "secreto-del-equipo\n");
  // Save writes through a temporary "config-" file; none may remain once it has succeeded.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("config-")) << "temporary file left behind";
  }

  Config c = unmarshal(text).value();
  // Flips the low bit of one byte eight from the end of the protected blob, which DPAPI must then
  // refuse to unprotect.
  c.Credential[c.Credential.size() - 8] ^= 0x01;
  testing::writeFile(dir / "config.json", marshal(c));
  auto altered = Load(dir);
  ASSERT_FALSE(altered);
  EXPECT_TRUE(altered.error().text().starts_with(kDPAPIMessage)) << altered.error().text();
}

TEST_F(WindowsStore, ACredentialFromAnotherMachineFails) {
  if (underWine()) GTEST_SKIP() << "Wine's DPAPI blobs are bound to no user or machine";
  // Protected for the local machine by nobody here: a well-formed blob whose master key this
  // user does not hold.
  Config c = otoConfig();
  // The length 20 is passed explicitly because the literal holds zero bytes, which would otherwise
  // end the string early.
  c.Credential = std::string("\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 20) +
                 std::string(200, '\x5a');
  testing::writeFile(dir / "config.json", marshal(c));
  auto r = Load(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(kDPAPIMessage)) << r.error().text();
}

TEST_F(WindowsStore, TheLockFileIsOpenedWithoutSharing) {
  auto first = Lock(dir);
  ASSERT_TRUE(first) << first.error().text();
  auto second = Lock(dir);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().text().starts_with(
      "no se pudo bloquear LiratoSound; cierre la otra instancia antes de ejecutar o configurar: "))
      << second.error().text();
  // Not even a reader gets in while it is held.
  HANDLE probe = CreateFileW((dir / "engine.lock").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(probe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  // Once released, the lock can be taken again, and the file itself stays in place.
  first->release();
  auto again = Lock(dir);
  EXPECT_TRUE(again) << again.error().text();
  EXPECT_TRUE(fs::exists(dir / "engine.lock"));
}

TEST(WindowsReadSecret, NeedsAConsole) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // A pipe stands in for standard input: data is waiting, but it is not a console.
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  DWORD put = 0;
  // Seven bytes, the token and a CRLF, so a reader that accepted pipes would get a complete line.
  ASSERT_TRUE(WriteFile(writeEnd, "token\r\n", 7, &put, nullptr));
  HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, readEnd);
  auto r = ReadSecret();
  // Standard input is restored before any assertion can return from the test early.
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  ASSERT_FALSE(r);
  // ReadSecret refuses the pipe rather than reading the waiting token.
  EXPECT_EQ(r.error().text(), "la credencial requiere una consola interactiva de Windows");
}

}  // namespace
}  // namespace lirato::localconfig
