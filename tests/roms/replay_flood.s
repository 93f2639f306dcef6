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
    white_red_stripes
    dma1_fixed_to_bg1vofs zero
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

    stripe_char_words

zero:
    .byte 0
