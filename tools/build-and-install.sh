#!/usr/bin/env bash
# Builds Kestrune (Release), installs the VST3 to ~/.vst3, the LV2 to ~/.lv2 and the Standalone
# and the renderer to ~/.local/bin, then renders the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tools/install-deps.sh

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
update_url="${KESTRUNE_UPDATE_URL:-https://update.tarnwick-audio.com}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_UPDATE_URL="$update_url" >/dev/null
cmake --build build -j"$(nproc)" --target Kestrune_All kestrune-render
cmake --install build >/dev/null

echo "Installed:"
echo "  VST3        $HOME/.vst3/Kestrune.vst3"
echo "  presets     $HOME/.vst3/presets/TARNWICK-AUDIO/Kestrune (VST3; the LV2 bundle has its own)"
echo "  LV2         $HOME/.lv2/Kestrune.lv2"
echo "  Standalone  $HOME/.local/bin/Kestrune"
echo "  Renderer    $HOME/.local/bin/kestrune-render"

# The example: a sung phrase with sibilants, de-essed, compressed, brightened and doubled.
mkdir -p out
"$HOME/.local/bin/kestrune-render" examples/sung-phrase.wav -o out/sung-phrase-kestrune.wav \
    --deess 50% --comp 40% --top +2dB --unison 50% --plot out/sung-phrase-kestrune.png --report

echo "Example:"
echo "  audio       $root/out/sung-phrase-kestrune.wav"
echo "  picture     $root/out/sung-phrase-kestrune.png"

# The renderer and the Standalone are meant to be run by name.
case ":$PATH:" in
    *":$HOME/.local/bin:"* | *":$HOME/.local/bin/:"*) ;;
    *)
        echo
        echo "$HOME/.local/bin is not on your PATH, so 'kestrune-render' and 'Kestrune' are not found by name."
        echo "Debian's ~/.profile adds it at your next login, now that the folder exists. For this shell:"
        echo "  export PATH=\"\$HOME/.local/bin:\$PATH\""
        ;;
esac
