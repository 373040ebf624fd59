#!/bin/sh
# Rebuilds the Excel 97 fixture from its flat OpenDocument source with
# LibreOffice (soffice) run headless: workbook.fods -> workbook.xls
set -e
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/workbook.fods" "$work/"
cd "$work"
export HOME="$work"
soffice --headless --convert-to xls workbook.fods >/dev/null
cp workbook.xls "$here/"
