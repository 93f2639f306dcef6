; The SuperFX test program, on a SuperFX board ($FFD6 = $13). The GSU, started at a program
; in this ROM, plots a 64 x 64 picture in 4 bits per pixel whose colour is (x xor y) and 15
; into its RAM (128-line layout), flushes its pixel caches with RPIX and stops. Meanwhile
; the SNES waits in work RAM, shut out of the ROM. It then copies the RAM to VRAM as BG1's
; characters, lays out a map of them (column by column, as the GSU stores them), loads a
; grey ramp as palette 0, shows the picture, sets $7E:0000 to $A5 and waits.
.define ROM_TITLE "VANTORIX SUPERFX     "
ROM_CHIPSET = $13
.include "header.inc"
.include "startup.inc"
.include "gsu.inc"
.include "picture.inc"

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
    lda #$19
    sta $303A               ; SCMR: GSU owns ROM and RAM, 4 bits, 128 lines
    lda #<gsu_program
    sta $301E
    lda #>gsu_program       ; R15 high byte: written from work RAM, it starts the GSU
    jsl $7E1000             ; start, and wait there until it stops
    lda $3031               ; acknowledge the stop interrupt
    lda #$80
    sta $2115
    stz $2116
    stz $2117
    lda #$01
    sta $4300               ; two registers, write once
    lda #$18
    sta $4301
    stz $4302
    stz $4303
    lda #$70
    sta $4304               ; from $70:0000
    ldx #4096
    stx $4305
    lda #$01
    sta $420B
    ldx #$1000
    stx $2116               ; the map at word $1000
    ldy #0                  ; map entry index: row << 5 | column
map:
    cpy #$0100              ; rows 0-7 only
    bcs blank
    tya
    and #$1F
    cmp #8
    bcs blank
    asl                     ; tile = column * 16 + row
    asl
    asl
    asl
    sta $00
    tya
    lsr
    lsr
    lsr
    lsr
    lsr
    ora $00
    bra put
blank:
    lda #127                ; an unused, empty character
put:
    sta $2118
    stz $2119
    iny
    cpy #1024
    bne map
    grey_ramp_palette
    lda #$01
    sta $2105               ; mode 1
    lda #$10
    sta $2107               ; BG1 map at $1000
    stz $210B               ; BG1 characters at 0
    lda #$FF
    sta $210E
    lda #$03
    sta $210E               ; BG1 scrolled up one line: screen line 0 shows row 0
    lda #$01
    sta $212C
    lda #$0F
    sta $2100
    lda #$A5
    sta $00
done:
    bra done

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
    gsu_ibt 2, 0            ; y
    gsu_ibt 4, 64           ; rows left
row:
    gsu_ibt 1, 0            ; x
    gsu_ibt 12, 64
    gsu_iwt 13, column
column:
    gsu_from 1
    gsu_to 3
    gsu_xor 2               ; r3 = x xor y
    gsu_from 3
    gsu_color
    gsu_loop
    gsu_plot                ; runs after the loop branch, x rises
    gsu_inc 2
    gsu_dec 4
    gsu_bne row
    gsu_nop
    gsu_rpix                ; writes out both pixel caches
    gsu_stop
    gsu_nop

nmi:
irq:
    rti
