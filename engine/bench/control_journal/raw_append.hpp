#pragma once
// The baseline the journal is measured against: append bytes to a file and flush them to disk,
// with nothing else around it.

#include <filesystem>
#include <string_view>

namespace lirato::bench {

class RawAppend {
 public:
  explicit RawAppend(const std::filesystem::path& path);
  ~RawAppend();
  RawAppend(const RawAppend&) = delete;
  RawAppend& operator=(const RawAppend&) = delete;
  void write(std::string_view bytes);  // append + flush to disk; aborts on failure

 private:
  int fd_ = -1;
};

}  // namespace lirato::bench
