#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it only installs what is
# missing, and runs `apt-get update` at most once per call.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git lld
    dpkg-dev lintian desktop-file-utils appstream
    clang-format clang-tidy clang libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev
    qt6-httpserver-dev libqt6sql6-sqlite libqt6opengl6-dev libgl-dev qt6-l10n-tools
    libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
    libavfilter-dev libavdevice-dev libyuv-dev libcurl4-openssl-dev
    libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev libopencv-dnn-dev
    libtesseract-dev tesseract-ocr-eng
    libcmark-dev libsecret-1-dev libsodium-dev libarchive-dev nlohmann-json3-dev gifsicle ffmpeg
    libheif-dev libheif-examples
    flameshot
    xvfb xauth trayer x11-utils xcompmgr
    libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-damage0-dev libxcb-xtest0-dev libxcb-randr0-dev
    libxcb-ewmh-dev libxcb-icccm4-dev libx11-dev libx11-xcb-dev libxtst-dev libxi-dev
    libpulse-dev pulseaudio-utils pulseaudio gstreamer1.0-pulseaudio
    dbus dbus-daemon dbus-x11 gnome-keyring libsecret-tools
    fonts-dejavu-core fonts-inter fonts-lato fonts-noto-color-emoji fonts-open-sans
    adwaita-icon-theme
    libpipewire-0.3-dev
    sway swaybg foot grim xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk
    pipewire wireplumber pipewire-bin dbus-user-session qt6-wayland
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: all packages present"
fi
