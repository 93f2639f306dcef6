; The desktop host's end-to-end program (desktop.inc): a red backdrop and the joypad 1 word
; in work RAM $0010.
.define ROM_TITLE "VANTORIX DESKTOP E2E "
.include "desktop.inc"
