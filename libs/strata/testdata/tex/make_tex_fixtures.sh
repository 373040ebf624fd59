#!/bin/sh
# Rebuilds the TeX-made PDF fixtures from the sources beside this script.
# Needs pdflatex, xelatex, lualatex and platex with dvipdfmx (with IEEEtran, REVTeX, amsart (and amsbook), ctex, xeCJK, amssymb, lmodern, lineno, lettrine,
# eso-pic, pdflscape, multicol, url, babel, fancyhdr, fix-cm, colortbl, rotating, listings, verse, fancyvrb, mdframed, xurl, paracol,
# changes (its author names and added markup), multicolrule, amsthm, lipsum, cm-super, KOMA-Script, verifica, dblfnote, shapepar, roboto, AlegreyaSans, ragged2e, caption, pdfcomment, reledmac, reledpar, chemformula, minitoc, xcolor, pict2e, parskip, unicode-math, XITS, enumitem, tcolorbox, tabularx, picinpar, TikZ, spot, microtype, booktabs, array, geometry, ltugboat, xepersian, quran, arabluatex, TeX Gyre, psnfss, hyperref, Old Standard, Noto Naskh Arabic, Noto Sans Arabic, Amiri, ALM Fixed, Noto Sans Syriac, LibreBodoni, ibygrk, cbfonts (the CB Greek Type 1 faces), ArmTeX, MnSymbol, txfonts, newtx, subfig, subfigure, Noto Sans CJK, Noto Serif CJK, hepnames, mfpic, Antykwa Torunska (antt), libertine, ltxdoc (and l3doc), Playfair Display, fontspec, Erewhon, wasysym, cals, songbook, gtrcrd, DejaVu Sans (and DejaVu Sans Mono, DejaVu Serif, DejaVu Math TeX Gyre), tabularray, glossaries (and glossary-mcols), sfmath, sansmathaccent, bm, beamer-verona, Libertinus, beramono, uantwerpendocs (its letter and report classes), cmbright, komacv, topletter (its TOPletter class), standalone, URW P052, memoir, simpleinvoice, ClearSans, berasans, liftarm, calc, PGF's manual macros (pgfmanual-en-macros), STIX Two, europecv, EB Garamond, URW Z003, codehigh (and ninecolors), DRM (drm, its Type 1 faces through drm.map), LuaTeX-ja (its ltjsarticle class), natbib, setspace, cfr-initials (its Typocaps, with the initials fonts), abntex2, tuda-ci (its tudaleaflet class), flowfram, lexend (its LexendZetta face), quantumarticle, tocloft, tufte-latex (its tufte-book class), Fira Sans (fira), hvfloat, fancypar, Cyklop (its OpenType face), ko.TeX (kotex, with its Nanum faces for pdfLaTeX; its oblivoir class), fapapersize, fonts-churchslavonic (its Ponomar Unicode and Indiction Unicode faces), realscripts, cslatex (its IL2 font files, with the CS Type 1 faces), aiaa (its aiaa-tc class), subfigmat, jmlr (its pmlr option), elsarticle, luatexko, fontawesome (and fontawesome5), skdoc, calctab, pLaTeX (its jarticle class, with the Harano Aji faces), showkeys, opensans, lecturer (with plain pdfTeX), extsizes (its extarticle class), footmisc, Cabin, Inconsolata (zi4), multitoc, abstract, dad (its Arabic typewriter face, with LuaLaTeX), adjustbox, atbegshi, kpfonts, ulem, OPmac (with pdfcsplain), tikz-mirror-lens, factura (its class, through the fixture's .prep), bussproofs, marginnote, indentfirst, mflogo, randtext
# Condensed fonts; cyrillic (its T2A encoding, the lh metrics made by METAFONT), aomart; t1utils, tftopl or pltotf where a fixture
# makes its own font (ttf2tfm, fc-match and AR PL
# SungtiL GB where it cuts a TrueType Chinese face), makeindex
# where one sorts its index, METAFONT (and gftopk) where one is set in TeX's bitmap faces or draws with mfpic, qpdf
# and perl where one rewrites its PDF, Ghostscript (gs) where one is distilled again; cweave and pdftex where one is a woven program, NNNN-name.w);
# the PDFs are committed, so the tests do not need TeX.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for src in *.tex; do
  # The engine a source names ("% engine: xelatex"; pdftex for plain TeX,
  # a package made for it), pdflatex where it names none.
  engine=$(sed -n 's/^% engine: //p' "$src")
  engine=${engine:-pdflatex}
  cp "$src" "$work/"
  # A fixture that needs a font of its own makes it first.
  prep="${src%.tex}.prep"
  if [ -f "$prep" ]; then (cd "$work" && sh "$OLDPWD/$prep"); fi
  # Twice, so that references and running heads settle.
  for pass in 1 2; do
    (cd "$work" && SOURCE_DATE_EPOCH=0 FORCE_SOURCE_DATE=1 "$engine" -interaction=nonstopmode -halt-on-error "$src" >/dev/null)
  done
  # pLaTeX writes a DVI, which dvipdfmx turns into the PDF.
  if [ "$engine" = platex ]; then (cd "$work" && SOURCE_DATE_EPOCH=0 dvipdfmx -q "${src%.tex}.dvi"); fi
  # One that rewrites the PDF after TeX does so last.
  post="${src%.tex}.post"
  if [ -f "$post" ]; then (cd "$work" && sh "$OLDPWD/$post"); fi
  cp "$work/${src%.tex}.pdf" .
done
# A woven program: cweave writes its TeX, its index and the names of its
# sections; pdftex sets them, twice so that the contents settle.
for src in *.w; do
  [ -e "$src" ] || continue
  cp "$src" "$work/"
  (cd "$work" && cweave -bhp "$src" >/dev/null)
  for pass in 1 2; do
    (cd "$work" && SOURCE_DATE_EPOCH=0 FORCE_SOURCE_DATE=1 pdftex -interaction=nonstopmode -halt-on-error "${src%.w}.tex" >/dev/null)
  done
  cp "$work/${src%.w}.pdf" .
done
