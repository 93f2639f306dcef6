; A CX4 board program that locks both program cache pages ($7F4C = 3), points the program
; base at $00:F000, where neither page is, and asks the halted chip to preload cache page 0
; ($7F48): a load that cannot happen. It then sets $7E:0000 to $A5 and polls the CX4's
; status for ever, so every instruction fetch and read catches the chip up.
.define ROM_TITLE "VANTORIX CX4 LOCKED  "
ROM_CHIPSET = $F3
.include "header.inc"
.include "startup.inc"

.segment "EXTHDR"
    .byte "00", "VXC4"          ; $FFB0 maker code, game code
    .res 9, 0                   ; $FFB6 reserved and sizes
    .byte $10                   ; $FFBF sub-type: CX4

.segment "CODE"
reset:
    native_start
    lda #$03
    sta $7F4C               ; both cache pages locked
    stz $7F49
    lda #$F0
    sta $7F4A
    stz $7F4B               ; program base $00:F000
    stz $7F48               ; preload page 0
    lda #$A5
    sta $0000
poll:
    lda $7F5E
    bra poll
nmi:
irq:
    rti
