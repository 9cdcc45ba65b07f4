# Installs the Debian packages the project builds and tests with, when missing.
# Sourced by the project's scripts.

TAGOMAT_PACKAGES=(
  cmake g++ make pkg-config
  libncurses-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-utils x11-apps netpbm
  openbox xfwm4 dbus-daemon icewm i3-wm weston xwayland
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  clang clang-format clang-tidy libclang-rt-dev python3
  groff-base man-db lintian dpkg-dev file
  qemu-system-x86 linux-image-amd64 busybox-static cpio python3
)

ensure_packages() {
  local missing=() pkg status
  for pkg in "${TAGOMAT_PACKAGES[@]}" "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  local log
  log=$(mktemp)
  # apt's own chatter goes to a log that is shown only when something fails.
  if ! { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
