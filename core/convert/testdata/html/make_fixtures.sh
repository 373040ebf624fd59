#!/bin/sh
# Regenerates the HTML written by real writers from the sources beside it:
#   notes.fodt -> libreoffice_notes.html (LibreOffice's HTML export: two
#   footnotes, a page footer, a Chinese paragraph)
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
soffice --headless --convert-to html --outdir "$tmp" notes.fodt >/dev/null
mv "$tmp/notes.html" libreoffice_notes.html
rmdir "$tmp"
