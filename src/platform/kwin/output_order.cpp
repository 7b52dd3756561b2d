/*
 * Binds the compositor's kde_output_order_v1 global when the registry offers it and keeps the
 * output names it sends. Names gather in namesComing_ as events arrive, and done moves them to
 * names_, so names() gives the last complete order and not one half told. The listener holds a
 * plain pointer to this object, which must therefore outlive the proxy; the destructor ends the
 * proxy.
 */
#include "platform/kwin/output_order.h"

#include <wayland-client.h>

#include <string>
#include <utility>
#include <vector>

#include "kde-output-order-v1-client-protocol.h"
#include "platform/wayland/wayland_client.h"

namespace quorvane::kwin {
namespace {

// KWin tells the whole order anew, one name after another, then done.
class PlasmaOutputOrder final : public wayland::ScreenOrder {
 public:
  ~PlasmaOutputOrder() override {
    if (order_ != nullptr) kde_output_order_v1_destroy(order_);
  }

  bool offer(wl_registry* registry, std::uint32_t global, std::string_view interface,
             std::uint32_t version) override {
    const wayland::Offer offer{registry, global, interface, version};
    if (wayland::bindOnce(offer, kde_output_order_v1_interface, 1, order_) == 0) return false;
    // Attached right after binding, before events are dispatched: libwayland drops events of a
    // proxy without a listener.
    kde_output_order_v1_add_listener(order_, &listener, this);
    return true;
  }

  const std::vector<std::string>& names() const override { return names_; }

 private:
  static void onOutput(void* data, kde_output_order_v1*, const char* name) {
    static_cast<PlasmaOutputOrder*>(data)->namesComing_.emplace_back(name);
  }
  static void onDone(void* data, kde_output_order_v1*) {
    auto& order = *static_cast<PlasmaOutputOrder*>(data);
    // Leaves namesComing_ empty: A, B, done, then B, A, done gives B, A.
    order.names_ = std::exchange(order.namesComing_, {});
  }
  static constexpr kde_output_order_v1_listener listener{onOutput, onDone};

  kde_output_order_v1* order_ = nullptr;
  std::vector<std::string> names_;  // the primary first; empty where no order is told
  std::vector<std::string> namesComing_;
};

}  // namespace

std::unique_ptr<wayland::ScreenOrder> plasmaOutputOrder() {
  return std::make_unique<PlasmaOutputOrder>();
}

}  // namespace quorvane::kwin
