; Code running from the fast ROM mirror: the main program jumps to bank $80 and counts its
; passes in the word at $0020, turning MEMSEL ($420D) on and off every 256 passes, so that
; its opcode and operand fetches take 6 or 8 master cycles by turns. The NMI handler, in
; bank $00, counts frames in $0022.
.define ROM_TITLE "VANTORIX FAST ROM    "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    stz $0024           ; MEMSEL's copy
    lda #$80
    sta $4200           ; NMI on
    jml fast + $800000

fast:
    rep #$20
    .a16
    inc $0020
    lda $0020
    and #$00FF
    sep #$20
    .a8
    bne fast
    lda $0024
    eor #$01
    sta $0024
    sta $420D
    bra fast

nmi:
    inc $0022
irq:
    rti
