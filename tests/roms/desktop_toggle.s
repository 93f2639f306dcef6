; A backdrop that the pad's A button turns over: red ($001F) at start, and each new press of
; A on joypad 1 swaps it between red and green ($03E0). The colour in use is kept in work RAM
; $0012 (0 red, 1 green) and the last joypad word in $0010, so a saved state holds both.
.define ROM_TITLE "VANTORIX DESK TOGGLE "
.include "header.inc"

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    .a8
    .i16
    ldx #$1FFF
    txs
    lda #$80
    sta $2100           ; forced blank while setting up
    stz $2121           ; CGRAM address 0: the backdrop
    lda #$1F
    sta $2122
    stz $2122
    stz $212C           ; no layers: only the backdrop shows
    lda #$0F
    sta $2100           ; full brightness
    stz $0010
    stz $0011
    stz $0012
    stz $0013
    lda #$81
    sta $4200           ; NMI and auto-joypad
loop:
    wai
    bra loop
nmi:
    rep #$20
    .a16
    pha
wait_joy:
    sep #$20
    .a8
    lda $4212
    and #$01
    bne wait_joy
    rep #$20
    .a16
    lda $0010
    eor #$FFFF          ; the buttons not held before
    and $4218           ; held now
    and #$0080          ; A, newly pressed
    beq keep
    lda $0012
    eor #$0001
    sta $0012
    sep #$20
    .a8
    stz $2121
    lda $0012
    bne green
    lda #$1F
    sta $2122
    stz $2122
    bra keep
green:
    lda #$E0
    sta $2122
    lda #$03
    sta $2122
keep:
    rep #$20
    .a16
    lda $4218
    sta $0010
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    pla
    rti
irq:
    rti
