#!/bin/sh
# Rebuilds the OpenDocument and PowerPoint 97 fixtures from their flat
# OpenDocument sources with LibreOffice (soffice) run headless:
#   odf/slides.fodp -> odf/slides.odp, ppt/slides.ppt
#   odf/sheets.fods -> odf/sheets.ods
set -e
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/odf/slides.fodp" "$here/odf/sheets.fods" "$work/"
cd "$work"
export HOME="$work"
soffice --headless --convert-to odp slides.fodp >/dev/null
soffice --headless --convert-to ppt slides.fodp >/dev/null
soffice --headless --convert-to ods sheets.fods >/dev/null
cp slides.odp sheets.ods "$here/odf/"
cp slides.ppt "$here/ppt/"
