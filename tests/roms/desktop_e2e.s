; The desktop host's end-to-end program: shows a solid backdrop of a known colour ($001F,
; pure red), turns on NMI with the automatic joypad read, and in each NMI copies the
; joypad 1 word ($4218) to work RAM $0010, where the runner reports it.
.define ROM_TITLE "VANTORIX DESKTOP E2E "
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
