#!/bin/sh
# Regenerates the markup fixtures from one Markdown source with pandoc.
set -e
cd "$(dirname "$0")"
for to in rst latex asciidoc; do
  ext=$to; [ $to = latex ] && ext=tex; [ $to = asciidoc ] && ext=adoc
  pandoc -s source.md -t $to -o pandoc.$ext
done
# The MOBI book goes through an EPUB; Calibre writes it (not needed to build or test).
if command -v ebook-convert >/dev/null; then
  pandoc -s source.md -o book.epub
  ebook-convert book.epub pandoc.mobi --output-profile kindle --mobi-file-type old >/dev/null
  ebook-convert book.epub calibre.azw3 >/dev/null
  rm -f book.epub
fi
# Lists nested by marker kind, bullets in steps and steps in bullets.
pandoc nested_lists.md -t asciidoc -o nested_lists.adoc
