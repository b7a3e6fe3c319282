// The MP3 stream over libmpg123, reading through our own File instead of a descriptor.

#include <mpg123.h>

#include <cstring>
#include <limits>
#include <mutex>

#include "base/format.hpp"
#include "decoder/decoder.hpp"

namespace lirato::decoder {

// --- memoryAudio ---

audio::ReadResult memoryAudio::Read(std::span<std::byte> buf) {
  if (buf.empty()) return {};
  if (at_ >= data_.size()) return {0, audio::endOfStream()};
  const std::size_t n = std::min(buf.size(), data_.size() - at_);
  std::memcpy(buf.data(), data_.data() + at_, n);
  at_ += n;
  return {n, {}};
}

Result<std::int64_t> memoryAudio::Seek(std::int64_t offset, Whence whence) {
  std::int64_t base = 0;
  switch (whence) {
    case Whence::Start:
      base = 0;
      break;
    case Whence::Current:
      base = static_cast<std::int64_t>(at_);
      break;
    case Whence::End:
      base = Size();
      break;
  }
  const std::int64_t to = base + offset;
  if (to < 0) return fail(Error("posicion negativa"));
  // Past the end is allowed, as for a file: reads there find the end.
  at_ = static_cast<std::size_t>(to);
  return to;
}

Error memoryAudio::UnreadByte() {
  if (at_ == 0) return Error("posicion negativa");
  --at_;
  return {};
}

// --- the decoder handle ---

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

mpg123_ssize_t readCallback(void* handle, void* buf, size_t size) {
  auto* file = static_cast<File*>(handle);
  audio::ReadResult r = file->Read(std::span(static_cast<std::byte*>(buf), size));
  if (r.err && !audio::isEndOfStream(r.err) && r.count == 0) return -1;
  return static_cast<mpg123_ssize_t>(r.count);
}

off_t seekCallback(void* handle, off_t offset, int whence) {
  auto* file = static_cast<File*>(handle);
  File::Whence w = whence == SEEK_CUR   ? File::Whence::Current
                   : whence == SEEK_END ? File::Whence::End
                                        : File::Whence::Start;
  auto to = file->Seek(static_cast<std::int64_t>(offset), w);
  if (!to) return -1;
  return static_cast<off_t>(*to);
}

Error mpgError(mpg123_handle* mh, int code) {
  const char* text = mh ? mpg123_strerror(mh) : mpg123_plain_strerror(code);
  return Error(text ? text : "error desconocido");
}

constexpr std::int64_t kFrameBytes = 4;  // 16-bit stereo

}  // namespace

struct Stream::Handle {
  mpg123_handle* mh = nullptr;
  bool done = false;  // the decoder reported the end (or an error, kept in err)
  Error err;
  ~Handle() {
    if (mh) {
      mpg123_close(mh);
      mpg123_delete(mh);
    }
  }
};

Stream::~Stream() { (void)Close(); }

Result<std::shared_ptr<Stream>> OpenReader(std::unique_ptr<File> file) {
  globalInit();
  auto failWith = [&](Error cause) -> Result<std::shared_ptr<Stream>> {
    if (file) (void)file->Close();
    return fail(errorf("decodificar MP3: %w", cause));
  };
  if (!file) return failWith(Error("fuente ausente"));

  auto h = std::make_unique<Stream::Handle>();
  int code = MPG123_OK;
  h->mh = mpg123_new(nullptr, &code);
  if (!h->mh) return failWith(mpgError(nullptr, code));
  mpg123_handle* mh = h->mh;
  // The library writes to standard error unless told not to; errors reach us as values.
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Every rate the library knows, always as 16-bit stereo: the rate check belongs to the player.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);

  if (mpg123_replace_reader_handle(mh, &readCallback, &seekCallback, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, file.get()) != MPG123_OK) {
    return failWith(mpgError(mh, MPG123_ERR));
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return failWith(mpgError(mh, MPG123_ERR));
  // Walk every frame once so that the length is exact, then come back to the start.
  if (mpg123_scan(mh) != MPG123_OK) return failWith(mpgError(mh, MPG123_ERR));
  const off_t frames = mpg123_length(mh);
  if (rate <= 0 || rate > std::numeric_limits<int>::max()) return failWith(Error("frecuencia invalida"));

  std::shared_ptr<Stream> s(new Stream());
  s->rate_ = static_cast<int>(rate);
  s->length_ = frames >= 0 ? static_cast<std::int64_t>(frames) * kFrameBytes : -1;
  s->handle_ = std::move(h);
  s->file_ = std::move(file);
  return s;
}

Result<std::shared_ptr<Stream>> OpenBytes(std::vector<std::byte> bytes) {
  return OpenReader(std::make_unique<memoryAudio>(std::move(bytes)));
}

audio::ReadResult Stream::Read(std::span<std::byte> buf) {
  if (buf.empty()) return {};
  std::lock_guard lock(mu_);
  if (!handle_) return {0, audio::endOfStream()};
  Handle& h = *handle_;
  if (h.done) return {0, h.err ? h.err : audio::endOfStream()};
  std::size_t got = 0;
  // The first read announces the format with no bytes; loop until some PCM or the end.
  for (int idle = 0; got == 0 && idle < 100; ++idle) {
    size_t done = 0;
    const int code = mpg123_read(h.mh, reinterpret_cast<unsigned char*>(buf.data()), buf.size(), &done);
    got += done;
    if (code == MPG123_OK || code == MPG123_NEW_FORMAT) continue;
    h.done = true;
    if (code != MPG123_DONE) h.err = errorf("decodificar MP3: %w", mpgError(h.mh, code));
    break;
  }
  if (got > 0) return {got, {}};
  if (h.done) return {0, h.err ? h.err : audio::endOfStream()};
  return {0, {}};
}

Result<std::int64_t> Stream::Seek(std::int64_t offset, File::Whence whence) {
  std::lock_guard lock(mu_);
  if (!handle_) return fail(Error("stream MP3 cerrado"));
  const int w = whence == File::Whence::Current ? SEEK_CUR : whence == File::Whence::End ? SEEK_END : SEEK_SET;
  const off_t to = mpg123_seek(handle_->mh, static_cast<off_t>(offset / kFrameBytes), w);
  if (to < 0) return fail(errorf("decodificar MP3: %w", mpgError(handle_->mh, static_cast<int>(to))));
  handle_->done = false;
  handle_->err = {};
  return static_cast<std::int64_t>(to) * kFrameBytes;
}

Error Stream::Close() {
  std::unique_ptr<Handle> h;
  std::unique_ptr<File> f;
  {
    std::lock_guard lock(mu_);
    h = std::move(handle_);
    f = std::move(file_);
  }
  h.reset();  // closes the decoder before the bytes it reads go away
  return f ? f->Close() : Error{};
}

}  // namespace lirato::decoder
