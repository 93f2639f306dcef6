; A frame with more picture writes than a small capture holds: the NMI handler streams 5120
; zero bytes into BG1's vertical scroll by DMA, and an H-IRQ early on every line 0-223 sets
; BG1's horizontal scroll to the line number. Every write must reach the picture: row r
; (line r + 1) shows BG1's stripes, 8 pixels of colour 1 (white) and 8 of colour 2 (red),
; moved left by r pixels, so pixel x of row r is white when ((x + r) / 8) is even.
.define ROM_TITLE "VANTORIX REPLAY FLOOD"
.include "header.inc"
.include "startup.inc"
.include "picture.inc"

FLOOD_SIZE = 5120

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    bg1_mode1_at_vram0
    ldx #0
chars:                  ; character 1 solid in colour 1, character 2 solid in colour 2
    lda char_words,x
    sta $2118
    lda char_words+1,x
    sta $2119
    inx
    inx
    cpx #96
    bne chars
    ldx #$0400
    stx $2116
    ldx #0
map:                    ; column t shows character 1 + (t & 1)
    txa
    and #$01
    inc a
    sta $2118
    stz $2119
    inx
    cpx #1024
    bne map
    lda #$01
    sta $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122           ; colour 1 white
    lda #$1F
    sta $2122
    stz $2122           ; colour 2 red
    lda #$08            ; DMA channel 1: one register from a fixed A-bus byte
    sta $4310
    lda #$0E
    sta $4311           ; BG1VOFS
    ldx #zero
    stx $4312
    stz $4314
    ldx #10
    stx $4207           ; H-IRQ at dot 10 of every line
    lda #$0F
    sta $2100
    lda #$90
    sta $4200           ; NMI and H-IRQ
    cli
idle:
    wai
    bra idle

; Both handlers are entered from the WAI loop (8-bit A, 16-bit index), which keeps no
; registers.
nmi:
    lda $4210
    ldx #FLOOD_SIZE
    stx $4315
    lda #$02
    sta $420B
    rti

irq:
    lda $4211           ; acknowledge
    latched_v done
    cmp #224
    bcs done
    sta $210D           ; BG1 horizontal scroll = V
    stz $210D
done:
    rti

; Characters 0-2, 16 words each: 0 empty, 1 all colour 1 (plane 0), 2 all colour 2 (plane 1).
char_words:
.repeat 8
    .word 0
.endrepeat
.repeat 8
    .word 0
.endrepeat
.repeat 8
    .word $00FF
.endrepeat
.repeat 8
    .word 0
.endrepeat
.repeat 8
    .word $FF00
.endrepeat
.repeat 8
    .word 0
.endrepeat

zero:
    .byte 0
