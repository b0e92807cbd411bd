// The "updater" operations of the shell's service table, each run on a worker thread.
#include <list>
#include <memory>
#include <thread>

#include "shell/updater/updater.hpp"

namespace app_lib::shell {
namespace {

using Json = nlohmann::ordered_json;

// The worker threads of the service. The last copy of the table's operations destroys it: the
// running transfers are cancelled and waited for, so no worker outlives the shell.
class Workers {
 public:
  explicit Workers(std::shared_ptr<Updater> updater) : updater_(std::move(updater)) {}
  ~Workers() {
    updater_->cancel();
    for (auto& w : workers_) w.thread.join();
  }

  void run(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // Join the ones that have ended, so the list stays as long as what runs.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          *done = true;
                        }),
                        done});
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<Updater> updater_;
  std::mutex mutex_;
  std::list<Worker> workers_;
};

std::expected<std::uint64_t, std::string> rid_of(const ServiceCall& call) {
  auto it = call.args.find("rid");
  if (it == call.args.end() || !it->is_number_unsigned()) return std::unexpected(invalid_arg(call, "rid", "expected an update id"));
  return it->get<std::uint64_t>();
}

}  // namespace

void add_updater_service(ServiceTable& t, std::shared_ptr<Updater> updater, EmitToWindow emit) {
  auto workers = std::make_shared<Workers>(updater);

  t.add("updater", "check", [updater, workers](ServiceCall, ServiceReply reply) {
    workers->run([updater, reply = std::move(reply)] {
      auto offer = updater->check();
      if (!offer) return reply(std::unexpected(offer.error()));
      reply(*offer ? offer_json(**offer) : Json(nullptr));
    });
  });

  // Progress goes to the calling window only, tagged with the update's id.
  auto progress_to = [emit](std::string window, std::uint64_t rid) {
    return [emit, window = std::move(window), rid](const Json& e) {
      Json payload = Json::object();
      payload["rid"] = rid;
      payload["event"] = e.at("event");
      payload["data"] = e.contains("data") ? e.at("data") : Json(nullptr);
      emit(kUpdaterProgressEvent, payload, window);
    };
  };

  auto add_download = [&](std::string_view op, bool then_install) {
    t.add("updater", op, [updater, workers, progress_to, then_install](ServiceCall call, ServiceReply reply) {
      auto rid = rid_of(call);
      if (!rid) return reply(std::unexpected(rid.error()));
      workers->run([updater, reply = std::move(reply), progress = progress_to(call.window, *rid), rid = *rid, then_install] {
        auto r = updater->download(rid, progress);
        if (r && then_install) r = updater->install(rid);
        reply(r ? ServiceResult(Json(nullptr)) : std::unexpected(r.error()));
      });
    });
  };
  add_download("download", false);
  add_download("download_and_install", true);

  t.add("updater", "install", [updater, workers](ServiceCall call, ServiceReply reply) {
    auto rid = rid_of(call);
    if (!rid) return reply(std::unexpected(rid.error()));
    workers->run([updater, reply = std::move(reply), rid = *rid] {
      auto r = updater->install(rid);
      reply(r ? ServiceResult(Json(nullptr)) : std::unexpected(r.error()));
    });
  });
}

}  // namespace app_lib::shell
