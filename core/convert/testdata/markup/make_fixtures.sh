#!/bin/sh
# Regenerates the markup fixtures from one Markdown source with pandoc.
set -e
cd "$(dirname "$0")"
for to in rst latex asciidoc; do
  ext=$to; [ $to = latex ] && ext=tex; [ $to = asciidoc ] && ext=adoc
  pandoc -s source.md -t $to -o pandoc.$ext
done
