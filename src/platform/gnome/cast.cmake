# A window's frames on GNOME: Mutter's screen cast, asked for over the session bus through
# sd-bus (libsystemd), its pixels received as a PipeWire stream.

find_package(PkgConfig REQUIRED)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
if(NOT TARGET PkgConfig::SYSTEMD)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()

add_library(quorvane_gnome_cast STATIC ${CMAKE_CURRENT_LIST_DIR}/window_cast.cpp)
# The frames are quorvane_gnome_frames' CastFrame.
target_link_libraries(quorvane_gnome_cast
  PUBLIC quorvane_platform_interface quorvane_gnome_frames Threads::Threads
  PRIVATE quorvane_session_bus PkgConfig::PIPEWIRE PkgConfig::SYSTEMD)
