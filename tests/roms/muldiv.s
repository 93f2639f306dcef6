; The multiply and divide unit on the CPU's clock. A multiply ($4203 write) takes 8 CPU
; cycles and a division ($4206 write) 16, one step a cycle from the cycle after the write,
; and a read sees the steps of the cycles before its own: the multiply adds WRMPYB << i to
; RDMPY for each low bit i of WRMPYA while it shifts RDDIV (loaded with WRMPYB:WRMPYA)
; right, so RDDIV ends as WRMPYB; the division finds the quotient from its top bit down,
; shifting RDDIV left. A write acts after its own cycle's step. Writing WRMPYB while the
; multiply runs clears RDMPY and the multiply goes on; writing WRDIVB while the division
; runs loads RDMPY with WRDIV and the division goes on; neither value is used, and WRMPYA
; and WRDIV are kept for the next operation. A multiply and a division run at once on the
; same RDDIV and RDMPY, the multiply's step first in each cycle. Each case reads a register
; a known number of cycles after the write that started the operation (LDA abs reads in its
; fourth cycle and LDA long in its fifth, STA, STZ and STY abs write in their fourth, NOP
; takes two) and keeps the byte in the self-checking report (selfcheck.inc).
.define ROM_TITLE "VANTORIX MULDIV      "
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"

CASES    = 45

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
    lda $4216               ; 0: 3 steps, 255 x 7 = $06F9
    sta seen + 0
    lda $4217               ; 1: done: $FE01
    sta seen + 1

    sta $4203               ; A = $FE: WRMPYA $FF x $FE
    nop
    lda $4216               ; 2: 5 steps: 254 x 31 = $1EC2
    sta seen + 2
    lda #$FF
    sta $4203
    nop
    lda $4215               ; 3: 5 steps, RDDIV $FFFF >> 5 = $07FF
    sta seen + 3
    lda #$FF
    sta $4203
    lda $4217               ; 4: 3 steps, $06F9
    sta seen + 4

    lda #$12
    sta $4202
    lda #$34
    sta $4203
    nops 2
    lda f:$004214           ; 5: 8 steps, the first read that sees the end: RDDIV = WRMPYB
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
    lda $4217               ; 9: 7 steps, 43981 - 4 x 18 x 512 = $1BCD
    sta seen + 9
    lda f:$004214           ; 10: 16 steps, done: 43981 / 18 = 2443 ($098B) rest 7
    sta seen + 10
    lda $4215               ; 11
    sta seen + 11
    lda $4216               ; 12
    sta seen + 12
    lda $4217               ; 13
    sta seen + 13

    lda #$12
    sta $4206
    lda $4214               ; 14: 3 steps, RDDIV $098B << 3 = $4C58
    sta seen + 14
    nops 6

    ldx #$1234
    stx $4204
    stz $4206               ; divisor 0
    nops 6
    lda $4214               ; 15: 15 steps: $098B << 15 | $7FFF = $FFFF
    sta seen + 15
    lda $4215               ; 16: done: $FFFF and the dividend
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
    lda $4216               ; 19: 11 steps: 43981 - 76 x 576 = $00CD
    sta seen + 19
    lda #7
    sta $4206               ; after its end: a new division, 100 / 7
    nops 6
    lda f:$004214           ; 20: 16 steps: 14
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
    sta $4206               ; ... 6 steps when WRDIVB is written again: RDMPY $ABCD again,
    nops 8                  ; the divisor still 18, RDDIV $000E << 6 | 2 = $0382; the last
    lda $4214               ; 24: 10 steps all take 18 << 9 .. 18 off: RDDIV $0BFF,
    sta seen + 24           ; RDMPY 43981 - 18 x 1023 = 25567 ($63DF)
    lda $4215               ; 25
    sta seen + 25
    lda $4216               ; 26
    sta seen + 26
    lda $4217               ; 27
    sta seen + 27

; ---- writes while an operation runs -----------------------------------------------------
    lda #$FF
    sta $4202
    lda #$01
    sta $4203               ; $FF x $01
    stz $4203               ; 4 steps in, after the fourth: 1 + 2 + 4 + 8 cleared
    nops 4
    lda $4216               ; 28: 16 + 32 + 64 + 128 = $00F0
    sta seen + 28
    lda $4217               ; 29
    sta seen + 29
    lda $4214               ; 30: RDDIV $01, the multiply's own WRMPYB
    sta seen + 30

    lda #$FF
    sta $4202
    lda #$03
    sta $4203               ; $FF x $03
    sta $4202               ; WRMPYA 3 while it runs
    nops 4
    lda $4216               ; 31: $02FD
    sta seen + 31
    lda #$03
    sta $4203               ; the next multiply: 3 x 3
    nops 4
    lda $4216               ; 32: 9
    sta seen + 32

    ldx #$A359
    stx $4204
    lda #$81
    sta $4206               ; 41817 / 129
    nops 2
    lda #$00
    sta $4206               ; 10 steps in: RDMPY $A359 again, the divisor still 129
    nops 8
    lda $4214               ; 33: $017F
    sta seen + 33
    lda $4215               ; 34
    sta seen + 34
    lda $4216               ; 35: $839A
    sta seen + 35
    lda $4217               ; 36
    sta seen + 36

    ldy #$08AF
    ldx #$A359
    stx $4204
    lda #$81
    sta $4206               ; 41817 / 129
    sty $4204               ; WRDIV $08AF while it runs
    sta $4206               ; 9 steps in: RDMPY $08AF
    nops 8
    lda $4214               ; 37: $0111
    sta seen + 37
    lda $4216               ; 38: $001E
    sta seen + 38

; ---- a multiply and a division at once --------------------------------------------------
    stz $4202
    ldx #$1234
    stx $4204
    stz $4206               ; $1234 / 0: a quotient bit every step
    stz $4203               ; 4 steps in: RDMPY 0, RDDIV 0 (0 x 0 starts); both run 8
    nops 8                  ; cycles, RDDIV 0 >> 1 << 1 | 1 = 1 and 1 >> 1 << 1 | 1 = 1;
    lda $4214               ; 39: the division's last 4 alone: $001F
    sta seen + 39
    lda $4215               ; 40
    sta seen + 40
    lda $4216               ; 41: 0
    sta seen + 41

    ldx #$0100
    stx $4204
    lda #$FF
    sta $4202
    lda #$01
    sta $4203               ; $FF x $01: 4 steps add 15, RDDIV $01FF >> 4 = $001F
    stz $4206               ; RDMPY $0100, $0100 / 0 starts; each cycle of both, RDDIV's
    nops 8                  ; low bit is set: 16 + 32 + 64 + 128 added
    lda $4216               ; 42: $01F0
    sta seen + 42
    lda $4217               ; 43
    sta seen + 43
    lda $4215               ; 44: $001F << 12 | $0FFF = $FFFF
    sta seen + 44

; ---- verdict ----------------------------------------------------------------------------
    sep #$10
    .i8
    report_verdict

nmi:
irq:
    rti

expected:
    .byte $F9, $FE, $C2, $07, $06, $34, $00, $A8, $03
    .byte $1B, $8B, $09, $07, $00, $58
    .byte $FF, $FF, $34, $12
    .byte $CD, $0E, $02, $00, $00
    .byte $FF, $0B, $DF, $63
    .byte $F0, $00, $01, $FD, $09
    .byte $7F, $01, $9A, $83, $11, $1E
    .byte $1F, $00, $00, $F0, $01, $FF
