/*
 * Changes KWin's outputs as a Wayland client, making one primary or turning one off. withOutputs
 * binds the output management and the devices, waits for the devices' names, runs the change and
 * releases what it bound, so nothing is kept between calls and the connection stays the caller's.
 * The change looks its device up by name and sends a configuration through apply, which waits for
 * KWin's verdict. A missing output, too old a protocol and a refusal all surface as
 * std::runtime_error.
 */
#include "output_settings.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "platform/wayland/wayland_client.h"

namespace quorvane::kwin {
namespace {

// The dispatcher holds a pointer to this object, so it must not move once withOutputs has attached
// one.
struct Device {
  kde_output_device_v2* device = nullptr;
  std::string name;
  std::vector<wl_proxy*> modes;  // the objects its mode events make, unused here
};

// `managementVersion` is the version bound, which decides the requests that may be sent; it stays
// 0 while there is no management.
struct Globals {
  kde_output_management_v2* management = nullptr;
  std::uint32_t managementVersion = 0;
  std::vector<Device> devices;
};

// Stays pending until KWin answers, and also when the connection breaks first.
enum class Outcome { pending, applied, failed };

// A device sends fifteen kinds of events; of them only its name matters here, so one
// dispatcher takes them all rather than a listener of fifteen functions.
int onDeviceEvent(const void*, void* target, std::uint32_t, const wl_message* message,
                  wl_argument* arguments) {
  // The last argument of wl_proxy_add_dispatcher becomes the proxy's user data, here the Device.
  auto* device = static_cast<Device*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)));
  const std::string_view event = message->name;
  // The string belongs to the event and is gone after the dispatch, so the name is copied.
  if (event == "name") device->name = arguments[0].s;
  // libwayland has already made the proxy for the new object. It is kept only so that release can
  // destroy it.
  if (event == "mode") device->modes.push_back(reinterpret_cast<wl_proxy*>(arguments[0].o));
  return 0;
}

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  Globals& globals = *static_cast<Globals*>(data);
  const wayland::Offer offer{registry, name, interface, version};
  if (const std::uint32_t bound =
          wayland::bindOnce(offer, kde_output_management_v2_interface, 3, globals.management)) {
    globals.managementVersion = bound;
  } else if (offer.interface == kde_output_device_v2_interface.name && version >= 2) {
    // Growing the vector may move earlier devices, which is harmless only because no dispatcher
    // points at them yet.
    Device& device = globals.devices.emplace_back();
    // Bound as version 2 even if KWin offers more, so that no events newer than that version
    // arrive. A device offered as version 1 is passed over.
    device.device = static_cast<kde_output_device_v2*>(
        wl_registry_bind(registry, name, &kde_output_device_v2_interface, 2));
  }
}

void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

// `data` is the address of the local `outcome` in apply.
void onApplied(void* data, kde_output_configuration_v2*) {
  *static_cast<Outcome*>(data) = Outcome::applied;
}
void onFailed(void* data, kde_output_configuration_v2*) {
  *static_cast<Outcome*>(data) = Outcome::failed;
}

// Set by name: newer protocols add events, which a configuration of the version bound never
// gets.
kde_output_configuration_v2_listener makeConfigurationListener() {
  kde_output_configuration_v2_listener listener{};
  listener.applied = onApplied;
  listener.failed = onFailed;
  return listener;
}
// libwayland keeps the pointer to a listener and does not copy it, so the listener must outlive
// every configuration.
const kde_output_configuration_v2_listener configurationListener = makeConfigurationListener();

// Destroys the proxies on the client's side only, without a request to KWin. The pointers in
// `globals` dangle afterwards, so this has to be the last use of them.
void release(Globals& globals) {
  for (const Device& device : globals.devices) {
    for (wl_proxy* mode : device.modes) wl_proxy_destroy(mode);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(device.device));
  }
  if (globals.management != nullptr)
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals.management));
}

// Both changes call this first, so the null and version checks here also guard the creation of the
// configuration in apply. The reference points into `globals.devices` and holds while that vector
// does not change.
const Device& deviceCalled(const Globals& globals, const std::string& name) {
  if (globals.management == nullptr || globals.managementVersion < 2)
    throw std::runtime_error("KWin offers no output management of version 2 or later");
  const auto found = std::find_if(globals.devices.begin(), globals.devices.end(),
                                  [&](const Device& device) { return device.name == name; });
  if (found == globals.devices.end()) throw std::runtime_error("KWin has no output " + name);
  return *found;
}

// Applies what `configure` asks of a new configuration; throws when KWin refuses it.
template <class Configure>
void apply(wl_display* display, const Globals& globals, const std::string& what,
           Configure configure) {
  kde_output_configuration_v2* configuration =
      kde_output_management_v2_create_configuration(globals.management);
  // The listener writes to this local variable, so the configuration is destroyed before the
  // function returns or throws.
  Outcome outcome = Outcome::pending;
  kde_output_configuration_v2_add_listener(configuration, &configurationListener, &outcome);
  configure(configuration);
  kde_output_configuration_v2_apply(configuration);
  // Each dispatch blocks until events come and gives a negative result when the connection fails.
  // The outcome is then still pending, which the check below treats like a refusal.
  while (outcome == Outcome::pending && wl_display_dispatch(display) >= 0) {
  }
  kde_output_configuration_v2_destroy(configuration);
  if (outcome != Outcome::applied) throw std::runtime_error("KWin did not " + what);
}

void prioritise(wl_display* display, const Globals& globals, const std::string& name) {
  const Device& primary = deviceCalled(globals, name);
  apply(display, globals, "make " + name + " the primary output",
        [&](kde_output_configuration_v2* configuration) {
          // The order of priorities needs version 3 of the management; under version 2 the primary
          // output is named directly.
          if (globals.managementVersion < 3) {
            kde_output_configuration_v2_set_primary_output(configuration, primary.device);
            return;
          }
          // The primary gets 1 and the others count up from 2 in the order they were announced:
          // with the second of three chosen, they get 2, 1 and 3. The comparison by address works
          // because `primary` refers to an element of this same vector.
          std::uint32_t priority = 2;
          for (const Device& device : globals.devices) {
            kde_output_configuration_v2_set_priority(configuration, device.device,
                                                     &device == &primary ? 1 : priority++);
          }
        });
}

void turnOff(wl_display* display, const Globals& globals, const std::string& name) {
  const Device& device = deviceCalled(globals, name);
  apply(display, globals, "turn " + name + " off", [&](kde_output_configuration_v2* configuration) {
    // The 0 disables the output; the configuration asks nothing about the other ones.
    kde_output_configuration_v2_enable(configuration, device.device, 0);
  });
}

// Runs `change` with the output management and every output device bound, their names known.
template <class Change>
void withOutputs(wl_display* display, Change change) {
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &globals);
  wl_display_roundtrip(display);
  // Waits for the first roundtrip to end because the vector is complete only then, and the
  // addresses handed out here stay valid.
  for (Device& device : globals.devices)
    wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(device.device), onDeviceEvent, nullptr,
                            &device);
  wl_display_roundtrip(display);  // the devices' names
  try {
    // `change` may throw, for a name not found or a refusal, so the objects are released on both
    // ways out.
    change(globals);
  } catch (...) {
    release(globals);
    wl_registry_destroy(registry);
    throw;
  }
  release(globals);
  wl_registry_destroy(registry);
}

}  // namespace

// The caller keeps `display` and disconnects it, also after an exception.
void makePrimaryOutput(wl_display* display, const std::string& name) {
  withOutputs(display, [&](const Globals& globals) { prioritise(display, globals, name); });
}

void turnOffOutput(wl_display* display, const std::string& name) {
  withOutputs(display, [&](const Globals& globals) { turnOff(display, globals, name); });
}

}  // namespace quorvane::kwin
