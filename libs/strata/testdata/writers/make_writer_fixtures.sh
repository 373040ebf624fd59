#!/bin/sh
# Rebuilds the PDF fixtures that other writers than TeX make, from the
# sources beside this script: Apache FOP (*.fo); groff's PostScript through
# Ghostscript's ps2pdf (*.ms); groff's own PDF (*.man, *.mom); Sphinx
# (sphinx-*/: its LaTeX builder, then pdflatex); LibreOffice (*-lo-*.md:
# pandoc's ODT, then LibreOffice's PDF; *-lo-*.fodt: a flat ODT written by
# hand, for what pandoc's ODT cannot say, such as rules round every cell).
# The PDFs are committed, so the tests need none of these programs.
set -eu
cd "$(dirname "$0")"
for src in *.fo; do
  [ -e "$src" ] || continue
  fop -q -fo "$src" -pdf "${src%.fo}.pdf"
done
for src in *.ms; do
  [ -e "$src" ] || continue
  groff -ms -Tps "$src" | ps2pdf - "${src%.ms}.pdf"
done
for src in *.mom; do
  [ -e "$src" ] || continue
  groff -mom -Tpdf "$src" >"${src%.mom}.pdf"
done
for src in *.man; do
  [ -e "$src" ] || continue
  groff -mandoc -t -Tpdf "$src" >"${src%.man}.pdf"
done
for dir in sphinx-*/; do
  [ -d "$dir" ] || continue
  work=$(mktemp -d)
  sphinx-build -q -b latex "$dir" "$work"
  (cd "$work" && SOURCE_DATE_EPOCH=0 make -s all-pdf >/dev/null)
  cp "$work"/*.pdf "${dir%/}.pdf"
  rm -rf "$work"
done
# LibreOffice (*-lo-*.md): pandoc's ODT of the Markdown, then LibreOffice's
# PDF of the ODT, with a profile of its own; *-lo-docx-*.md through pandoc's
# DOCX instead (Word's table layout: rows set apart, heads at their foot).
# A fixture named *-no-math-face-* is made with the system's math faces left
# out (lo-no-math-faces.conf), so that the relations only they draw are drawn
# by no face.
lo_pdf() {
  (
    case "$1" in *-no-math-face-*) export FONTCONFIG_FILE="$PWD/lo-no-math-faces.conf" ;; esac
    soffice "-env:UserInstallation=file://$2" --headless --convert-to pdf "$1" >/dev/null
  )
}
for src in *-lo-*.md; do
  [ -e "$src" ] || continue
  case "$src" in *-lo-docx-*) continue ;; esac
  profile=$(mktemp -d)
  pandoc -f gfm -t odt -o "${src%.md}.odt" "$src"
  lo_pdf "${src%.md}.odt" "$profile"
  rm -rf "$profile"
done
for src in *-lo-docx-*.md; do
  [ -e "$src" ] || continue
  profile=$(mktemp -d)
  pandoc -f gfm -t docx -o "${src%.md}.docx" "$src"
  lo_pdf "${src%.md}.docx" "$profile"
  rm -rf "$profile"
done
for src in *-lo-*.fodt; do
  [ -e "$src" ] || continue
  profile=$(mktemp -d)
  soffice "-env:UserInstallation=file://$profile" --headless --convert-to pdf "$src" >/dev/null
  rm -rf "$profile"
done
# Chromium (*-chromium-*.html): printed headless, without its own head and
# foot, with a profile of its own.
for src in *-chromium-*.html; do
  [ -e "$src" ] || continue
  profile=$(mktemp -d)
  chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer "--user-data-dir=$profile" \
    "--print-to-pdf=${src%.html}.pdf" "file://$PWD/$src" >/dev/null 2>&1
  rm -rf "$profile"
done
