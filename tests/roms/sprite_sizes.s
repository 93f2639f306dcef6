; Sprite sizes: each frame the NMI handler sets OBSEL's size field to the frame count mod 8
; (also kept at $0020). Four sprites at Y = 16 use tile 0: sprite 0 small at X = 0, sprite
; 1 large at X = 40, sprite 2 small at X = 112 and sprite 3 large at X = 152, the last two
; flipped vertically. The sprite characters are solid: every tile of tile row t (tiles
; 16t-16t+15) has colour 1 + t, so sprite line k shows colour 1 + k / 8, or, flipped,
; 1 + (height - 1 - k) / 8. The backdrop is black; the other sprites sit at X = -256.
; Sizes (small, large): 0 8x8 16x16, 1 8x8 32x32, 2 8x8 64x64, 3 16x16 32x32,
; 4 16x16 64x64, 5 32x32 64x64, 6 16x32 32x64, 7 16x32 32x32.
.define ROM_TITLE "VANTORIX SPRITE SIZES"
.include "header.inc"
.include "startup.inc"
.include "picture.inc"

frames = $0010
size   = $0020

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    lda #$10
    sta $212C           ; sprites only
    stz $212D
    stz $2101           ; sprite characters at word 0
    lda #$80
    sta $2115           ; VRAM increment after the high byte
    ldx #0
    stx $2116
chars:                  ; 128 tiles of 16 words: tile row t solid in colour 1 + t
    rep #$20
    .a16
    txa
    xba                 ; word index >> 8 = tile row
    sep #$20
    .a8
    and #$07
    inc a
    sta $00
    txa
    solid_char_word
    inx
    cpx #2048
    bne chars
    lda #$81
    sta $2121           ; sprite palette 0, colours 1-8
    ldx #0
pal:
    lda colours,x
    sta $2122
    inx
    cpx #16
    bne pal
    stz $2102
    stz $2103
    ldx #0
oam:
    lda oam_table,x
    sta $2104
    inx
    cpx #16
    bne oam
    ldx #0
hidden:                 ; sprites 4-127: X = 0, Y = 0, tile 0
    stz $2104
    inx
    cpx #496
    bne hidden
    lda #$88            ; sprites 0-3: X bit 8 clear, sprites 1 and 3 large
    sta $2104
    ldx #0
high:                   ; sprites 4-127: X bit 8 set (X = -256), small
    lda #$55
    sta $2104
    inx
    cpx #31
    bne high
    lda #$0F
    sta $2100
    lda #$80
    sta $4200           ; NMI
idle:
    wai
    bra idle

; Entered from the WAI loop (8-bit A, 16-bit index), which keeps no registers.
nmi:
    lda $4210
    inc frames
    lda frames
    and #$07
    sta size
    asl a
    asl a
    asl a
    asl a
    asl a
    sta $2101
irq:
    rti

oam_table:              ; X, Y, tile, attributes (priority 3, palette 0; $80 flips vertically)
    .byte 0, 16, 0, $30
    .byte 40, 16, 0, $30
    .byte 112, 16, 0, $B0
    .byte 152, 16, 0, $B0

colours:
    .word $001F, $03E0, $7C00, $03FF, $7FE0, $7C1F, $7FFF, $4210
