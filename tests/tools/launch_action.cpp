// Launches an action of a desktop entry the way GLib-based desktops do, for the tests of the
// installed package:
//
//   quorvane-launch-action DESKTOP_FILE ACTION
//
// Exit code 0 once the action's command has been started, 1 if the entry cannot be read or
// has no such action, 2 for a wrong command line.

#include <gio/gdesktopappinfo.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Unref {
  void operator()(GDesktopAppInfo* info) const { g_object_unref(info); }
};

bool hasAction(GDesktopAppInfo* entry, const char* action) {
  for (const gchar* const* name = g_desktop_app_info_list_actions(entry); *name != nullptr; ++name)
    if (std::strcmp(*name, action) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quorvane-launch-action DESKTOP_FILE ACTION\n", stderr);
    return 2;
  }
  const std::unique_ptr<GDesktopAppInfo, Unref> entry(
      g_desktop_app_info_new_from_filename(argv[1]));
  if (!entry) {
    std::fprintf(stderr, "quorvane-launch-action: cannot read the desktop entry %s\n", argv[1]);
    return 1;
  }
  if (!hasAction(entry.get(), argv[2])) {
    std::fprintf(stderr, "quorvane-launch-action: %s has no action %s\n", argv[1], argv[2]);
    return 1;
  }
  g_desktop_app_info_launch_action(entry.get(), argv[2], nullptr);
  return 0;
}
