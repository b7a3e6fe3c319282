// The driver host through its real path: drivers are installed in the process's driver table,
// found by discovery, created as objects and called through their function table.
#include "audio/asio/host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "asio_test_driver.hpp"
#include "audio/asio/installed_drivers.hpp"
#include "audio/asio/samples.hpp"

namespace lirato::audio::asio {
namespace {

using testing::TestDriver;
using testing::TestDriverConfig;
using namespace std::chrono_literals;

TestDriverConfig manual() {
  TestDriverConfig c;
  c.pace = TestDriverConfig::Pace::Manual;
  return c;
}

Processor silent() {
  return [](std::span<const std::span<float>>, std::span<const std::span<float>>) {};
}

// Two test drivers are installed out of order, plus one entry with no class id and one whose class
// id does not parse. The listing must hold only the usable entries, sorted by name, with the JACK
// entry that the table already carries landing between the two.
TEST(Discovery, ListsInstalledDriversSortedAndSkipsUnusableEntries) {
  TestDriver b(manual()), a(manual());
  b.install("Zeta Test");
  a.install("Alpha Test");
  standin::setRegistryEntry("No Clsid", std::nullopt);
  standin::setRegistryEntry("Bad Clsid", std::string("{not-a-guid}"));

  // AvailableDrivers gives names only, while ListDrivers gives full entries; index 1 of the sorted
  // list is JACK, whose class id is checked below.
  auto names = AvailableDrivers();
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"Alpha Test", "JACK", "Zeta Test"}));
  auto drivers = ListDrivers();
  ASSERT_TRUE(drivers);
  EXPECT_EQ((*drivers)[1].CLSID, standin::jackClassId());

  auto missing = openASIODriver("alpha test");  // names are case-sensitive
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "driver ASIO \"alpha test\" no encontrado; drivers disponibles: [Alpha Test JACK Zeta Test]");

  // The two unusable entries are taken out again so that later tests see only the drivers they
  // install.
  standin::removeRegistryEntry("No Clsid");
  standin::removeRegistryEntry("Bad Clsid");
}

TEST(Discovery, MissingAsioKeyIsReportedWithTheSystemText) {
  standin::setAsioKeyPresent(false);
  auto drivers = ListDrivers();
  auto names = AvailableDrivers();
  // The key is restored before any assertion, so a failing check cannot leave the table missing
  // for the tests that follow.
  standin::setAsioKeyPresent(true);
  ASSERT_FALSE(drivers);
  EXPECT_EQ(drivers.error().text(),
            "no hay drivers ASIO instalados: El sistema no puede encontrar el archivo especificado.");
  // The error keeps the system's own error as its cause, and that error's text follows the colon
  // above.
  EXPECT_TRUE(drivers.error().cause());
  ASSERT_FALSE(names);
  // Both entry points fail the same way and report identical text.
  EXPECT_EQ(names.error().text(), drivers.error().text());
}

// Only the form with braces, hyphen-separated groups and hexadecimal digits parses, and the case
// of the digits does not matter.
TEST(Discovery, ParsesOnlyTheBracedRegistryForm) {
  auto g = parseGuid("{6A1C2F4E-2B7D-4C1A-9E51-4C495241544F}");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, standin::jackClassId());
  // Formatting the parsed value gives back the upper-case braced text.
  EXPECT_EQ(standin::guidText(*g), "{6A1C2F4E-2B7D-4C1A-9E51-4C495241544F}");
  EXPECT_TRUE(parseGuid("{6a1c2f4e-2b7d-4c1a-9e51-4c495241544f}"));
  // These are refused in turn: no braces, one digit short in the last group, a hyphen replaced by
  // a digit, a non-hexadecimal last character, and the empty string.
  for (const char* bad : {"6A1C2F4E-2B7D-4C1A-9E51-4C495241544F", "{6A1C2F4E-2B7D-4C1A-9E51-4C495241544}",
                          "{6A1C2F4E-2B7D-4C1A-9E5124C495241544F}", "{6A1C2F4E-2B7D-4C1A-9E51-4C495241544G}", ""}) {
    EXPECT_FALSE(parseGuid(bad)) << bad;
  }
}

// Each row is a requested size, the driver's reported sizes and whether the size must pass.
TEST(BufferSizeRule, Table) {
  struct Case {
    std::int64_t size;
    BufferSizes sizes;
    bool ok;
  };
  // BufferSizes lists Min, Max, Preferred and Granularity in that order. With granularity -1 a
  // size must be a power of two within Min..Max: 256 and 512 pass, 384 is no power of two, 4096 is
  // above Max and 32 is below Min. With 32 it must be in range and on a step of 32, so 96 passes
  // and 100 does not. With 0 only the preferred size passes.
  const BufferSizes pow2{64, 2048, 256, -1}, step32{64, 2048, 256, 32}, fixed{64, 2048, 256, 0};
  const Case cases[] = {
      {256, pow2, true},
      {512, pow2, true},
      {384, pow2, false},
      {4096, pow2, false},
      {32, pow2, false},
      {96, step32, true},
      {100, step32, false},
      {2048, step32, true},
      {64, step32, true},
      {256, fixed, true},
      {512, fixed, false},
      {128, fixed, false},
      {256, {64, 2048, 256, -2}, false},  // other negative granularities accept nothing
      {0, pow2, false},
      {-256, pow2, false},
      {1, {0, 2048, 256, -1}, false},    // min below 1
      {256, {512, 256, 256, 0}, false},  // max below min
      {1, {1, 1, 1, 0}, true},
  };
  // The failure message prints the whole row, since the rows carry no names.
  for (const auto& c : cases) {
    EXPECT_EQ(acceptableBufferSize(c.size, c.sizes), c.ok)
        << c.size << " in " << c.sizes.Min << "-" << c.sizes.Max << " pref " << c.sizes.Preferred << " gran "
        << c.sizes.Granularity;
  }
}

// The host holds one driver per process. A second open is refused before its object is created,
// and Close frees the slot for the next open.
TEST(Open, RefusesASecondDriverAndAllowsOneAfterClose) {
  TestDriver a(manual()), b(manual());
  a.install("Open A");
  b.install("Open B");
  auto first = openASIODriver("Open A");
  ASSERT_TRUE(first) << first.error().text();
  // The default test driver offers no inputs and eight outputs.
  EXPECT_EQ((*first)->Channels(), (std::pair<int, int>{0, 8}));

  auto second = openASIODriver("Open B");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "ya hay un driver ASIO abierto");
  EXPECT_EQ(b.liveObjects(), 0);

  // Close returns an Error that is empty on success.
  EXPECT_FALSE((*first)->Close());
  EXPECT_FALSE((*first)->Close());  // a second Close has nothing left to do
  EXPECT_EQ(a.liveObjects(), 0);
  // Closing ends with Release, and no object of the driver stays alive.
  EXPECT_EQ(a.calls().back(), "Release");

  auto again = openASIODriver("Open B");
  ASSERT_TRUE(again) << again.error().text();
}

// Each failing step of an open must release the driver object it created, so that a later open
// finds the host's one slot free.
TEST(Open, FailureLeavesNothingBehind) {
  struct Case {
    const char* name;
    abi::Slot failing;
    std::string expected;
    std::string said = "sin hardware conectado";  // the driver's own text
  };
  const Case cases[] = {
      {"Init Fails", abi::kInit, "el driver \"Init Fails\" no se pudo inicializar: sin hardware conectado"},
      {"Channels Fail", abi::kGetChannels, "getChannels: sin hardware conectado"},
      // The trailing white space some drivers add would split the zone's error and the log line.
      {"Says Newline", abi::kInit, "el driver \"Says Newline\" no se pudo inicializar: sin hardware conectado",
       "sin hardware conectado \r\n"},
  };
  // failures maps a driver call to the text the driver gives when that call fails, and each case
  // injects one failure at one step.
  for (const auto& c : cases) {
    TestDriverConfig config = manual();
    config.failures[c.failing] = c.said;
    TestDriver d(config);
    d.install(c.name);
    auto opened = openASIODriver(c.name);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().text(), c.expected);
    EXPECT_EQ(d.liveObjects(), 0) << c.name << ": the object must be released";
    // Release is the last call the driver sees after the failure.
    EXPECT_EQ(d.calls().back(), "Release");
  }

  // A registered name whose class cannot be created.
  standin::setRegistryEntry("Not Registered", std::string("{00000000-0000-0000-0000-0000000000AB}"));
  // The class id parses, but no class is registered under it, so creating the object fails and the
  // error carries the returned HRESULT.
  auto unregistered = openASIODriver("Not Registered");
  // The entry is removed before the assertions so that it cannot outlive this test.
  standin::removeRegistryEntry("Not Registered");
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().text(), "no se pudo cargar \"Not Registered\" (HRESULT 0x80040154)");

  // Nothing stayed open: the next driver opens.
  TestDriver ok(manual());
  // A clean open after all the failures shows that none of them left the slot taken.
  ok.install("After Failures");
  auto opened = openASIODriver("After Failures");
  ASSERT_TRUE(opened) << opened.error().text();
}

TEST(SampleRate, ChecksBeforeAskingAndReportsTheDriversRefusal) {
  TestDriverConfig config = manual();
  // This driver accepts 48000 Hz only.
  config.rates = {48000};
  TestDriver d(config);
  d.install("Rates");
  auto drv = openASIODriver("Rates");
  ASSERT_TRUE(drv);
  Driver& driver = **drv;

  const std::pair<double, const char*> invalid[] = {
      {0, "sample rate ASIO invalido: 0"},
      {-44100, "sample rate ASIO invalido: -44100"},
      {std::numeric_limits<double>::infinity(), "sample rate ASIO invalido: inf"},
  };
  // This is the call count before the invalid rates. It must not grow, because the host refuses
  // such rates without calling the driver.
  const auto before = d.calls().size();
  for (const auto& [rate, text] : invalid) {
    Error err = driver.CanSampleRate(rate);
    // An empty Error tests false, so an accepted rate would compare as the empty string and fail
    // the check.
    EXPECT_EQ(err ? err.text() : "", text);
  }
  EXPECT_EQ(d.calls().size(), before) << "invalid rates never reach the driver";

  EXPECT_FALSE(driver.CanSampleRate(48000));
  EXPECT_EQ(driver.CanSampleRate(44100).text(), "el driver no admite 44100 Hz");
  EXPECT_EQ(driver.SetSampleRate(44100).text(), "el driver no admite 44100 Hz");
  EXPECT_FALSE(driver.SetSampleRate(48000));
  EXPECT_EQ(driver.SampleRate(), 48000);

  // The test driver reads its config on each call, so a failure set after open applies to the next
  // SetSampleRate. A supported rate still reaches the driver, and the driver's refusal comes back
  // prefixed with the call's name.
  d.config.failures[abi::kSetSampleRate] = "reloj externo";
  EXPECT_EQ(driver.SetSampleRate(48000).text(), "setSampleRate: reloj externo");
}

// Each case breaks one step of the start, and the error names that step. Buffers are disposed only
// when they were created before the failing step, which here means only when start itself fails.
TEST(StartWithBuffer, Failures) {
  struct Case {
    const char* name;
    std::function<void(TestDriverConfig&)> setup;
    std::vector<int> outputs;
    std::int64_t requested;
    std::string expected;
    bool disposes;  // buffers were created and must be disposed again
  };
  // 384 fails the default power-of-two rule. An empty output list is refused outright. Output
  // channel 1 gets sample type 3, which the host does not support.
  const Case cases[] = {
      {"size",
       [](TestDriverConfig&) {},
       {0, 1},
       384,
       "buffer ASIO 384 fuera de los tamaños admitidos (64-2048, preferido 256, granularidad -1)",
       false},
      {"no outputs", [](TestDriverConfig&) {}, {}, 0, "ASIO requiere al menos un canal de salida", false},
      {"channel info",
       [](TestDriverConfig& c) { c.failures[abi::kGetChannelInfo] = "canal roto"; },
       {0, 1},
       0,
       "getChannelInfo(0): canal roto",
       false},
      {"big-endian type",
       [](TestDriverConfig& c) { c.outTypes[1] = 3; },
       {0, 1},
       0,
       "formato de muestra no soportado: 3",
       false},
      {"create",
       [](TestDriverConfig& c) { c.failures[abi::kCreateBuffers] = "sin memoria DMA"; },
       {0, 1},
       0,
       "createBuffers: sin memoria DMA",
       false},
      {"start",
       [](TestDriverConfig& c) { c.failures[abi::kStart] = "reloj perdido"; },
       {0, 1},
       0,
       "start: reloj perdido",
       true},
  };
  for (const auto& c : cases) {
    TestDriverConfig config = manual();
    c.setup(config);
    TestDriver d(config);
    d.install("Start Failures");
    auto drv = openASIODriver("Start Failures");
    ASSERT_TRUE(drv) << c.name;
    // The call passes no inputs, the case's outputs and the requested size, where 0 asks for the
    // driver's preferred size.
    Error err = (*drv)->StartWithBuffer({}, c.outputs, c.requested, silent());
    EXPECT_EQ(err ? err.text() : "", c.expected) << c.name;
    const auto calls = d.calls();
    // Counts the disposeBuffers calls in the driver's call log.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "disposeBuffers"), c.disposes ? 1 : 0) << c.name;
    EXPECT_FALSE((*drv)->Stop()) << c.name << ": not running, nothing to stop";
  }
}

// A running driver refuses a second start. After Stop it starts again with another size, and Close
// then runs stop, disposeBuffers and Release in that order.
TEST(StartWithBuffer, RefusesASecondStartAndStopsCleanly) {
  TestDriver d(manual());
  d.install("Twice");
  auto drv = openASIODriver("Twice");
  ASSERT_TRUE(drv);
  ASSERT_FALSE((*drv)->StartWithBuffer({}, {0}, 0, silent()));
  EXPECT_EQ(d.bufferSize(), 256) << "0 asks for the preferred size";
  EXPECT_EQ((*drv)->StartWithBuffer({}, {0}, 0, silent()).text(), "el driver ya está en marcha");
  EXPECT_FALSE((*drv)->Stop());
  EXPECT_FALSE((*drv)->StartWithBuffer({}, {0}, 512, silent())) << "startable again after Stop";
  EXPECT_EQ(d.bufferSize(), 512);
  EXPECT_FALSE((*drv)->Close());
  const auto calls = d.calls();
  // The last four driver calls, from the second start to the release.
  const std::vector<std::string> tail(calls.end() - 4, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"start", "stop", "disposeBuffers", "Release"}));
}

TEST(StartWithBuffer, StopAndDisposeErrorsAreJoined) {
  TestDriver d(manual());
  d.install("Stop Fails");
  auto drv = openASIODriver("Stop Fails");
  ASSERT_TRUE(drv);
  ASSERT_FALSE((*drv)->StartWithBuffer({}, {0}, 0, silent()));
  // The failures are injected after the start, so only the stop and dispose made by Close fail.
  d.config.failures[abi::kStop] = "no para";
  d.config.failures[abi::kDisposeBuffers] = "no libera";
  Error err = (*drv)->Close();
  // Close joins both failures, one per line in call order, and still releases the object.
  EXPECT_EQ(err.text(), "stop ASIO: no para\ndispose ASIO buffers: no libera");
  EXPECT_EQ(d.liveObjects(), 0);
}

// d.message delivers a message through the host's message callback the way the driver would. Each
// row checks the answer and whether a reset request was raised.
TEST(Callbacks, AsioMessageAnswersAndResetRequests) {
  TestDriver d(manual());
  d.install("Messages");
  auto drv = openASIODriver("Messages");
  ASSERT_TRUE(drv);
  ASSERT_FALSE((*drv)->StartWithBuffer({}, {0}, 0, silent()));
  Driver& driver = **drv;

  struct Case {
    std::int32_t selector, value, answer;
    bool reset;
  };
  // Under selector 1 the answer depends on the value: 2 to 6 answer 1, while 1 and 7 answer 0.
  // Only selectors 3 and 4 raise a reset request, and selectors 7, 8, 0 and -1 answer 0.
  const Case cases[] = {
      {1, 1, 0, false}, {1, 2, 1, false}, {1, 3, 1, false}, {1, 4, 1, false},  {1, 5, 1, false}, {1, 6, 1, false},
      {1, 7, 0, false}, {2, 0, 2, false}, {3, 0, 1, true},  {4, 0, 1, true},   {5, 0, 1, false}, {6, 0, 1, false},
      {7, 0, 0, false}, {8, 0, 0, false}, {0, 0, 0, false}, {-1, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.message(c.selector, c.value), c.answer) << c.selector << "/" << c.value;
    EXPECT_EQ(driver.ResetRequested(), c.reset) << c.selector;
    EXPECT_FALSE(driver.ResetRequested()) << "reading clears the request";
  }
  // A sample rate change notice from the driver also raises a reset request, which the first read
  // clears.
  d.sampleRateDidChange(44100);
  EXPECT_TRUE(driver.ResetRequested());
  EXPECT_FALSE(driver.ResetRequested());
}

// ---- conversions ----

std::vector<unsigned char> bytesOf(std::initializer_list<int> bytes) {
  // Narrows each int to one byte, so that byte rows can be written as plain values.
  std::vector<unsigned char> out;
  for (int b : bytes) out.push_back(static_cast<unsigned char>(b));
  return out;
}

template <typename T>
std::vector<unsigned char> le(std::initializer_list<T> values) {
  // The buffer is sized for every value up front. Each value's bytes are copied in the machine's
  // own order, which is the low-byte-first order of these types on a little-endian machine.
  std::vector<unsigned char> out(values.size() * sizeof(T));
  std::size_t at = 0;
  for (T v : values) {
    std::memcpy(out.data() + at, &v, sizeof v);
    at += sizeof v;
  }
  return out;
}

// Floats 1.5, -1.0, 0.5, -0.25 and NaN written to each type, and the raw samples read back.
struct Conversion {
  SampleType type;
  std::vector<unsigned char> written;  // fromFloat of kOut
  std::vector<unsigned char> raw;      // toFloat input
  std::vector<float> read;             // toFloat of raw
};

// 1.5 is beyond full scale and NaN is not a number, so every written row shows both limited: to
// full scale and to zero.
const float kOut[] = {1.5f, -1.0f, 0.5f, -0.25f, std::numeric_limits<float>::quiet_NaN()};

// One row per supported type. Integer output scales by the type's largest value and truncates
// toward zero: 0.5 × 32767 gives 16383 and -0.25 × 32767 gives -8191. Input scales by a power of
// two, so -32768 reads as -1 and 1 reads as 2^-15. The 64-bit float row reads 1e-300 as 0, because
// it is below the float range.
std::vector<Conversion> conversions() {
  return {
      {kInt16LSB,
       le<std::int16_t>({32767, -32767, 16383, -8191, 0}),
       le<std::int16_t>({-32768, 16384, 1}),
       {-1.0f, 0.5f, 0x1p-15f}},
      {kInt24LSB,
       bytesOf({0xff, 0xff, 0x7f, 0x01, 0x00, 0x80, 0xff, 0xff, 0x3f, 0x01, 0x00, 0xe0, 0, 0, 0}),
       bytesOf({0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00}),
       {-1.0f, 0.5f, 0x1p-23f}},
      {kInt32LSB,
       le<std::int32_t>({2147483647, -2147483647, 1073741823, -536870911, 0}),
       le<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1073741824, 256}),
       {-1.0f, 0.5f, 0x1p-23f}},
      {kFloat32LSB,
       le<float>({1.0f, -1.0f, 0.5f, -0.25f, 0.0f}),
       le<float>({-1.0f, 0.75f, 2.0f}),
       {-1.0f, 0.75f, 2.0f}},
      {kFloat64LSB, le<double>({1.0, -1.0, 0.5, -0.25, 0.0}), le<double>({-1.0, 0.75, 1e-300}), {-1.0f, 0.75f, 0.0f}},
      {kInt32LSB16,
       le<std::int32_t>({32767, -32767, 16383, -8191, 0}),
       le<std::int32_t>({-32768, 16384, 1}),
       {-1.0f, 0.5f, 0x1p-15f}},
      {kInt32LSB18,
       le<std::int32_t>({131071, -131071, 65535, -32767, 0}),
       le<std::int32_t>({-131072, 65536, 1}),
       {-1.0f, 0.5f, 0x1p-17f}},
      {kInt32LSB20,
       le<std::int32_t>({524287, -524287, 262143, -131071, 0}),
       le<std::int32_t>({-524288, 262144, 1}),
       {-1.0f, 0.5f, 0x1p-19f}},
      {kInt32LSB24,
       le<std::int32_t>({8388607, -8388607, 4194303, -2097151, 0}),
       le<std::int32_t>({-8388608, 4194304, 1}),
       {-1.0f, 0.5f, 0x1p-23f}},
  };
}

// 32-bit float output is the common case and is converted several samples at a time: every kind
// of value, wherever it falls in such a group, is limited as one at a time would be (NaN to 0,
// -0.0 kept, beyond ±1 to ±1).
TEST(Conversions, Float32LimitsEveryValueWhereverItFalls) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The inputs include infinities, values just beyond ±1, a subnormal and both zeros, mixed with
  // ordinary values.
  const std::vector<float> in = {nan,  -0.0f, inf,   -inf,   1.0000001f, -1.0000001f, 0.3f, -1.0f,
                                 1.0f, 2.5f,  -7.0f, 1e-40f, nan,        0.0f,        -0.5f};
  // This reference limits one value at a time; v != v holds only for NaN.
  const auto limit = [](float v) { return v != v ? 0.0f : v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; };
  // Starting at offsets 0 to 3 shifts each value to a different position relative to the start of
  // the converted buffer.
  for (std::size_t from = 0; from < 4; ++from) {
    const std::span<const float> part = std::span(in).subspan(from);
    // Prefilled with 99 so that any slot left unwritten shows.
    std::vector<float> written(part.size(), 99.0f);
    fromFloat(kFloat32LSB, part, written.data());
    for (std::size_t i = 0; i < part.size(); ++i) {
      const float want = limit(part[i]);
      // Compared bit for bit, because == would take -0.0 as equal to 0.0.
      EXPECT_EQ(std::memcmp(&written[i], &want, sizeof want), 0) << "value " << part[i] << " at " << i;
    }
  }
}

TEST(Conversions, EverySupportedTypeBothWays) {
  for (const auto& c : conversions()) {
    // Prefilled with 0xAA here and 99 below, so that bytes or samples the conversion leaves alone
    // fail the comparison.
    std::vector<unsigned char> written(c.written.size(), 0xAA);
    fromFloat(c.type, kOut, written.data());
    EXPECT_EQ(written, c.written) << "fromFloat type " << c.type;

    std::vector<float> read(c.read.size(), 99.0f);
    toFloat(c.type, c.raw.data(), read);
    EXPECT_EQ(read, c.read) << "toFloat type " << c.type;
  }
  // Types outside the supported set are refused, including 3, the type used as unsupported in the
  // start failures.
  for (SampleType refused : {0, 1, 2, 3, 4, 8, 21, 32, 33, 40}) EXPECT_FALSE(supportedSampleType(refused)) << refused;
}

// The same table through the host's buffer switch: one input and one output channel per type,
// the processor copying kOut to every output and keeping what the inputs read.
TEST(Conversions, ThroughTheBufferSwitch) {
  const auto table = conversions();
  TestDriverConfig config = manual();
  config.inputs = static_cast<int>(table.size());
  config.outputs = static_cast<int>(table.size());
  // Buffers are fixed at 5 frames, the length of kOut, and granularity 0 accepts only that
  // preferred size.
  config.min = config.max = config.preferred = 5;
  config.granularity = 0;
  config.outputReady = true;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Channel i, both in and out, uses the type of row i.
    config.inTypes[static_cast<int>(i)] = table[i].type;
    config.outTypes[static_cast<int>(i)] = table[i].type;
  }
  // The whole table runs once with timeInfo off and once with it on, and both runs must give the
  // same bytes and samples.
  for (bool timeInfo : {false, true}) {
    config.timeInfo = timeInfo;
    TestDriver d(config);
    d.install("Conversions");
    // Each input channel gets its row's raw bytes before the driver is opened.
    for (std::size_t i = 0; i < table.size(); ++i) d.setInputBytes(static_cast<int>(i), table[i].raw);
    auto drv = openASIODriver("Conversions");
    ASSERT_TRUE(drv);
    std::vector<int> channels;
    for (std::size_t i = 0; i < table.size(); ++i) channels.push_back(static_cast<int>(i));

    std::vector<std::vector<float>> seen;
    // seen is cleared on every call, so after the fires it holds the inputs of the last switch.
    auto proc = [&](std::span<const std::span<float>> in, std::span<const std::span<float>> out) {
      seen.clear();
      for (auto ch : in) seen.emplace_back(ch.begin(), ch.end());
      for (auto ch : out) {
        // Output buffers must reach the processor zeroed.
        for (float v : ch) ASSERT_EQ(v, 0.0f) << "outputs start silent";
        std::copy(std::begin(kOut), std::end(kOut), ch.begin());
      }
    };
    ASSERT_FALSE((*drv)->StartWithBuffer(channels, channels, 0, proc));
    // One switch for each buffer half.
    d.fire(1);
    d.fire(0);
    const auto played = d.played();
    ASSERT_EQ(played.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto& c = table[i];
      // Only the first stretch of each channel's played bytes, as long as the row, is compared.
      const std::vector<unsigned char> half(played[i].begin(), played[i].begin() + std::ptrdiff_t(c.written.size()));
      EXPECT_EQ(half, c.written) << "type " << c.type << (timeInfo ? " (time info)" : "");
      ASSERT_EQ(seen.size(), table.size());
      // The raw rows hold three samples, so only the first three frames of each input are
      // compared.
      EXPECT_EQ(std::vector<float>(seen[i].begin(), seen[i].begin() + 3), c.read) << "type " << c.type;
    }
    EXPECT_FALSE((*drv)->Close());
  }
}

}  // namespace
}  // namespace lirato::audio::asio
