# Distils the PDF named again by Ghostscript, in place: Ghostscript writes
# a Japanese face with one advance for all its glyphs and marks it
# fixed-pitch. Needs gs.
set -eu
pdf=$1
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=distilled.pdf "$pdf"
mv distilled.pdf "$pdf"
