; HDMA line alignment: one channel writes the backdrop colour (CGRAM 0) through a table of
; 10 lines red, 10 lines green and then blue. The horizontal blank before the first visible
; line runs a whole HDMA step, so an entry with count N covers exactly N lines: rows 1-10
; red, 11-20 green, 21-224 blue.
.define ROM_TITLE "VANTORIX HDMA LINES  "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    stz $212C           ; no layers: the backdrop fills the picture
    stz $212D
    lda #$03            ; mode 3: CGADD, CGADD, CGDATA, CGDATA
    sta $4300
    lda #$21
    sta $4301
    ldx #table
    stx $4302
    stz $4304
    lda #$01
    sta $420C
    lda #$0F
    sta $2100
idle:
    wai
    bra idle

nmi:
irq:
    rti

table:
    .byte 10, 0, 0, $1F, $00    ; red
    .byte 10, 0, 0, $E0, $03    ; green
    .byte 1, 0, 0, $00, $7C     ; blue, kept after the table ends
    .byte 0
