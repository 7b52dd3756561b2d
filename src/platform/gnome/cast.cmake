# A window's frames on GNOME: Mutter's screen cast, asked for over the session bus through
# sd-bus (libsystemd), its pixels received as a PipeWire video stream.

add_library(quorvane_gnome_cast STATIC ${CMAKE_CURRENT_LIST_DIR}/window_cast.cpp)
# The frames are quorvane_gnome_frames' CastFrame, the images the stream's.
target_link_libraries(quorvane_gnome_cast
  PUBLIC quorvane_platform_interface quorvane_gnome_frames quorvane_pipewire_stream
  PRIVATE quorvane_session_bus)
