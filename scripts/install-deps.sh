#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools qtscript5-dev libqt5serialport5-dev
  qttools5-dev qttools5-dev-tools libqt5svg5 qttranslations5-l10n
  libusb-1.0-0-dev libhidapi-dev zlib1g-dev libssl-dev libcurl4-openssl-dev
  socat lrzsz iproute2 util-linux python3 clang-format
  shared-mime-info desktop-file-utils
  xvfb xauth trayer x11-utils x11-apps xdotool
  curl wrk chromium nginx-light libnginx-mod-http-echo
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
