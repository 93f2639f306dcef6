; TXS and TCS as the console runs them. In emulation mode the stack pointer's high byte is
; always $01, so TXS and TCS set only its low byte; the usual start-up (LDX #$FF, TXS, then
; native mode) therefore pushes at $01FF. In native mode both copy the whole register (X's
; high byte is 0 while the index registers are 8-bit; TCS takes all of A whatever M says).
; It reports in work RAM as selfcheck.inc describes.
.define ROM_TITLE "VANTORIX STACK XFER  "
.include "header.inc"
.include "selfcheck.inc"

; A := value, all 16 bits, with an 8-bit accumulator.
.macro load_c value
    lda #>(value)
    xba
    lda #<(value)
.endmacro

.segment "CODE"
reset:
    sei
    lda #$80
    sta $2100               ; forced blank while working

; ---- emulation mode -------------------------------------------------------------------
    ldx #$FF                ; 0, 1: TXS with X = $FF
    txs
    save_s 0

    ldx #$00                ; 2, 3: TXS with X = $00
    txs
    save_s 2

    load_c $3762            ; 4, 5: TCS with A = $3762
    tcs
    save_s 4

    load_c $FF00            ; 6, 7: TCS with A = $FF00
    tcs
    save_s 6

    lda #MARK               ; 8-11: the start-up sequence, then one push
    sta a:$00FF
    sta a:$01FF
    ldx #$FF
    txs
    clc
    xce                     ; native mode, 8-bit registers
    lda #$AB
    pha
    lda a:$01FF
    sta seen + 8
    lda a:$00FF
    sta seen + 9
    save_s 10

; ---- native mode ----------------------------------------------------------------------
    rep #$10                ; 12, 13: TXS with a 16-bit X = $1FF0
    .i16
    ldx #$1FF0
    txs
    save_s 12

    sep #$10                ; 14, 15: TXS with an 8-bit X = $FF
    .i8
    ldx #$FF
    txs
    save_s 14

    load_c $3762            ; 16, 17: TCS with A = $3762 and an 8-bit accumulator
    tcs
    save_s 16

    rep #$10
    .i16
    ldx #$01FF
    txs
    sep #$10
    .i8

; ---- verdict --------------------------------------------------------------------------
    report_verdict

nmi:
irq:
    rti

.segment "RODATA"
expected:
    .byte $FF, $01                  ; 0, 1 TXS, X = $FF: S = $01FF
    .byte $00, $01                  ; 2, 3 TXS, X = $00: S = $0100
    .byte $62, $01                  ; 4, 5 TCS, A = $3762: S = $0162
    .byte $00, $01                  ; 6, 7 TCS, A = $FF00: S = $0100
    .byte $AB, MARK, $FE, $01       ; 8-11 start-up: $01FF pushed, $00FF left alone, S = $01FE
    .byte $F0, $1F                  ; 12, 13 native TXS, X = $1FF0
    .byte $FF, $00                  ; 14, 15 native TXS, 8-bit X = $FF
    .byte $62, $37                  ; 16, 17 native TCS, A = $3762
expected_end:
CASES = expected_end - expected
