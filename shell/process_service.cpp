// The process service: a restart of the program.
#include "shell/desktop_services.hpp"

#include "shell/shell_impl.hpp"

namespace app_lib::shell {

void add_process_service(ServiceTable& t, Shell& shell) {
  // The process runs again with the same arguments once the event loop has wound down.
  t.add("process", "restart", [&shell](ServiceCall, ServiceReply reply) {
    shell.hold(std::move(reply));  // never answered: the page goes away with the process
    shell.quit(true);
  });
}

}  // namespace app_lib::shell
