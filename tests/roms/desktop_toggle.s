; The desktop host's end-to-end program (desktop.inc) with a backdrop that the pad's A turns
; over: red at start, and each new press of A on joypad 1 swaps it between red and green.
.define ROM_TITLE "VANTORIX DESK TOGGLE "
PAD_A_SWAPS_COLOUR = 1
.include "desktop.inc"
