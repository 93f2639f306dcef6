; The smallest test program: sets native mode, fills work RAM $0000 with a marker,
; then waits for interrupts forever.
.define ROM_TITLE "VANTORIX HELLO       "
.include "header.inc"

.segment "CODE"
reset:
    sei
    clc
    xce                 ; native mode
    rep #$30
    .a16
    .i16
    lda #$1234
    sta $0000
loop:
    wai
    bra loop
nmi:
irq:
    rti
