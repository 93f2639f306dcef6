; NMI handlers that outlast their frame. The byte at $0030 picks one:
;   0 (or any other value): the handler turns NMI off, counts 20000 passes of a loop in Y
;     and in the word at $0026 at once, stores Y in $0024 and the word in $002A, counts its
;     completions in $0022, turns NMI back on and returns. It spans several frames, so the
;     frame's end stops it many times; both counts come out equal only when every stop
;     resumes at the very instruction, with the registers, where it stopped.
;   1: the handler spins on BRA * and never returns.
;   2: the handler starts a 64 KiB DMA from work RAM to VRAM on every pass of its loop.
; The main program keeps $1234 in X and checks it on every pass, counting passes in the
; word at $0020; a wrong X sets $0028.
.define ROM_TITLE "VANTORIX NMI FOREVER "
.include "header.inc"
.include "startup.inc"

PASSES = 20000
variant = $0030

.segment "CODE"
reset:
    native_start
    lda #$0F
    sta $2100
    stz $0028
    stz $0022
    lda #$80
    sta $4200           ; NMI on
    ldx #$1234
main:
    cpx #$1234
    bne bad
    rep #$20
    .a16
    inc $0020
    sep #$20
    .a8
    bra main
bad:
    lda #1
    sta $0028
    bra main

nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    phy
    sep #$20
    .a8
    lda $4210
    lda variant
    cmp #1
    beq spin
    cmp #2
    beq dma_loop
    stz $4200           ; NMI off while counting
    rep #$20
    .a16
    ldy #0
    stz $0026
count:
    inc $0026
    iny
    cpy #PASSES
    bne count
    sty $0024
    lda $0026
    sta $002A
    sep #$20
    .a8
    inc $0022
    lda #$80
    sta $4200           ; NMI on again
    rep #$30
    .a16
    ply
    plx
    pla
irq:
    rti

    .a8
spin:
    bra spin

dma_loop:
    lda #$01
    sta $4300           ; two registers, $2118/$2119
    lda #$18
    sta $4301
    ldx #$4000
    stx $4302
    lda #$7E
    sta $4304
    stz $4305
    stz $4306           ; count 0: 65536 bytes
@again:
    lda #$01
    sta $420B
    bra @again
