#!/bin/sh
# Makes the small real recordings the decoding tests read: one English
# sentence spoken by espeak-ng, encoded by ffmpeg into each container the
# speech inputs take, plus a few files a decoder must refuse clearly.
# Run from this folder: sh make_clips.sh
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 170 -w "$tmp/speech.wav" "Reading notes about the library, page seven."
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# Stereo at 44.1 kHz, so every clip goes through the resampler and the down-mix;
# both channels carry the voice at its own level (no -3 dB centre split).
ff -i "$tmp/speech.wav" -ar 44100 -af "pan=stereo|c0=c0|c1=c0" "$tmp/stereo.wav"
ff -i "$tmp/stereo.wav" -c:a libmp3lame -b:a 32k speech.mp3
ff -i "$tmp/stereo.wav" -c:a aac -b:a 32k speech.m4a
ff -i "$tmp/stereo.wav" -ar 48000 -c:a libopus -b:a 16k speech.opus
ff -i "$tmp/stereo.wav" -c:a libvorbis -q:a 0 speech.ogg
ff -i "$tmp/speech.wav" -c:a flac speech.flac
ff -i "$tmp/speech.wav" -c:a pcm_s16le speech.wav
ff -i "$tmp/speech.wav" -ar 8000 -c:a adpcm_ms speech-adpcm.wav
ff -i "$tmp/speech.wav" -ar 8000 -c:a libgsm_ms speech-gsm.wav
# Video with a sound track: H.264 + AAC, a tiny picture.
ff -f lavfi -i color=c=gray:s=32x32:r=5 -i "$tmp/stereo.wav" -shortest -c:v libx264 -preset ultrafast \
  -crf 51 -c:a aac -b:a 32k talk.mp4
ff -f lavfi -i color=c=gray:s=32x32:r=5 -i "$tmp/stereo.wav" -shortest -c:v libx264 -preset ultrafast \
  -crf 51 -c:a libmp3lame -b:a 32k talk.mkv
ff -f lavfi -i color=c=gray:s=32x32:r=5 -i "$tmp/stereo.wav" -shortest -c:v libvpx -b:v 20k \
  -c:a libopus -b:a 16k talk.webm
# A video without sound.
ff -f lavfi -i color=c=gray:s=32x32:r=5 -t 1 -c:v libx264 -preset ultrafast -crf 51 silent-video.mp4
