; Force blank in the horizontal blank, for VRAM uploads by HDMA: the console takes VRAM data
; there only under force blank, and it fetches a line's sprite characters in the horizontal
; blank before it, so a line whose horizontal blank saw force blank shows no sprites, though
; the screen is on again when it is drawn; the lines after it have them. BG1 fills the
; picture in blue; three 64 x 64 sprites in red stand one under the other at X 100-163 from
; line 40 down. Four HDMA channels run in the horizontal blanks after lines 0, 30 and 60:
; channel 0 forces blank after line 60 only, channel 1 sets the VRAM address to $6000 after
; line 0, channel 2 writes a word each time ($2211, $4433, $6655) and channel 3 turns the
; screen on. The first two words are lost (the address steps past them) and the third lands at
; $6002. An H-IRQ at dot 260 of line 120 forces blank and turns the screen on again by the
; CPU. Lines 61 and 121 are blue across; every other line from 40 on shows the sprites.
.define ROM_TITLE "VANTORIX BLANK SPRITE"
.include "header.inc"
.include "startup.inc"
.include "picture.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; force blank while setting up
    stz $4200
    sta $2115               ; the address steps after the high byte
    ldx #0                  ; characters 0-255 at word 0, solid in colour 1 (plane 0 set)
    stx $2116
    ldy #0
@chars:
    tya
    and #$08
    beq :+
    lda #$FF                ; words 8-15 of a character: planes 2 and 3 clear
:   eor #$FF
    sta $2118
    stz $2119
    iny
    cpy #4096
    bne @chars
    ldx #$7C00              ; BG1's map, 1024 words of character 0
    stx $2116
    vram_fill zero, 2048
    ldx #$4000              ; BG1's character 0, colour 1
    stx $2116
    ldx #8
:   lda #$FF
    sta $2118
    stz $2119
    dex
    bne :-
    ldx #8
:   stz $2118
    stz $2119
    dex
    bne :-
    lda #$01
    sta $2105               ; mode 1
    lda #$7C
    sta $2107               ; BG1's map at word $7C00
    lda #$04
    sta $210B               ; BG1's characters at word $4000
    lda #$40
    sta $2101               ; sprites 8 x 8 and 64 x 64, characters at word 0
    lda #$11
    sta $212C               ; BG1 and sprites on the main screen
    stz $2121               ; colours: 0 black, 1 blue, 129 red
    stz $2122
    stz $2122
    stz $2122
    lda #$7C
    sta $2122
    lda #129
    sta $2121
    lda #$1F
    sta $2122
    stz $2122
    stz $2102               ; sprites 0-2 from the table, the others small and below the picture
    stz $2103
    ldx #0
:   lda sprites,x
    sta $2104
    inx
    cpx #12
    bne :-
    ldx #125
:   stz $2104
    lda #240
    sta $2104
    stz $2104
    stz $2104
    dex
    bne :-
    lda #$2A                ; sprites 0-2 large
    sta $2104
    ldx #31
:   stz $2104
    dex
    bne :-
    ldx #0                  ; HDMA channels 0-3 from the table of channels
:   lda hdma_setup,x
    sta $4300,x
    inx
    cpx #$35
    bne :-
    ldx #120                ; the H-IRQ at dot 260 of line 120
    stx $4209
    ldx #260
    stx $4207
    lda #$0F
    sta $2100
    lda #$0F
    sta $420C
    lda #$30
    sta $4200
    cli
idle:
    wai
    bra idle

; Force blank and the screen on again, early in the horizontal blank.
irq:
    pha
    lda #$80
    sta $2100
    lda #$0F
    sta $2100
    lda $4211
    pla
    rti

nmi:
    rti

zero:
    .byte 0
sprites:                    ; X, Y, character, priority 3 and palette 0
    .byte 100, 39, 0, $30
    .byte 100, 103, 0, $30
    .byte 100, 167, 0, $30
; $4300-$4334: per channel its mode, B address and table (bank 0), and 11 bytes unused.
hdma_setup:
    .byte $00, $00, <table0, >table0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte $01, $16, <table1, >table1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte $01, $18, <table2, >table2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte $00, $00, <table3, >table3, 0
table0:                     ; INIDISP: on, then force blank after line 60
    .byte 60, $0F
    .byte 1, $80
    .byte 0
table1:                     ; VMADD $6000 after line 0
    .byte 1, $00, $60
    .byte 0
table2:                     ; a VRAM word after lines 0, 30 and 60
    .byte 30, $11, $22
    .byte 30, $33, $44
    .byte 1, $55, $66
    .byte 0
table3:                     ; INIDISP on, again after line 60 once channel 2 has written
    .byte 60, $0F
    .byte 1, $0F
    .byte 0
