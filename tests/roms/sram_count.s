; A game with 8 KB of battery RAM for the battery-save tests: each start adds one to the
; 16-bit count of starts at $70:0000 and clears the frame count at $70:0002, which every NMI
; then raises by one; so the battery RAM changes every frame, and a file of it tells how many
; runs wrote it and how long the last one had run. The picture stays blank.
.define ROM_TITLE "VANTORIX SRAM COUNT  "
ROM_CHIPSET = $02               ; ROM, RAM and battery
ROM_SRAM = $03                  ; 8 KB
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank
    rep #$20
    .a16
    lda f:$700000
    inc a
    sta f:$700000
    lda #$0000
    sta f:$700002
    sep #$20
    .a8
    lda #$80
    sta $4200           ; NMI on
loop:
    wai
    bra loop
nmi:
    rep #$20
    .a16
    pha
    lda f:$700002
    inc a
    sta f:$700002
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    pla
    rti
irq:
    rti
