; A SuperFX program that keeps the GSU plotting without end: 128 x 128 pixels in 4 bits
; per pixel, frame after frame, each pass in other colours. The SNES starts it from work
; RAM and stays there polling the GSU's status, as SuperFX games wait for their GSU.
.define ROM_TITLE "VANTORIX SUPERFX BUSY"
ROM_CHIPSET = $13
.include "header.inc"
.include "startup.inc"
.include "gsu.inc"

.segment "CODE"
reset:
    native_start
    ldx #0
copy_wait:
    lda wait_code,x
    sta f:$7E1000,x
    inx
    cpx #wait_end - wait_code
    bne copy_wait
    stz $3034
    stz $3038
    lda #$01
    sta $3039               ; 21 MHz
    lda #$19
    sta $303A               ; GSU owns ROM and RAM, 4 bits, 128 lines
    lda #<gsu_program
    sta $301E
    lda #>gsu_program
    jml $7E1000

; Copied to $7E:1000: starts the GSU (R15 high byte from A) and polls its status.
wait_code:
    .byte $8D, $1F, $30     ; sta $301F
    .byte $AD, $30, $30     ; lda $3030
    .byte $80, $FB          ; bra to the lda
wait_end:

gsu_program:
    gsu_cache
pass:
    gsu_ibt 2, 0            ; y
    gsu_iwt 4, 128          ; rows left
row:
    gsu_ibt 1, 0            ; x
    gsu_iwt 12, 128
    gsu_iwt 13, column
column:
    gsu_from 1
    gsu_to 3
    gsu_xor 2
    gsu_with 3
    gsu_add 5               ; shifted by the pass number
    gsu_from 3
    gsu_color
    gsu_loop
    gsu_plot
    gsu_inc 2
    gsu_dec 4
    gsu_bne row
    gsu_nop
    gsu_inc 5
    gsu_bra pass
    gsu_nop

nmi:
irq:
    rti
