# The Debian packages each task of the scripts needs, by task, and installMissing, which
# installs those of them that are missing. Part of tools/lib.sh, which sources it.
# The lists are for the scripts that source tools/lib.sh, hence SC2034.
# shellcheck shell=bash disable=SC2034

# libwayland-dev (libwayland-client and wayland-scanner) and wayland-protocols (xdg-shell's
# description): the Wayland overlay.
buildPackages=(cmake make g++ pkg-config libopencv-dev
  libpng-dev libx11-dev libxext-dev libxcomposite-dev libxrandr-dev libxdamage-dev libxfixes-dev
  libsdl2-dev libwayland-dev wayland-protocols plasma-wayland-protocols libsystemd-dev
  libxxhash-dev libpipewire-0.3-dev)
# libsystemd-dev: sd-bus, through which the Wayland backends talk to KWin and to GNOME Shell over
# the session bus; libpipewire-0.3-dev: PipeWire, over which GNOME's screen cast streams a
# window's pixels;
# libxxhash-dev: the digests of the rows of a KWin capture; plasma-wayland-protocols: Plasma's
# output order, which names the primary screen (and, for the tests, KWin's fake input and output
# management).
# libxres-dev and gdb: the soak run counts what the X server and Quorvane itself hold;
# libglib2.0-dev: the package's checks launch a desktop entry's action as a desktop does;
# nodejs: the KWin script's test runs the script against stand-ins of KWin's workspace;
# dbus: dbus-run-session, a private session bus for the capture against a stand-in of KWin.
testPackages=(libgtest-dev libgmock-dev libbenchmark-dev libxres-dev gdb libglib2.0-dev
  nodejs dbus)
# A virtual X server, a window manager, a compositor and real programs, for the tests on a
# desktop and the demo; xprop (x11-utils) tells when the window manager has started.
desktopPackages=(xvfb xauth openbox picom imagemagick xdotool x11-apps x11-utils)
# Wayland compositors on virtual screens. KWin headless, with its Xwayland, a session bus of its
# own and Mesa's software OpenGL, for the tests on KWin (label kwin): a Wayland client
# (weston-terminal) and X11 ones (xmessage, in x11-utils; xterm, to redraw), gdbus
# (libglib2.0-bin) to call KWin and Quorvane from the shell, ImageMagick to judge captures.
# weston, headless: a compositor without the layer shell, whose session Quorvane serves only
# through X11.
kwinPackages=(kwin-wayland xwayland dbus libgl1-mesa-dri libegl-mesa0 weston x11-utils xterm
  libglib2.0-bin imagemagick)
# GNOME Shell headless on a virtual monitor, for the tests on GNOME (label gnome):
# gnome-shell, and gjs, which runs its extensions; xwayland, the X server it starts for X11
# programs; dbus (dbus-daemon), a session bus and a system bus of the session's own;
# python3-dbusmock, a stand-in of logind on that system bus, which the shell asks for its
# session; dconf-service, where GSettings writes the settings made before the shell starts;
# libglib2.0-bin (gsettings, gdbus) to make them and to wait for the shell on the bus;
# pipewire-bin and wireplumber, PipeWire and its session manager, through which the shell
# casts windows; libgl1-mesa-dri and libegl-mesa0, Mesa's software OpenGL, on which the shell
# draws without a GPU; procps (ps), which tells when a daemon has ended. The programs the
# tests show: X11 ones through Xwayland (xterm, xmessage of x11-utils) and native Wayland
# ones (weston-image, weston-terminal, of weston).
gnomePackages=(gnome-shell gjs xwayland dbus python3-dbusmock dconf-service libglib2.0-bin
  pipewire-bin wireplumber libgl1-mesa-dri libegl-mesa0 procps xterm x11-utils weston)
# What the Debian roots of later releases hold (tools/make-roots.sh), in which the compositors
# of those releases run for the tests: what GNOME's test sessions run, and KWin.
desktopRootPackages=("${gnomePackages[@]}" kwin-wayland)
# Making those roots: mmdebstrap, which runs as root with this machine's apt and mount.
rootsPackages=(mmdebstrap)
# The fuzz targets: clang and its libFuzzer and sanitizer runtimes.
fuzzPackages=(clang libclang-rt-14-dev)
# Cross-building the static OpenCV for Windows from Debian's source packages.
opencvMingwPackages=(cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev xz-utils)
# Cross-building quorvane.exe and its tests, and running them under Wine on a virtual screen.
windowsPackages=("${opencvMingwPackages[@]}" googletest wine wine64 xvfb xauth imagemagick
  icoutils nsis)
# The Debian package: its dependencies read from the binary (dpkg-shlibdeps), its checks.
packagePackages=(dpkg-dev file lintian desktop-file-utils)

installMissing() {  # PACKAGE...
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}
