% A woven program set with its comments in triangles, as TeX Live's own
% programs are, each comment a quad after the code it speaks of: calls one
% under another, and definitions, the last two without a comment.
% Woven by cweave, typeset by pdftex (make_tex_fixtures.sh).
\def\C#1{\5\5\quad$\triangleright\,${\cmntfont#1}$\,\triangleleft$}
\def\title{KNOTS}
@* Introduction. This little program counts the knots a rigger ties in each
coil of rope.

@c
int main(int ac, char **av)
{
  phase_one(); /* read all the rigger's knots and store them */
  phase_two(); /* read them all again and tie them in the rope */
  phase_three(); /* write out the list of knots */
  return wrap_up(); /* and exit gracefully */
}

@ The ways a run may end.
@d spotless 0 /* |history| value for normal jobs */
@d harmless_message 1 /* |history| value when non-serious info was printed */
@d error_message 2 /* |history| value when an error was noted */
@d mark_harmless if (history==spotless) history=harmless_message
@d mark_error history=error_message

@* Index.
