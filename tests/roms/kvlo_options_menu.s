; A stand-in for the game's extended OPTIONS menu: it writes the work-RAM mailbox at
; $7F:FFF0-$7F:FFF5 the way the patched menu does, one step per frame counted by NMI:
;   frame 8:  the menu is shown ($FFF5 = 1)
;   frame 10: FORMATO moved right from the host's value, committed ($FFF4 = $A5)
;   frame 20: MOVIMIENTO set to ORIGINAL, committed
;   frame 30: the format byte changed without a commit (a write from outside the menu)
;   frame 40: the menu is left ($FFF5 = 0)
.define ROM_TITLE "KARVELO OPTIONS MENU "
.include "header.inc"
.include "startup.inc"

FRAME   = $0102
MAILBOX = $7FFFF0

.segment "CODE"
reset:
    native_start
    lda #$0F
    sta $2100
    lda #$80
    sta $4200           ; NMI
step:
    wai
    ldx FRAME
    cpx #8
    bne :+
    lda #$01
    sta f:MAILBOX+5
:   cpx #10
    bne :+
    lda f:MAILBOX       ; right on FORMATO
    inc a
    cmp #4
    bcc @in_range
    lda #0
@in_range:
    sta f:MAILBOX
    lda #$A5
    sta f:MAILBOX+4
:   cpx #20
    bne :+
    lda #$01
    sta f:MAILBOX+3
    lda #$A5
    sta f:MAILBOX+4
:   cpx #30
    bne :+
    lda #$02
    sta f:MAILBOX
:   cpx #40
    bne :+
    lda #$00
    sta f:MAILBOX+5
:   bra step

nmi:
    rep #$20
    .a16
    pha
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    inc FRAME
    pla
    rti
irq:
    rti

