; The title's stand-in for a supported edition: tests put its digest into the identity
; table. It draws a still picture of a two-colour tile pattern on BG1 in mode 1, with
; BG3's screen base at $3D and TM = $17, the register values of a race scene, so the
; title's race-scene flag is set while it runs. Tile 0 is blank, so BG2, BG3 and the
; sprites show nothing. Its race logic is a loop that reads TIMEUP and counts its passes
; in $0300 (16-bit); the NMI handler's first access latches the counters, whose V and H
; it keeps in $0304 and $0306 (16-bit each).
.define ROM_TITLE "KARVELO STAND-IN     "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    lda #$01
    sta $2105           ; mode 1
    lda #$04
    sta $2107           ; BG1 tilemap at word $0400
    lda #$3D
    sta $2109           ; BG3 tilemap at word $3C00, 64 x 32
    stz $210B           ; BG1 and BG2 characters at word 0
    lda #$80
    sta $2115           ; VRAM address steps after the high byte
    ldx #$0010          ; tile 1 (4bpp, 16 words a tile)
    stx $2116
    ldx #$0000
tile:
    lda stripes,x
    sta $2118
    lda stripes+1,x
    sta $2119
    inx
    inx
    cpx #32
    bne tile
    ldx #$0400          ; BG1 tilemap: tile 1 everywhere
    stx $2116
    ldy #$0400
map:
    lda #$01
    sta $2118
    stz $2119
    dey
    bne map
    stz $2121           ; palette 0: backdrop and three colours
    ldx #$0000
palette:
    lda colours,x
    sta $2122
    inx
    cpx #8
    bne palette
    lda #$17
    sta $212C           ; BG1, BG2, BG3 and sprites on the main screen
    lda #$0F
    sta $2100
    ldx #$0000
    stx $0300
    lda #$80
    sta $4200           ; NMI
loop:
    lda $4211
    inc $0300
    bne loop
    inc $0301
    bra loop
nmi:
    bit $2137           ; latch the counters
    pha
    lda $213D
    sta $0304
    lda $213D
    and #$01
    sta $0305
    lda $213C
    sta $0306
    lda $213C
    and #$01
    sta $0307
    lda $4210
    pla
    rti
irq:
    rti

; Rows of a 4bpp tile: planes 0/1 then planes 2/3, a pattern of colours 1 and 2.
stripes:
    .byte $88, $44, $44, $22, $22, $11, $11, $88
    .byte $88, $44, $44, $22, $22, $11, $11, $88
    .byte $00, $00, $00, $00, $00, $00, $00, $00
    .byte $00, $00, $00, $00, $00, $00, $00, $00
colours:
    .word $0000, $001F, $03E0, $7C00
