; A SuperFX drawing program as the public ones run: every frame the GSU draws into its
; 256 x 192 screen in 4 bits per pixel (192-line layout in its RAM) and the SNES moves the
; whole 24576 bytes to VRAM by general DMA. Each frame the GSU paints one row of characters
; (8 lines, the row after last frame's) across all 32 columns with the word the SNES hands
; it in R0 (the frame number, so each picture differs), plots a diagonal in colour 15 from
; (0, 0) to (191, 191) and stops. The SNES shows the picture as BG1 in mode 1 (characters
; at VRAM word $4000, the map at 0 laid out column by column as the GSU stores them) with
; the display blanked while the transfer runs.
;   $0100 = frame number handed to the GSU (16-bit)    $0102 = pictures moved (16-bit)
;   $0104 = the character row painted next (0-23, 16-bit)
.define ROM_TITLE "VANTORIX SUPERFX DRAW"
ROM_CHIPSET = $13
.include "header.inc"
.include "startup.inc"
.include "gsu.inc"
.include "picture.inc"

SCREEN_BYTES = 256 * 192 / 2

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank
    ldx #0
copy_wait:
    lda wait_code,x
    sta f:$7E1000,x
    inx
    cpx #wait_end - wait_code
    bne copy_wait
    stz $3034               ; PBR: programs in bank 0
    stz $3038               ; SCBR: the screen at RAM 0
    lda #$01
    sta $3039               ; 21 MHz
    lda #$39
    sta $303A               ; SCMR: GSU owns ROM and RAM, 4 bits, 192 lines
    lda #$80
    sta $2115               ; +1 after the high byte
    stz $2116
    stz $2117
    ldy #0                  ; map entry index: row << 5 | column
map:
    cpy #24 * 32
    bcs blank
    tya
    and #$1F                ; column
    rep #$20
    .a16
    and #$00FF
    sta $00
    asl                     ; column * 24 = column * 16 + column * 8
    asl
    asl
    sta $02
    asl
    clc
    adc $02
    sta $02
    tya
    lsr
    lsr
    lsr
    lsr
    lsr                     ; row
    clc
    adc $02                 ; character = column * 24 + row
    bra put
blank:
    rep #$20
    lda #1023               ; a character never written: empty
put:
    sep #$20
    .a8
    sta $2118
    xba
    sta $2119
    iny
    cpy #1024
    bne map
    grey_ramp_palette
    lda #$01
    sta $2105               ; mode 1
    stz $2107               ; BG1 map at 0
    lda #$04
    sta $210B               ; BG1 characters at word $4000
    lda #$FF
    sta $210E
    sta $210E               ; BG1 scrolled up one line: screen line 0 shows row 0
    lda #$01
    sta $212C
    lda #$0F
    sta $2100
    rep #$20
    .a16
    stz $0100
    stz $0102
    stz $0104
    sep #$20
    .a8
    lda #$80
    sta $4200               ; NMI on
frame:
    wai
    rep #$20
    .a16
    lda $0100
    sta $3000               ; R0: the fill word
    lda $0104
    asl
    asl
    asl
    asl
    asl
    sta $3002               ; R1: the row's first character in column 0
    sep #$20
    .a8
    lda #<gsu_program
    sta $301E
    lda #>gsu_program       ; R15 high byte: written from work RAM, it starts the GSU
    jsl $7E1000             ; start, and wait there until it stops
    lda $3031               ; acknowledge the stop interrupt
    lda #$80
    sta $2100               ; blank while VRAM is written
    sta $2115               ; +1 after the high byte
    stz $2116
    lda #$40
    sta $2117               ; characters at word $4000
    lda #$01
    sta $4300               ; two registers, write once
    lda #$18
    sta $4301
    stz $4302
    stz $4303
    lda #$70
    sta $4304               ; from $70:0000
    ldx #SCREEN_BYTES
    stx $4305
    lda #$01
    sta $420B
    lda #$0F
    sta $2100
    rep #$20
    .a16
    inc $0100
    inc $0102
    lda $0104
    inc
    cmp #24
    bcc :+
    lda #0
:   sta $0104
    sep #$20
    .a8
    bra frame

; Copied to $7E:1000: writes R15's high byte from A, which starts the GSU, and polls its
; GO flag until it clears.
wait_code:
    .byte $8D, $1F, $30     ; sta $301F
    .byte $AD, $30, $30     ; lda $3030
    .byte $29, $20          ; and #$20
    .byte $D0, $F9          ; bne wait
    .byte $6B               ; rtl
wait_end:

gsu_program:
    gsu_cache
    gsu_ibt 4, 32           ; columns left
    gsu_iwt 5, 23 * 32      ; from a character's end to the same row's one in the next column
    gsu_iwt 13, fill
column:
    gsu_ibt 12, 16          ; words in a character
fill:
    gsu_stw 1               ; the word in R0
    gsu_inc 1
    gsu_loop
    gsu_inc 1               ; runs after the loop branch
    gsu_with 1
    gsu_add 5
    gsu_dec 4
    gsu_bne column
    gsu_nop
    gsu_ibt 0, 15
    gsu_color
    gsu_ibt 1, 0            ; x
    gsu_ibt 2, 0            ; y
    gsu_iwt 12, 192
    gsu_iwt 13, diagonal
diagonal:
    gsu_plot                ; x rises
    gsu_loop
    gsu_inc 2               ; runs after the loop branch
    gsu_rpix                ; writes out both pixel caches
    gsu_stop
    gsu_nop

nmi:
irq:
    rti
