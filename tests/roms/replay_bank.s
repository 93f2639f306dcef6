; More than 65536 picture writes in one frame: at the second vertical blank the main program
; starts one general DMA of a whole bank (size 0, 65536 bytes of zero) into BG1's vertical
; scroll, which runs through the next frame into the one after, and then sets BG1's
; horizontal scroll to 5 in that frame. Every write must reach the picture: from the line
; after the transfer ends, every row shows BG1's stripes, 8 pixels of colour 1 (white) and 8
; of colour 2 (red), moved left by 5 pixels.
;   $0100 = NMI count (16-bit)    $0102 = $5A once the transfer ran
.define ROM_TITLE "VANTORIX REPLAY BANK "
.include "header.inc"
.include "startup.inc"
.include "picture.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    white_red_stripes
    ldx #0
    stx $0100
    stz $0102
    dma1_fixed_to_bg1vofs zero
    ldx #0
    stx $4315           ; a whole bank
    lda #$0F
    sta $2100
    lda #$80
    sta $4200           ; NMI
wait:                   ; until the second vertical blank
    ldx $0100
    cpx #2
    bcc wait
    lda #$02
    sta $420B
    lda #5
    sta $210D           ; BG1 horizontal scroll = 5
    stz $210D
    lda #$5A
    sta $0102
idle:
    wai
    bra idle

; The handler keeps the registers it uses (8-bit A and 16-bit index throughout).
nmi:
    pha
    lda $4210
    rep #$20
    .a16
    inc $0100
    sep #$20
    .a8
    pla
    rti

irq:
    rti

    stripe_char_words

zero:
    .byte 0
