; Mode-7 wait program: BG1 in mode 7 over a map and characters the program computes,
; two HDMA channels giving every line its own M7A and M7D (a perspective-like zoom), and
; a main program that spends the frame in a BIT $4210 / BPL wait for the NMI flag, then
; scrolls and turns the plane a step and waits again. The NMI handler is a plain RTI, so
; the flag is still raised when the main program reads it.
;   $10 frames the main program has seen (word)
.define ROM_TITLE "VANTORIX MODE7 WAIT  "
.include "header.inc"
.include "startup.inc"

frame = $0010

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    stz $4200
    stz $2115           ; VRAM increment after the low byte: the map
    ldx #0
    stx $2116
@map:                   ; 128 x 128 map: tile = low byte of the index
    txa
    sta $2118
    inx
    cpx #$4000
    bne @map
    lda #$80
    sta $2115           ; increment after the high byte: the characters
    ldx #0
    stx $2116
@chr:                   ; 256 characters of 64 pixels in bands of colour
    txa
    lsr
    lsr
    sta $2119
    inx
    cpx #$4000
    bne @chr
    stz $2121
    ldx #0
@pal:                   ; CGRAM: colour i = i | (i / 2) << 8
    txa
    sta $2122
    lsr
    sta $2122
    inx
    cpx #256
    bne @pal
    lda #$07
    sta $2105           ; mode 7
    lda #$01
    sta $212C           ; BG1 on the main screen
    stz $211A           ; plane repeats
    stz $211C           ; M7B = 0
    stz $211C
    stz $211D           ; M7C = 0
    stz $211D
    lda #$80
    sta $211F           ; centre X = 128
    stz $211F
    sta $2120           ; centre Y = 128
    stz $2120
    lda #$42            ; two writes to one register from each table entry
    sta $4310
    sta $4320
    lda #$1B
    sta $4311           ; channel 1: M7A
    lda #$1E
    sta $4321           ; channel 2: M7D
    ldx #zoom
    stx $4312
    stx $4322
    stz $4314
    stz $4324
    stz $4317           ; indirect tables in bank 0
    stz $4327
    lda #$06
    sta $420C
    lda #$0F
    sta $2100
    lda #$80
    sta $4200           ; NMI on
main:
wait:
    bit $4210
    bpl wait
    rep #$20
    .a16
    inc frame
    lda frame
    sep #$20
    .a8
    sta $210D           ; M7HOFS follows the frame
    stz $210D
    sta $210E           ; M7VOFS too
    stz $210E
    sta $211C           ; M7B turns the plane a little
    stz $211C
    bra main

nmi:
irq:
    rti

; Indirect HDMA: two runs of 112 lines, each line its own word from the scale table.
zoom:
    .byte $80 | 112
    .word scale
    .byte $80 | 112
    .word scale + 224
    .byte 0
scale:
.repeat 224, i
    .word $0100 + i * 2
.endrepeat
