; An SA-1 program that never rests: the SA-1 sums products through its arithmetic unit
; and counts in I-RAM and BW-RAM without end, while the SNES waits for each NMI.
.define ROM_TITLE "VANTORIX SA1 BUSY    "
ROM_MAP = $23
ROM_CHIPSET = $34
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #<sa1_main
    sta $2203
    lda #>sa1_main
    sta $2204
    lda #$80
    sta $2226               ; SBWE: BW-RAM writable
    stz $2200               ; release the SA-1
    lda #$80
    sta $4200               ; NMI on
idle:
    wai
    bra idle

nmi:
irq:
    rti

sa1_main:
    sei
    clc
    xce
    rep #$30
    .a16
    .i16
    lda #$FFFF
    sep #$20
    .a8
    sta $222A               ; I-RAM writable
    lda #$02
    sta $2250               ; cumulative sums
    ldx #0
loop:
    txa
    sta $2251
    stz $2252
    lda #3
    sta $2253
    stz $2254               ; MR += x * 3
    lda $2306
    sta $3000               ; I-RAM
    inc $6000               ; BW-RAM
    inx
    bra loop
