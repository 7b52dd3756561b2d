#!/usr/bin/env bash
# Builds the static OpenCV that quorvane.exe links (core, imgproc, imgcodecs reading PNG only)
# with mingw-w64, from Debian's own source packages, into a fixed prefix:
#
#   bash tools/build-opencv-mingw.sh [PREFIX]     # default /opt/quorvane-mingw
#
# Debian ships OpenCV's sources without the bundled third-party libraries, so zlib comes from
# libz-mingw-w64-dev and libpng is built here from Debian's libpng1.6 source package. The
# prefix keeps a stamp of what it was built from and with; a later run whose recipe matches
# the stamp does nothing, any other rebuilds the prefix from scratch.
#
# SC2054: -DBUILD_LIST=core,imgproc,imgcodecs is one argument. SC2012: the folders apt-get
# source unpacks have Debian's plain package names, which ls lists safely.
# shellcheck disable=SC2054,SC2012
set -euo pipefail
script="$(realpath "$0")"
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh

prefix="${1:-${QUORVANE_MINGW_PREFIX:-/opt/quorvane-mingw}}"
stamp="$prefix/quorvane-stamp"
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
zlibArchive=/usr/$triple/lib/libz.a
zlibInclude=/usr/$triple/include

installMissing "${opencvMingwPackages[@]}"

# Every option that could fetch something, bundle a third-party library or need one that is
# not here is off; of the image formats only PNG is read. None of OpenCV's thread back ends is
# built for mingw-w64 without another library, so parallel_for_ runs its work in the caller.
opencvOptions=(
  -DBUILD_LIST=core,imgproc,imgcodecs
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF
  -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_OBJC=OFF -DBUILD_PACKAGE=OFF
  -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DBUILD_JPEG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF
  -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_TBB=OFF
  -DBUILD_IPP_IW=OFF -DBUILD_ITT=OFF -DBUILD_PROTOBUF=OFF
  -DWITH_PNG=ON
  -DWITH_JPEG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF
  -DWITH_OPENEXR=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF
  -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF
  -DWITH_IMGCODEC_PFM=OFF
  -DWITH_TBB=OFF -DWITH_OPENMP=OFF -DWITH_HPX=OFF -DWITH_PTHREADS_PF=OFF
  -DWITH_IPP=OFF -DWITH_ITT=OFF
  -DWITH_ADE=OFF -DWITH_PROTOBUF=OFF -DWITH_QUIRC=OFF -DWITH_LAPACK=OFF -DWITH_EIGEN=OFF
  -DWITH_OPENCL=OFF -DWITH_OPENCL_SVM=OFF -DWITH_OPENCLAMDFFT=OFF -DWITH_OPENCLAMDBLAS=OFF
  -DWITH_DIRECTX=OFF -DWITH_OPENCL_D3D11_NV=OFF -DWITH_VULKAN=OFF -DWITH_OPENGL=OFF
  -DWITH_CUDA=OFF -DWITH_OPENVX=OFF -DWITH_OPENVINO=OFF -DWITH_HALIDE=OFF -DWITH_WEBNN=OFF
  -DWITH_ONNX=OFF -DWITH_TENGINE=OFF -DWITH_TIMVX=OFF -DWITH_CAROTENE=OFF -DWITH_VTK=OFF
  -DWITH_WIN32UI=OFF -DWITH_QT=OFF -DWITH_GTK=OFF
  -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_MSMF_DXVA=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF
  -DWITH_1394=OFF -DWITH_V4L=OFF -DWITH_OPENNI=OFF -DWITH_OPENNI2=OFF -DWITH_PVAPI=OFF
  -DWITH_ARAVIS=OFF -DWITH_XIMEA=OFF -DWITH_UEYE=OFF -DWITH_XINE=OFF -DWITH_CLP=OFF
  -DWITH_LIBREALSENSE=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_MFX=OFF -DWITH_GPHOTO2=OFF
  -DWITH_OBSENSOR=OFF
  -DOPENCV_GENERATE_PKGCONFIG=OFF -DENABLE_PRECOMPILED_HEADERS=OFF
  # The default baseline (SSE3), and AVX2 variants of the hot loops chosen at run time: the
  # default list of variants, SSE4.1 to AVX-512, takes a quarter longer to build.
  -DCPU_DISPATCH=AVX2
)

# What the prefix is made from, apart from the sources' versions: this script (its options
# included), the compiler and zlib. A change to any of them rebuilds.
recipe() {
  echo "script $(sha256sum "$script" | cut -d' ' -f1)"
  echo "toolchain $(sha256sum "$toolchain" | cut -d' ' -f1)"
  echo "compiler $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
  echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
}

if [ -f "$stamp" ] && [ "$(grep -v '^source ' "$stamp")" = "$(recipe)" ]; then
  echo "OpenCV for mingw-w64: up to date in $prefix"
  exit 0
fi

started=$SECONDS
work="$(mktemp -d /tmp/quorvane-opencv-mingw.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Debian's source packages through a private apt configuration, so that the machine's own
# sources (binary packages only, usually) stay as they are. The suites and the mirror are
# those of the machine.
aptSources=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
mirror="$(cat "${aptSources[@]}" 2>/dev/null | grep -v '^[[:space:]]*#' |
  grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n1 | tr -d ' ' || true)"
if [ -z "$mirror" ]; then
  echo "build-opencv-mingw.sh: no Debian mirror in this machine's apt sources (${aptSources[0]}, /etc/apt/sources.list.d/) to fetch OpenCV's sources from" >&2
  exit 1
fi
mkdir -p "$work/apt/lists/partial"
for suite in bookworm bookworm-updates; do
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror%/} $suite main"
done >"$work/apt/sources.list"
# The private lists and the downloads are root's own files: no unprivileged download user.
aptOptions=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=-
  -o "Dir::State::Lists=$work/apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User=root)
echo "Fetching the sources of opencv and libpng1.6 from $mirror"
(cd "$work" && apt-get "${aptOptions[@]}" update -qq &&
  apt-get "${aptOptions[@]}" source -qq opencv libpng1.6) >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  echo "apt-get source opencv libpng1.6 failed" >&2
  exit 1
}
sources="$(cd "$work" && ls opencv_*.dsc libpng1.6_*.dsc | sed 's/\.dsc$//')"
opencvSource="$work/$(cd "$work" && ls -d opencv-*/ | tr -d /)"
pngSource="$work/$(cd "$work" && ls -d libpng1.6-*/ | tr -d /)"

rm -rf "$prefix"
mkdir -p "$prefix"
jobs="${QUORVANE_JOBS:-2}"

echo "Building libpng ($(basename "$pngSource"))"
cmake -S "$pngSource" -B "$work/png-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQUORVANE_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON \
  -DSKIP_INSTALL_FILES=ON -DZLIB_LIBRARY="$zlibArchive" -DZLIB_INCLUDE_DIR="$zlibInclude" \
  >"$work/png-configure.log" || { cat "$work/png-configure.log"; exit 1; }
cmake --build "$work/png-build" -j"$jobs" >"$work/png-build.log" ||
  { tail -n 50 "$work/png-build.log"; exit 1; }
cmake --install "$work/png-build" >/dev/null

echo "Building OpenCV ($(basename "$opencvSource")): core, imgproc, imgcodecs"
cmake -S "$opencvSource" -B "$work/opencv-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQUORVANE_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${opencvOptions[@]}" \
  -DZLIB_LIBRARY="$zlibArchive" -DZLIB_INCLUDE_DIR="$zlibInclude" \
  -DPNG_LIBRARY="$prefix/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
  >"$work/opencv-configure.log" 2>&1 || { tail -n 80 "$work/opencv-configure.log"; exit 1; }
cmake --build "$work/opencv-build" -j"$jobs" >"$work/opencv-build.log" 2>&1 ||
  { tail -n 80 "$work/opencv-build.log"; exit 1; }
cmake --install "$work/opencv-build" >/dev/null

{
  recipe
  for source in $sources; do echo "source $source"; done
} >"$stamp"
echo "OpenCV for mingw-w64 built into $prefix in $((SECONDS - started)) s"
