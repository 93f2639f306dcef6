; HDMA turned off in the middle of a frame, and CPU writes on the two sides of a line's HDMA.
; Channel 0 writes the backdrop colour (CGRAM 0) for every line and channel 1 BG1's
; horizontal scroll; the NMI handler enables both for each frame. An IRQ at dot 40 of line
; 100, before that line's HDMA, clears channel 0's enable: line 100's transfer does not
; happen, so rows 100-223 (lines 101-224) keep line 100's colour. A second IRQ at dot 266 of
; line 150, after that line's HDMA, clears channel 1's: line 150's transfer has happened, so
; rows 150-223 keep line 151's scroll. Channel 0's table gives line n the colour with red n
; & 31 and blue n >> 3; channel 1's gives line n the scroll n. BG1 shows 8 columns of the
; backdrop and 8 of white (colour 1) by turns.
.define ROM_TITLE "VANTORIX HDMA DISABLE"
.include "header.inc"
.include "startup.inc"
.include "picture.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank while setting up
    bg1_mode1_at_vram0
    ldx #16                 ; character 1 solid in colour 1 (plane 0); character 0 stays clear
    stx $2116
    ldx #0
chars:
    lda #$FF
    sta $2118
    stz $2119
    inx
    cpx #8
    bne chars
    bg1_column_map 0        ; column t shows character t & 1
    lda #$01
    sta $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122               ; colour 1 white
    lda #$03                ; channel 0: CGADD, CGADD, CGDATA, CGDATA
    sta $4300
    lda #$21
    sta $4301
    ldx #colours
    stx $4302
    stz $4304
    lda #$02                ; channel 1: BG1HOFS twice
    sta $4310
    lda #$0D
    sta $4311
    ldx #scrolls
    stx $4312
    stz $4314
    jsr first_irq
    lda #$0F
    sta $2100
    lda #$B0
    sta $4200               ; NMI and the H and V IRQ
    cli
idle:
    wai
    bra idle

; The IRQ at dot 40 of line 100 comes next ($00 = 0).
first_irq:
    ldx #40
    stx $4207
    ldx #100
    stx $4209
    stz $00
    rts

nmi:
    pha
    lda $4210
    lda #$03
    sta $420C
    pla
    rti

irq:
    pha
    phx
    lda $4211
    lda $00
    bne second
    lda #$02                ; line 100: channel 0 goes
    sta $420C
    ldx #266                ; then dot 266 of line 150
    stx $4207
    ldx #150
    stx $4209
    inc $00
    plx
    pla
    rti
second:
    stz $420C               ; line 150: channel 1 goes
    jsr first_irq
    plx
    pla
    rti

; The HDMA of line n - 1 gives line n its value; entries of 112 lines with repeat.
colours:
    .byte $80 | 112
.repeat 112, k
    .byte 0, 0, <(((k + 1) & 31) | (((k + 1) >> 3) << 10)), >(((k + 1) & 31) | (((k + 1) >> 3) << 10))
.endrepeat
    .byte $80 | 112
.repeat 112, k
    .byte 0, 0, <(((k + 113) & 31) | (((k + 113) >> 3) << 10)), >(((k + 113) & 31) | (((k + 113) >> 3) << 10))
.endrepeat
    .byte 0

scrolls:
    .byte $80 | 112
.repeat 112, k
    .byte k + 1, 0
.endrepeat
    .byte $80 | 112
.repeat 112, k
    .byte k + 113, 0
.endrepeat
    .byte 0
