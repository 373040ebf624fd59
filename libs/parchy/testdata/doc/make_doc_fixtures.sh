#!/bin/sh
# Rebuilds the Word 97 fixture from its flat OpenDocument source with
# LibreOffice (soffice) run headless: rich.fodt -> rich.doc
set -e
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/rich.fodt" "$work/"
cd "$work"
export HOME="$work"
soffice --headless --convert-to doc:"MS Word 97" rich.fodt >/dev/null
cp rich.doc "$here/"
