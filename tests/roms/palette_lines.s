; Mid-frame palette writes: an H-IRQ early on every line rewrites the 16 colours of BG1's
; palette, colour 0 (the backdrop) by two CPU stores and colours 1-15 by a general DMA of 30
; bytes: 7168 palette bytes a frame. Colours written on line V show from line V + 1, so row
; r (line r + 1) shows the colours of table row r. BG1 (mode 1, 4 bits) shows colour c in
; columns 16c to 16c + 15; colour 0 is the backdrop.
;   table row r, colour c: BGR555 (r & 31) | ((c * 2) & 31) << 5 | ((r >> 3) + c & 31) << 10
.define ROM_TITLE "VANTORIX PALETTE LINE"
.include "header.inc"
.include "startup.inc"
.include "picture.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    bg1_mode1_at_vram0
    ldy #0              ; characters 0-15: character c solid in colour c
char:
    tya
    lsr a
    lsr a
    lsr a
    lsr a               ; c = word index >> 4
    sta $00
    tya
    solid_char_word
    iny
    cpy #256
    bne char
    ldx #$0400
    stx $2116
    ldx #0
map:                    ; 32 x 32 map: column t shows character t / 2
    txa
    and #$1F
    lsr a
    sta $2118
    stz $2119
    inx
    cpx #1024
    bne map
    stz $4300           ; DMA: one register
    lda #$22
    sta $4301
    stz $4304
    ldx #10
    stx $4207           ; H-IRQ at dot 10 of every line
    lda #$0F
    sta $2100
    lda #$10
    sta $4200           ; H-IRQ only
    cli
idle:
    wai
    bra idle

; Entered from the WAI loop (8-bit A, 16-bit index), which keeps no registers.
irq:
    lda $4211           ; acknowledge
    latched_v done
    cmp #224
    bcs done
    rep #$20
    .a16
    asl a
    asl a
    asl a
    asl a
    asl a               ; V * 32, carry clear
    adc #colours
    tax
    inc a
    inc a
    sta $4302           ; colours 1-15 from the row's third byte on
    sep #$20
    .a8
    stz $2121
    lda a:$0000,x       ; colour 0 by the CPU
    sta $2122
    lda a:$0001,x
    sta $2122
    lda #30
    sta $4305
    lda #$01
    sta $420B           ; colours 1-15 by DMA
done:
nmi:
    rti

colours:
.repeat 224, R
.repeat 16, C
    .word (R & 31) | (((C * 2) & 31) << 5) | ((((R >> 3) + C) & 31) << 10)
.endrepeat
.endrepeat
