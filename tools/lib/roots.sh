# Debian roots of later releases than this machine's, with their desktops, made once and kept,
# and commands run inside one in namespaces of their own. Sourced by tools/lib.sh.
# The variables are for the scripts that source it, and packages.sh defines the package lists,
# hence SC2034 and SC2154.
# shellcheck shell=bash disable=SC2034,SC2154

# Where the roots are kept, one folder a suite.
desktopRootsPrefix="${QUORVANE_ROOTS_PREFIX:-/opt/quorvane-roots}"
# The suites made, by codename: Debian 13, and testing.
desktopRootSuites=(trixie forky)

# The apt options a suite needs: testing's Release files on the mirror may be older than they
# say they stay valid, which apt would otherwise refuse.
desktopRootAptOptions() {  # SUITE
  case "$1" in
    trixie) ;;
    *) echo 'Acquire::Check-Valid-Until "false"' ;;
  esac
}

# What a root of SUITE is made from: a change to any of it remakes the root.
desktopRootRecipe() {  # SUITE MIRROR
  echo "suite $1"
  echo "mirror $2"
  echo "apt $(desktopRootAptOptions "$1")"
  echo "packages ${desktopRootPackages[*]}"
}

# Makes the root of SUITE in PREFIX/SUITE with mmdebstrap from MIRROR, unless the one there was
# made from the same recipe (its stamp, PREFIX/SUITE/quorvane-stamp). A root is made aside and
# replaces the old one only once complete, so that a failed make leaves no half root.
makeDesktopRoot() {  # SUITE MIRROR PREFIX
  local suite="$1" mirror="$2" root="$3/$1"
  local stamp="$root/quorvane-stamp" started=$SECONDS
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(desktopRootRecipe "$suite" "$mirror")" ]; then
    echo "The $suite root is up to date in $root"
    return 0
  fi
  local options=() aptOption
  aptOption="$(desktopRootAptOptions "$suite")"
  [ -z "$aptOption" ] || options+=(--aptopt="$aptOption")
  mkdir -p "$3"
  rm -rf "$root.new"
  echo "Making the $suite root in $root from $mirror"
  # No manuals, documentation or translations: the root only runs programs.
  mmdebstrap --mode=root --variant=apt "${options[@]}" \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    --include="$(IFS=,; echo "${desktopRootPackages[*]}")" \
    "$suite" "$root.new" "deb $mirror $suite main" >"$3/$suite.log" 2>&1 || {
    tail -n 30 "$3/$suite.log" >&2
    echo "mmdebstrap could not make the $suite root (log: $3/$suite.log)" >&2
    rm -rf "$root.new"
    return 1
  }
  desktopRootRecipe "$suite" "$mirror" >"$root.new/quorvane-stamp"
  rm -rf "$root"
  mv "$root.new" "$root"
  echo "The $suite root made in $((SECONDS - started)) s: $(du -shx "$root" | cut -f1)"
}

# Where the build roots are kept, one folder a suite: a copy of the suite's desktop root with
# what builds Quorvane, in which the program is built against the same library files as the
# desktop's own programs map.
buildRootsPrefix="${QUORVANE_BUILD_ROOTS_PREFIX:-/opt/quorvane-build-roots}"

# What the build root of the desktop root DESKTOP_ROOT is made from: a change to it (the
# desktop root remade, another list of build packages) remakes the build root.
buildRootRecipe() {  # DESKTOP_ROOT
  echo "from $(cat "$1/quorvane-stamp")"
  echo "build packages ${buildPackages[*]}"
}

# Makes the build root of SUITE in PREFIX/SUITE: a copy of the desktop root of SUITE in
# DESKTOP_PREFIX (makeDesktopRoot), with buildPackages installed by the root's own apt, unless
# the one there was made from the same recipe (its stamp). Made aside, as a desktop root is.
makeBuildRoot() {  # SUITE DESKTOP_PREFIX PREFIX
  local suite="$1" desktop="$2/$1" root="$3/$1"
  local stamp="$root/quorvane-stamp" started=$SECONDS
  if [ ! -f "$desktop/quorvane-stamp" ]; then
    echo "No $suite desktop root in $desktop (make one with tools/make-roots.sh)" >&2
    return 1
  fi
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(buildRootRecipe "$desktop")" ]; then
    echo "The $suite build root is up to date in $root"
    return 0
  fi
  mkdir -p "$3"
  rm -rf "$root.new"
  echo "Making the $suite build root in $root from $desktop"
  cp -a "$desktop" "$root.new"
  runInRootOnline "$root.new" sh -c 'apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"' \
    apt-get "${buildPackages[@]}" >"$3/$suite.log" 2>&1 || {
    tail -n 30 "$3/$suite.log" >&2
    echo "apt could not install the build packages in the $suite build root" \
      "(log: $3/$suite.log)" >&2
    rm -rf "$root.new"
    return 1
  }
  buildRootRecipe "$desktop" >"$root.new/quorvane-stamp"
  rm -rf "$root"
  mv "$root.new" "$root"
  echo "The $suite build root made in $((SECONDS - started)) s: $(du -shx "$root" | cut -f1)"
}

# Where a build root holds its clone of this tree, inside the root, and the program built
# there.
buildRootSource=/src
buildRootProgram="$buildRootSource/build-program/quorvane"

# Builds the program inside the build root ROOT as tools/run.sh builds it (buildProgram, once
# the build packages are there), from this tree's commit checked out in the root's clone; what
# is not committed is not built. The build folder is kept, so a build after a small change is
# short.
buildProgramInRoot() {  # ROOT
  local root="$1" source="$1$buildRootSource"
  if [ ! -f "$root/quorvane-stamp" ]; then
    echo "No build root in $root (make it with tools/make-roots.sh --build SUITE)" >&2
    return 1
  fi
  [ -d "$source/.git" ] || git clone -q --no-checkout "$quorvaneRoot" "$source" || return 1
  git -C "$source" fetch -q "$quorvaneRoot" HEAD &&
    git -C "$source" checkout -q --detach FETCH_HEAD || return 1
  # shellcheck disable=SC2016 # the inner shell's array
  runInRootOnline "$root" bash -c 'cd "$1" && source tools/lib.sh &&
    installMissing "${buildPackages[@]}" && buildProgram' buildProgramInRoot "$buildRootSource"
}

# Runs COMMAND chrooted in ROOT with this machine's network, and /proc and /dev mounted in a
# mount namespace of its own, which ends with it: what apt and the packages' scripts need.
runInRootOnline() {  # ROOT COMMAND [ARGUMENT...]
  # shellcheck disable=SC2016 # the inner shell's arguments
  unshare --mount --fork --propagation private -- bash -c \
    'mount -t proc proc "$1/proc" && mount --bind /dev "$1/dev" && exec chroot "$@"' \
    runInRootOnline "$@" </dev/null
}

# The Debian mirror that this machine's apt fetches its packages from, as apt itself reads its
# sources.
debianMirror() {
  local mirror
  # shellcheck disable=SC2016 # apt's own placeholder
  mirror="$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian' |
    head -n 1)"
  if [ -z "$mirror" ]; then
    echo "This machine's apt fetches from no Debian mirror" >&2
    return 1
  fi
  echo "${mirror%/}"
}

# The process, on this machine, that holds the namespaces of the root that startDesktopRoot
# started (the one that holds its namespaces), and the command that enters them.
desktopRootInit=""
desktopRootUnshare=""
# The root's mount namespace, which every process inside has, and no other.
desktopRootMounts=""
enterDesktopRoot=()

# Starts the root ROOT in a mount and network namespace of its own, with its own /proc,
# /dev/pts, /dev/shm, /tmp and /run and this machine's /dev and /sys, and each FOLDER of this
# machine bind-mounted at the same path inside (or at INSIDE for FOLDER:INSIDE): what a
# program there and one here share (their sockets among them). Sets enterDesktopRoot, the
# command that runs a command inside. X11 clients reach the root's sockets in its abstract
# namespace only from inside its network namespace; those of this machine find them through
# shareDesktopRootDisplay's folder. The processes are this machine's, in one namespace, as on
# a desktop: a compositor there that asks which program calls it (by the caller's process id
# on the bus, and that process's executable) finds the program here. Everything in the root
# ends with stopDesktopRoot.
startDesktopRoot() {  # ROOT [FOLDER[:INSIDE]...]
  local root="$1"
  shift
  if [ ! -x "$root/usr/bin/env" ]; then
    echo "No Debian root in $root (make one with tools/make-roots.sh)" >&2
    return 1
  fi
  # unshare's child holds the namespaces, and ends when unshare ends; it mounts the root's own
  # file systems and waits, in the root.
  unshare --mount --net --fork --kill-child --propagation private -- \
    bash -c "$(declare -f mountDesktopRoot); mountDesktopRoot \"\$@\" &&
      exec chroot \"\$1\" /bin/sh -c 'while :; do sleep 3600 & wait; done'" \
    mountDesktopRoot "$root" "$@" </dev/null &
  desktopRootUnshare=$!
  local tries=0 init
  until init="$(ps -o pid= --ppid "$desktopRootUnshare" 2>/dev/null | tr -d ' ')" &&
    [ -n "$init" ] && [ "$(readlink "/proc/$init/root")" = "$(realpath "$root")" ]; do
    if ! kill -0 "$desktopRootUnshare" 2>/dev/null || [ $((tries += 1)) -gt 200 ]; then
      echo "The root $root did not start its namespaces" >&2
      return 1
    fi
    sleep 0.05
  done
  desktopRootInit="$init"
  desktopRootMounts="$(readlink "/proc/$init/ns/mnt")"
  # The root's programs get the environment of this machine's but its loader's settings.
  enterDesktopRoot=(nsenter --target "$init" --mount --net --root --wd --
    env -u LD_PRELOAD -u LD_LIBRARY_PATH)
}

# Inside the new mount namespace: the root's own /proc, /dev/pts
# (with its own pseudo-terminal multiplexer), /dev/shm, /tmp and /run, this machine's devices,
# /sys and machine id, and the shared folders.
mountDesktopRoot() {  # ROOT [FOLDER[:INSIDE]...]
  local root="$1" folder inside
  shift
  mount -t proc proc "$root/proc" &&
    mount --bind /dev "$root/dev" &&
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" &&
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
    mount --rbind /sys "$root/sys" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" &&
    mount -t tmpfs -o mode=0755 tmpfs "$root/run" || return 1
  # D-Bus and its clients take the machine's id from it; the root's is left blank.
  [ ! -s /etc/machine-id ] || mount --bind /etc/machine-id "$root/etc/machine-id" || return 1
  for folder in "$@"; do
    inside="${folder#*:}"
    mkdir -p "$root$inside" && mount --bind "${folder%%:*}" "$root$inside" || return 1
  done
}

# Ends everything in the root that startDesktopRoot started: unshare (SIGKILL, which ends the
# process holding the namespaces with it), then every process in its mount namespace (SIGKILL:
# what started them has stopped what it could stop by itself). Another start of the same root
# has namespaces of its own, and goes on.
stopDesktopRoot() {
  [ -n "$desktopRootUnshare" ] || return 0
  kill -KILL "$desktopRootUnshare" 2>/dev/null || true
  wait "$desktopRootUnshare" 2>/dev/null || true
  local pid
  for pid in $(ps -e -o pid=); do
    [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" != "$desktopRootMounts" ] ||
      kill -KILL "$pid" 2>/dev/null || true
  done
  desktopRootUnshare=""
  desktopRootInit=""
  desktopRootMounts=""
  enterDesktopRoot=()
  releaseDesktopRootDisplay
}

# The X display number that reserveDesktopRootDisplay took on this machine for the root's X
# server, and the folder that holds the server's path sockets.
desktopRootDisplay=""
desktopRootSockets=""

# Takes an X display number free on this machine (its lock file, which its X servers respect,
# naming this script's process) for an X server that will run in a root, and makes SOCKETS, the
# folder of this machine that is to be the root's /tmp/.X11-unix (startDesktopRoot
# SOCKETS:/tmp/.X11-unix). Sets desktopRootDisplay.
reserveDesktopRootDisplay() {  # SOCKETS
  local number
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
  mkdir -p "$1"
  chmod 1777 "$1"
  for ((number = 0; number < 50; number++)); do
    [ ! -e "/tmp/.X11-unix/X$number" ] || continue
    ! xLockIsStale "$number" || rm -f "/tmp/.X$number-lock"
    # Taken at once or not at all: another server may be choosing its number too.
    if (set -o noclobber && printf '%10d\n' "$$" >"/tmp/.X$number-lock") 2>/dev/null; then
      desktopRootDisplay="$number" desktopRootSockets="$1"
      return 0
    fi
  done
  echo "No X display number free on this machine for the root's X server" >&2
  return 1
}

# The lock file of display NUMBER names a process that has ended (one killed before it could
# remove it), which X servers take as no lock.
xLockIsStale() {  # NUMBER
  local pid
  pid="$(tr -d ' ' 2>/dev/null <"/tmp/.X$1-lock")" && [[ "$pid" =~ ^[0-9]+$ ]] &&
    ! kill -0 "$pid" 2>/dev/null
}

# Once startDesktopRoot has started the root: the numbers below the one reserved are taken
# inside the root (by lock files naming its first process, which lives as long as the root),
# so that the X server started there takes that one; and this machine's path socket of that
# display leads to the server's socket in the shared folder.
shareDesktopRootDisplay() {
  local number
  for ((number = 0; number < desktopRootDisplay; number++)); do
    printf '%10d\n' "$desktopRootInit" >"/proc/$desktopRootInit/root/tmp/.X$number-lock"
  done
  ln -sfn "$desktopRootSockets/X$desktopRootDisplay" "/tmp/.X11-unix/X$desktopRootDisplay"
}

releaseDesktopRootDisplay() {
  [ -n "$desktopRootDisplay" ] || return 0
  rm -f "/tmp/.X11-unix/X$desktopRootDisplay" "/tmp/.X$desktopRootDisplay-lock"
  desktopRootDisplay=""
  desktopRootSockets=""
}
