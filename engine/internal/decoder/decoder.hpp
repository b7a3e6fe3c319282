#pragma once
// Songs arrive as HTTPS addresses with the SHA-256 of the exact file the server means. This
// module fetches one address into memory (bounded size, per-attempt time limit, a short retry
// schedule), proves the bytes are that version and opens an MP3 decoder over them. The result
// is a Stream: a pull source of 16-bit stereo PCM at the file's own rate.
//
// Nothing is written to disk and nothing is cached between plays. The HTTP library and the MP3
// decoder library stay inside the .cpp files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/pcm.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace lirato::transport {
class Client;
}

namespace lirato::decoder {

inline constexpr std::int64_t kMaxBytes = 33554432;  // 32 MiB
inline constexpr std::chrono::milliseconds kTimeout{30000};
inline constexpr std::chrono::milliseconds kBackoff{500};

// An HTTP status other than 200. Returned as the error itself (not wrapped): callers find it
// with errors::find<HTTPError> (a 403 on a pending play means an expired address).
struct HTTPError {
  int Status = 0;
};
// "descarga de audio: HTTP %d" carrying HTTPError{status}.
Error httpError(int status);

// A seekable byte source the decoder reads from. Read reports the end as endOfStream().
class File {
 public:
  enum class Whence { Start, Current, End };
  virtual ~File() = default;
  virtual audio::ReadResult Read(std::span<std::byte> buf) = 0;
  // The new offset from the start.
  virtual Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
  virtual Error Close() = 0;
};

// The downloaded bytes as a File. Close does nothing and never fails.
class memoryAudio : public File {
 public:
  explicit memoryAudio(std::vector<std::byte> bytes) : data_(std::move(bytes)) {}
  audio::ReadResult Read(std::span<std::byte> buf) override;
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override;
  Error Close() override { return {}; }
  std::int64_t Size() const { return static_cast<std::int64_t>(data_.size()); }
  // Steps one byte back (for a parser that peeked); fails at the start.
  Error UnreadByte();

 private:
  std::vector<std::byte> data_;
  std::size_t at_ = 0;
};

// The MP3 decoder over a File, together with that File. Output is always 2 channels of signed
// 16-bit little-endian samples at the file's own rate (a mono file gives the same sample on both
// channels). Read and Close may come from different threads: a Read after Close reports the end.
class Stream : public audio::Source {
 public:
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  audio::ReadResult Read(std::span<std::byte> buf) override;
  // Moves to a byte offset of the decoded PCM (rounded down to a whole frame); the new offset.
  Result<std::int64_t> Seek(std::int64_t offset, File::Whence whence);
  int SampleRate() const { return rate_; }
  // Total decoded PCM bytes; negative when unknown.
  std::int64_t Length() const { return length_; }
  // Closes the decoder and the File; the File's error.
  Error Close();

  struct Handle;

 private:
  friend Result<std::shared_ptr<Stream>> OpenReader(std::unique_ptr<File> file);
  Stream() = default;

  std::mutex mu_;                   // guards handle_ and file_ between the reader and Close
  std::unique_ptr<Handle> handle_;  // null once closed
  std::unique_ptr<File> file_;
  int rate_ = 0;
  std::int64_t length_ = -1;
};

// Opens the decoder over `file`: reads the first frames (rate), walks every frame (exact length).
// On failure closes `file` and fails with "decodificar MP3: %w".
Result<std::shared_ptr<Stream>> OpenReader(std::unique_ptr<File> file);
// OpenReader over a memoryAudio of `bytes`.
Result<std::shared_ptr<Stream>> OpenBytes(std::vector<std::byte> bytes);

// An absolute https URL with a host, without user information or fragment (a query is fine:
// signed addresses carry one).
bool ValidURL(std::string_view raw);

// Download settings. Zero or out-of-range values fall back to the defaults above.
struct HTTPS {
  std::shared_ptr<transport::Client> Client;  // null: a process-wide client with default trust
  std::int64_t MaxBytes = 0;
  std::chrono::milliseconds Timeout{0};
  std::chrono::milliseconds Backoff{0};
  std::string SHA256;  // expected digest in hexadecimal (either case); empty skips the check

  // Downloads `raw` (three attempts at most, waiting Backoff × attempt before a retry and
  // calling `recovering` just before each), checks the digest and opens the decoder.
  Result<std::shared_ptr<Stream>> Open(const Context& ctx, const std::string& raw,
                                       const std::function<void()>& recovering = {}) const;
};

// One attempt: the bytes, or the error and whether another attempt may help.
struct Download {
  std::vector<std::byte> bytes;
  std::string sha256;  // of `bytes`, lower-case hexadecimal; only when asked for and successful
  bool retryable = false;
  Error err;
};
// With `digest`, the SHA-256 is taken piece by piece as the body arrives (each piece while it is
// still in cache, and while the network is the bottleneck), so no second pass over the song is
// needed once the last byte is in.
Download download(const Context& ctx, transport::Client& client, const std::string& raw, std::int64_t limit,
                  std::chrono::milliseconds timeout, bool digest = false);

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::span<const std::byte> bytes);

}  // namespace lirato::decoder
