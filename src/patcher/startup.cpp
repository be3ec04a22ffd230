#include "patcher/startup.hpp"

#include "build_config.hpp"
#include "platform/log.hpp"

namespace patcher {
int startUp() {
  platform::logf("Starting Starwake Patcher v%s\n", std::string(build_config::version));
  return 0;
}
}  // namespace patcher
