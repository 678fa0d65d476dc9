/*
 * Classifies a failed swap: three portable error conditions count as the operation being
 * unavailable, any other as a real failure.
 */
#include "core/system/exchange.hpp"

#include <system_error>

namespace qelmar {

bool exchange_unsupported(const CoreError& error) noexcept {
  const std::error_code& code = error.code();
  return code == std::errc::invalid_argument || code == std::errc::function_not_supported ||
         code == std::errc::operation_not_supported;
}

}  // namespace qelmar
