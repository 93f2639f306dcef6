; The multiply and divide unit on the CPU's clock. A multiply ($4203 write) takes 8 CPU
; cycles and a division ($4206 write) 16, one step a cycle, and a read made earlier sees the
; running algorithm: the multiply adds WRMPYB << i to RDMPY for each low bit i of WRMPYA
; while it shifts RDDIV (loaded with WRMPYB:WRMPYA) right, so RDDIV ends as WRMPYB; the
; division finds the quotient from its top bit down, shifting RDDIV left. Writing WRDIVB
; again starts the division over from WRDIV. Each case reads a register a known number of
; cycles after the write that started the operation (LDA abs reads in its fourth cycle,
; NOP takes two) and keeps the byte in the self-checking report (selfcheck.inc).
.define ROM_TITLE "VANTORIX MULDIV      "
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"

CASES    = 28

; n NOPs: 2n cycles of waiting
.macro nops n
    .repeat n
    nop
    .endrep
.endmacro

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100

; ---- multiply ---------------------------------------------------------------------------
    lda #$FF
    sta $4202
    sta $4203
    lda $4216               ; 0: 4 cycles, 255 x 15 = $0EF1
    sta seen + 0
    lda $4217               ; 1: 12 cycles, done: $FE01
    sta seen + 1

    sta $4203               ; A = $FE: WRMPYA $FF x $FE
    nop
    lda $4216               ; 2: 6 cycles: 254 x 63 = $3E82
    sta seen + 2
    lda #$FF
    sta $4203
    nop
    lda $4215               ; 3: 6 cycles, RDDIV $FFFF >> 6 = $03FF
    sta seen + 3
    lda #$FF
    sta $4203
    lda $4217               ; 4: 4 cycles, $0EF1
    sta seen + 4

    lda #$12
    sta $4202
    lda #$34
    sta $4203
    nops 2
    lda $4214               ; 5: 8 cycles, done: RDDIV = WRMPYB
    sta seen + 5
    lda $4215               ; 6
    sta seen + 6
    lda $4216               ; 7: $12 x $34 = $03A8
    sta seen + 7
    lda $4217               ; 8
    sta seen + 8

; ---- divide -----------------------------------------------------------------------------
    ldx #$ABCD
    stx $4204
    lda #$12
    sta $4206
    nops 2
    lda $4217               ; 9: 8 cycles, 43981 - 9 x 18 x 256 = $09CD
    sta seen + 9
    lda $4214               ; 10: 16 cycles, done: 43981 / 18 = 2443 ($098B) rest 7
    sta seen + 10
    lda $4215               ; 11
    sta seen + 11
    lda $4216               ; 12
    sta seen + 12
    lda $4217               ; 13
    sta seen + 13

    lda #$12
    sta $4206
    lda $4214               ; 14: 4 cycles, RDDIV $098B << 4 = $98B0
    sta seen + 14
    nops 6

    ldx #$1234
    stx $4204
    stz $4206               ; divisor 0
    nops 6
    lda $4214               ; 15: 16 cycles: $FFFF and the dividend
    sta seen + 15
    lda $4215               ; 16
    sta seen + 16
    lda $4216               ; 17
    sta seen + 17
    lda $4217               ; 18
    sta seen + 18

    ldx #$ABCD
    stx $4204
    lda #$12
    sta $4206
    ldx #100
    stx $4204               ; a new dividend alone leaves the division running
    lda $4216               ; 19: 12 cycles: 43981 - 152 x 288 = $00CD
    sta seen + 19
    lda #7
    sta $4206               ; after its end: a new division, 100 / 7
    nops 6
    lda $4214               ; 20: 14
    sta seen + 20
    lda $4216               ; 21: 2
    sta seen + 21
    lda $4215               ; 22
    sta seen + 22
    lda $4217               ; 23
    sta seen + 23

    ldx #$ABCD
    stx $4204
    lda #$12
    sta $4206               ; 43981 / 18 runs ...
    lda #11
    sta $4206               ; ... 6 cycles when WRDIVB is written again: 43981 / 11 afresh
    nops 8
    lda $4214               ; 24: 20 cycles after the restart: 3998 ($0F9E) rest 3
    sta seen + 24
    lda $4215               ; 25
    sta seen + 25
    lda $4216               ; 26
    sta seen + 26
    lda $4217               ; 27
    sta seen + 27

; ---- verdict ----------------------------------------------------------------------------
    sep #$10
    .i8
    report_verdict

nmi:
irq:
    rti

expected:
    .byte $F1, $FE, $82, $03, $0E, $34, $00, $A8, $03
    .byte $09, $8B, $09, $07, $00, $B0
    .byte $FF, $FF, $34, $12
    .byte $CD, $0E, $02, $00, $00
    .byte $9E, $0F, $03, $00
