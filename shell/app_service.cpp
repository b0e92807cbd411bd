// The app service: the application's name, version and identifier.
#include "shell/services.hpp"

namespace app_lib::shell {

void add_app_service(ServiceTable& t, const ServiceEnv& env) {
  t.add_sync("app", "name", [&env](const ServiceCall&) -> ServiceResult { return env.config->product_name; });
  t.add_sync("app", "version", [&env](const ServiceCall&) -> ServiceResult { return env.config->version; });
  t.add_sync("app", "identifier", [&env](const ServiceCall&) -> ServiceResult { return env.config->identifier; });
}

}  // namespace app_lib::shell
