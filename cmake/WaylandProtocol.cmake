# wayland-scanner and the descriptions of Wayland's own protocols, and the client glue of a
# protocol generated from its description at build time: for the overlay, a compositor's own
# protocols in its backend, and the tests' clients.

include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_get_variable(scanner wayland-scanner wayland_scanner)
pkg_get_variable(protocols wayland-protocols pkgdatadir)
if(NOT scanner OR NOT protocols)
  message(FATAL_ERROR
    "The Wayland clients need wayland-scanner and the protocols' descriptions "
    "(Debian: libwayland-dev wayland-protocols)")
endif()
# Kept for the tests, which generate the glue of protocols of their own.
set(QUORVANE_WAYLAND_SCANNER ${scanner} CACHE INTERNAL "wayland-scanner")
set(QUORVANE_WAYLAND_PROTOCOLS ${protocols} CACHE INTERNAL "wayland-protocols' descriptions")

# Generates NAME-client-protocol.h and NAME-protocol.c from XML into protocols/ of the current
# build folder, adds the code to TARGET and lets TARGET and what links it find the header as
# "NAME-client-protocol.h".
function(quorvane_wayland_protocol target xml name)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/protocols)
  file(MAKE_DIRECTORY ${folder})
  set(header ${folder}/${name}-client-protocol.h)
  set(code ${folder}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${QUORVANE_WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${QUORVANE_WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PUBLIC ${folder})
endfunction()
