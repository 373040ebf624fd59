#!/bin/sh
# Remakes the paper fixtures from their TeX sources: the PDFs with pdflatex
# (twice, for the references), the HTML version with LaTeXML.
set -e
cd "$(dirname "$0")"
for f in tidal-paper scanned-paper; do
  pdflatex -interaction=batchmode "$f.tex" >/dev/null
  pdflatex -interaction=batchmode "$f.tex" >/dev/null
done
latexmlc --quiet --format=html5 --nodefaultresources --timestamp=0 --dest=tidal-paper.html tidal-paper.tex
rm -f ./*.aux ./*.log ./LaTeXML.cache
