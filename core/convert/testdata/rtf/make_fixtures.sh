#!/bin/sh
# Regenerates libreoffice.rtf from libreoffice.fodt with LibreOffice (headings,
# nested numbered and bullet lists, a footnote, a picture, a caption number
# and a page number in the footer).
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
soffice --headless --convert-to rtf --outdir "$tmp" libreoffice.fodt >/dev/null
mv "$tmp/libreoffice.rtf" libreoffice.rtf
rmdir "$tmp"
# pandoc writes list markers as text before a tab in hanging paragraphs.
pandoc -s lists.md -t rtf -o pandoc_lists.rtf
