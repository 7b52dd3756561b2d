# The lookup of St's and Clutter's introspection data (shell_typelibs.cmake) on systems laid out
# as each GNOME's is, made under WORK: empty files, but for St's, which hold the list of its
# dependencies that the real ones hold (St-<n>.typelib@<Mutter's API version>).
#   cmake -DWORK=<folder> -P shell_typelibs_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/shell_typelibs.cmake)

set(failures 0)

# The system `name` of `files` (under its root) is to give the folders expectedSt and
# expectedMutter (under its root, "" for none) for the architecture x86_64-linux-gnu.
function(check name expectedSt expectedMutter)
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(root ${WORK}/${folder})
  file(REMOVE_RECURSE ${root})
  foreach(file ${ARGN})
    if(file MATCHES "^(.*/St-[0-9.]+\\.typelib)@([0-9]+)$")
      file(WRITE ${root}/${CMAKE_MATCH_1}
           "\nMeta-${CMAKE_MATCH_2}|Gtk-3.0|Clutter-${CMAKE_MATCH_2}|Cally-${CMAKE_MATCH_2}\n")
    else()
      file(WRITE ${root}/${file} "")
    endif()
  endforeach()
  quorvane_find_shell_typelibs(${root} x86_64-linux-gnu st mutter)
  foreach(expected expectedSt expectedMutter)
    if(${expected})
      set(${expected} ${root}/${${expected}})
    endif()
  endforeach()
  if(NOT st STREQUAL expectedSt OR NOT mutter STREQUAL expectedMutter)
    message(SEND_ERROR "${name}: found St in \"${st}\" and Clutter in \"${mutter}\", not in "
                       "\"${expectedSt}\" and \"${expectedMutter}\"")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

set(shell usr/lib/gnome-shell)
set(mutter usr/lib/x86_64-linux-gnu/mutter)

check("GNOME 43 on Debian 12" ${shell} ${mutter}-11
      ${shell}/St-1.0.typelib@11 ${shell}/Shell-0.1.typelib ${mutter}-11/Clutter-11.typelib)
check("GNOME 48 on Debian 13" ${shell} ${mutter}-16
      ${shell}/St-16.typelib@16 ${mutter}-16/Clutter-16.typelib ${mutter}-16/Cogl-16.typelib)
check("GNOME 50 on Debian testing" ${shell} ${mutter}-18
      ${shell}/St-18.typelib@18 ${mutter}-18/Clutter-18.typelib)
check("GNOME 43 with a newer Mutter installed beside its own" ${shell} ${mutter}-11
      ${shell}/St-1.0.typelib@11 ${mutter}-18/Clutter-18.typelib ${mutter}-11/Clutter-11.typelib)
check("GNOME 50 with an older Mutter installed beside its own" ${shell} ${mutter}-18
      ${shell}/St-18.typelib@18 ${mutter}-18/Clutter-18.typelib ${mutter}-16/Clutter-16.typelib)
check("GNOME 50 where libraries are in lib64" usr/lib64/gnome-shell usr/lib64/mutter-18
      usr/lib64/gnome-shell/St-18.typelib@18 usr/lib64/mutter-18/Clutter-18.typelib)
check("St whose own Mutter is gone: the newest Mutter" ${shell} ${mutter}-16
      ${shell}/St-18.typelib@18 ${mutter}-11/Clutter-11.typelib ${mutter}-16/Clutter-16.typelib)
check("Mutter without GNOME Shell" "" ${mutter}-18 ${mutter}-18/Clutter-18.typelib)
check("GNOME Shell with the Mutter of another architecture only" ${shell} ""
      ${shell}/St-18.typelib@18 usr/lib/i386-linux-gnu/mutter-18/Clutter-18.typelib)

if(failures)
  message(FATAL_ERROR "${failures} of the lookups failed")
endif()
