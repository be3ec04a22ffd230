# Sourced by scripts/test and tests/support/with-display.
# xvfb_start FILE: starts an X server on a free display in the background ($! is its pid); the
# display's number is written to FILE once it takes clients. -noreset: a server that resets when
# its last client leaves drops any client that connects during the reset.
xvfb_start() {
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1600x1200x24 3>"$1" 2>/dev/null &
}
