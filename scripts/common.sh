# Shared by scripts/run and scripts/test: installs what the build needs when it is
# missing, fetches the icon set, and configures and builds one build folder.
# Every step is skipped when its result is already there, so a second run is quick.

set -euo pipefail

CORVANA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PHOSPHOR_VERSION="2.1.1"
DEPS_CACHE="${CORVANA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvana-deps}"
PHOSPHOR_DIR="$DEPS_CACHE/phosphor-core-$PHOSPHOR_VERSION/package"

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-private-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libqt6sql6-sqlite
  qt6-shader-baker qt6-shadertools-dev qt6-image-formats-plugins libqt6opengl6-dev qt6-qpa-plugins
  libgl-dev libegl-dev libgl1-mesa-dri libavif-dev libtinyexr-dev libstb-dev zlib1g-dev libxcb1-dev libx11-dev libsqlite3-dev
  fonts-roboto-unhinted fonts-dejavu-core xvfb xauth curl nodejs npm openbox imagemagick
  gifsicle webp libavif-bin xdotool
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${DEBIAN_PACKAGES[@]}"; do
    # nodejs/npm may come from outside Debian's archive; a working npm is enough.
    if [ "$pkg" = nodejs ] || [ "$pkg" = npm ]; then
      command -v npm >/dev/null 2>&1 && continue
    fi
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

ensure_icons() {
  [ -f "$PHOSPHOR_DIR/assets/regular/lock.svg" ] && return 0
  echo "Fetching @phosphor-icons/core@$PHOSPHOR_VERSION"
  local tmp
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent "@phosphor-icons/core@$PHOSPHOR_VERSION" >/dev/null)
  mkdir -p "$DEPS_CACHE/phosphor-core-$PHOSPHOR_VERSION"
  tar -xzf "$tmp"/phosphor-icons-core-*.tgz -C "$DEPS_CACHE/phosphor-core-$PHOSPHOR_VERSION"
  rm -rf "$tmp"
}

# The Release configuration of scripts/run and scripts/bench: the library compiled in
# unity batches behind its precompiled header; benchmarks and tests left out of the
# default build (scripts/bench builds the benchmarks in the same folder on request).
RELEASE_CMAKE_ARGS=(
  -DCMAKE_BUILD_TYPE=Release -DCORVANA_UNITY_BUILD=ON
  -DCORVANA_BUILD_TESTS=OFF -DCORVANA_BUILD_BENCH=OFF
)

# build_tree <folder> <cmake args...>
build_tree() {
  local dir="$1"; shift
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvana-ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  # Precompiled headers and ccache: let ccache accept the PCH and hash by content.
  # Relative paths let separate checkouts share cached objects.
  export CCACHE_BASEDIR="$CORVANA_ROOT"
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  # Configured every time, so a folder made by an older script takes today's options.
  cmake -S "$CORVANA_ROOT" -B "$dir" -G Ninja -DCORVANA_PHOSPHOR_DIR="$PHOSPHOR_DIR" "$@" >/dev/null
  # Automoc does not notice headers added to a globbed source list until its stamp
  # goes; removing the stamps makes it rescan (it still runs moc only on what changed).
  find "$dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
  cmake --build "$dir" --parallel "${CORVANA_JOBS:-$(nproc)}"
}
