; Master brightness levels: one HDMA channel sets INIDISP to level n for rows 14n to 14n + 13
; (n = 0..15), another rewrites the backdrop colour every 7 rows, so each band shows white
; ($7FFF) in its first 7 rows and the colour of components red 31, green 16, blue 1 ($061F)
; in the next 7. Level 0 is black; level n scales each component by (n + 1) / 16.
.define ROM_TITLE "VANTORIX BRIGHTNESS  "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    stz $212C           ; no layers: the backdrop fills the picture
    stz $212D
    stz $4300           ; channel 0, mode 0: one byte to INIDISP
    stz $4301
    ldx #levels
    stx $4302
    stz $4304
    lda #$03            ; channel 1, mode 3: CGADD, CGADD, CGDATA, CGDATA
    sta $4310
    lda #$21
    sta $4311
    ldx #colours
    stx $4312
    stz $4314
    lda #$03
    sta $420C
    lda #$0F
    sta $2100
idle:
    wai
    bra idle

nmi:
irq:
    rti

.segment "RODATA"
levels:
.repeat 16, n
    .byte 14, n
.endrepeat
    .byte 0
colours:
.repeat 16
    .byte 7, 0, 0, $FF, $7F     ; white
    .byte 7, 0, 0, $1F, $06     ; red 31, green 16, blue 1
.endrepeat
    .byte 0
