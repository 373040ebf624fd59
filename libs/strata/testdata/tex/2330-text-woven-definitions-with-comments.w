% A woven program's definitions, each with its comment a quad or two after
% it, wherever the definition ends: the comments' starts spread over the
% line, and the longest definitions reach past where the first comment
% starts. Each definition is a line of its own.
% Woven by cweave, typeset by pdftex (make_tex_fixtures.sh).
\def\title{ROPE}
@* Introduction. This little program keeps the knots a rigger ties in each coil
of rope, and the codes it gives the tokens of its knot language.

@ Codes related to the character set:
@d and_and 04 /* `\.{\&\&}'\,; the knot that binds two lines */
@d lt_lt 020 /* `\.{<<}'\,; a half hitch to the left */
@d gt_gt 021 /* `\.{>>}'\,; a half hitch to the right */
@d plus_plus 013 /* `\.{++}'\,; a round turn */
@d minus_minus 01 /* `\.{--}'\,; a slipped turn */
@d minus_gt 031 /* `\.{->}'\,; a bight led forward */
@d non_eq 032 /* `\.{!=}'\,; a crossing that does not hold */
@d lt_eq 034 /* `\.{<=}'\,; a loop no larger than its mate */
@d dot_dot_dot 016 /* `\.{...}'\,; a whipping of many turns */
@d minus_gt_ast 027 /* `\.{->*}'\,; a bight led through the eye */

@<Common code...@>=
extern char section_text[]; /* text being sought for */
extern char *section_text_end; /* end of |section_text| */
extern char *id_first; /* where the current identifier begins in the buffer */
extern char *id_loc; /* just after the current identifier in the buffer */

@ The tests of a character.
@d xisalpha(c) (isalpha((int)(c))&&((eight_bits)(c)<0200))
@d xisdigit(c) (isdigit((int)(c))&&((eight_bits)(c)<0200))
@d xisspace(c) (isspace((int)(c))&&((eight_bits)(c)<0200))
@d xislower(c) (islower((int)(c))&&((eight_bits)(c)<0200))

@ @c
@<Common code for the knots@>@;

@ @<Common code for the knots@>=
int knots;

@* Index.
