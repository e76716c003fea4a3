# Debian packages the project builds and runs with; sourced by the scripts.
KESTREL_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libfreetype-dev libpng-dev libtomlplusplus-dev libicu-dev libmount-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libgcrypt20-dev
  qt6-base-dev libgl-dev
  libgtest-dev clang-format
  clang-14 libclang-rt-14-dev
  fonts-wqy-microhei qt6-translations-l10n
  python3 xvfb xauth openbox xdotool imagemagick x11-utils
  dpkg-dev file desktop-file-utils lintian man-db systemd
  exfatprogs exfat-fuse
)

# Installs whatever of the list is missing; silent when nothing is.
kestrel_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}
