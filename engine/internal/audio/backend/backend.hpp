#pragma once
// Backend selection: the stored backend key picks the Output every zone ends up on.

#include <memory>
#include <string_view>

#include "audio/asio/config.hpp"
#include "audio/output.hpp"

namespace lirato::audio::backend {

// "oto": the shared system output (config unused). "asio" or empty: the ASIO output over
// `config`. Anything else (names are case-sensitive) is refused.
Result<std::shared_ptr<Output>> New(std::string_view name, const asio::Config& config);

}  // namespace lirato::audio::backend
