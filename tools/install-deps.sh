#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the tools need; with --hardening
# also the clang toolchain for the sanitizer and fuzzer trees (tools/run-hardening.sh).
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source          # the framework (7.0.5): modules, CMake package, juceaide
    libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
    libflac-dev libvorbis-dev libogg-dev   # codecs Debian's framework package leaves to the system
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
    libexpat1-dev                # the saved-state reader
    libsndfile1-dev libebur128-dev  # the renderer: audio files (MP3 read, Opus...) and loudness
    libsleef-dev                 # vector atan2, sincos, log and exp (voice engine, vocal stages)
    lilv-utils serdi             # lv2info and the Turtle reader the host tests check the LV2 bundle with
    xvfb xauth fonts-dejavu-core  # windows and fonts for the editor tests
    python3
)
if [ "${1:-}" = "--hardening" ]; then
    packages+=(clang libclang-rt-14-dev llvm)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
