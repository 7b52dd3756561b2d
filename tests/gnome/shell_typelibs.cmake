# Where GNOME Shell keeps St's introspection data and Mutter keeps Clutter's, which the
# extension's tests load: St's in the shell's own folder, named St-1.0 up to GNOME 45 and after
# Mutter's API version since (St-16 on GNOME 48, St-18 on 50); Clutter's in Mutter's folder of
# its API version, several of which may be installed side by side. St's data names the Clutter
# it was built with among its dependencies ("Meta-11|Gtk-3.0|Clutter-11|Cally-11").
#
# Run as a script, it prints what a build on a system under ROOT would take:
#   cmake [-DROOT=<root>] [-DARCHITECTURE=<multiarch triplet>] -P shell_typelibs.cmake

# The file of `files` with the highest version in its name.
function(quorvane_newest_typelib variable)
  set(names)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    list(APPEND names "${name}|${file}")
  endforeach()
  list(SORT names COMPARE NATURAL ORDER DESCENDING)
  list(GET names 0 newest)
  string(REGEX REPLACE "^[^|]*\\|" "" newest "${newest}")
  set(${variable} ${newest} PARENT_SCOPE)
endfunction()

# Sets stVariable to the folder of St's introspection data under root ("" for this system) and
# mutterVariable to the folder of the Clutter that St was built with, or where that one is not
# there, of the newest Clutter; each to "" where there is none.
function(quorvane_find_shell_typelibs root architecture stVariable mutterVariable)
  file(GLOB stTypelibs ${root}/usr/lib/gnome-shell/St-*.typelib
       ${root}/usr/lib64/gnome-shell/St-*.typelib)
  file(GLOB clutterTypelibs ${root}/usr/lib/${architecture}/mutter-*/Clutter-*.typelib
       ${root}/usr/lib64/mutter-*/Clutter-*.typelib)
  set(stFolder "")
  set(mutterFolder "")
  if(stTypelibs)
    quorvane_newest_typelib(st ${stTypelibs})
    get_filename_component(stFolder ${st} DIRECTORY)
  endif()
  if(clutterTypelibs)
    quorvane_newest_typelib(clutter ${clutterTypelibs})
    if(stTypelibs)
      file(STRINGS ${st} dependencies REGEX "(^|\\|)Clutter-[0-9]+(\\||$)")
      if(dependencies MATCHES "Clutter-([0-9]+)")
        set(paired ${clutterTypelibs})
        list(FILTER paired INCLUDE REGEX "/Clutter-${CMAKE_MATCH_1}\\.typelib$")
        if(paired)
          list(GET paired 0 clutter)
        endif()
      endif()
    endif()
    get_filename_component(mutterFolder ${clutter} DIRECTORY)
  endif()
  set(${stVariable} "${stFolder}" PARENT_SCOPE)
  set(${mutterVariable} "${mutterFolder}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED ARCHITECTURE)
    set(ARCHITECTURE "*")
  endif()
  quorvane_find_shell_typelibs("${ROOT}" "${ARCHITECTURE}" stFolder mutterFolder)
  message("St: ${stFolder}\nClutter: ${mutterFolder}")
endif()
