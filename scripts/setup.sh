#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Fennary.
# Safe to run more than once; needs root (or sudo).
set -euo pipefail

# The deb-src entry for `apt-get source libpff`, derived from the system's own sources.
bash "$(dirname "$0")/setup-libpff-source.sh"

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make git ca-certificates
  # time zones that the date tests switch to
  tzdata
  # tests; GNU time for the benchmarks' peak memory
  time libgtest-dev libgmock-dev python3 pff-tools pst-utils qpdf poppler-utils libcpp-httplib-dev
  clang libclang-rt-14-dev imagemagick libtiff-tools libraw-bin fonts-urw-base35
  # mail; dpkg-dev and patch build Debian's libpff source with our patches (third_party/libpff)
  dpkg-dev patch libpff-dev libbfio-dev libgmime-3.0-dev libboost-dev libcurl4-openssl-dev libqpdf-dev
  # imaging kit
  libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libmng-dev libopenjp2-7-dev
  libraw-dev libfreetype-dev libfontconfig-dev zlib1g-dev fonts-liberation libwmf-dev
  # window, preview and their screenshots
  qt6-base-dev qt6-qpa-plugins qt6-webengine-dev qt6-tools-dev-tools libgl-dev xvfb xauth
  fonts-dejavu-core fonts-droid-fallback fonts-nanum xdg-utils
  # documents and picture bridges (outside programs)
  wkhtmltopdf libavif-bin libheif-examples heif-thumbnailer webp libimage-exiftool-perl libvips-tools
  # test photographs
  mate-backgrounds
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
