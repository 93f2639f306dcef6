; When the S-DSP reads a voice's block header around a key-on. The chip closes a sample when
; voice 0 writes its ENVX (cycle 4 of its 32), latches KON six cycles before that (cycle
; 30) on every second sample, and on the key-on sample S0 starts the voice's delay: on S1 it
; reads the start address from the directory and skips the header, from S2 on it reads the
; header of the block it decodes on every sample, and a header that ends without loop
; (flags 1) silences the voice at once. Voice 0 plays a one-block looping sample (header $03)
; at pitch 0 with direct GAIN $7F, so it never leaves that block and its ENVX reads $7F
; unless a header read saw flags 1 after the key-on took hold.
; Each case lines up with voice 0's ENVX writes, finds the key-on samples by keying voice 1
; (its own block) and watching its ENVX fall to 0 on its S1, then writes KON for voice 0
; seven cycles before a key-on sample R (in time) or five (after the latch: the key-on
; waits for R + 2), and sets the header to $01 for the 32 cycles around sample R + j only.
; Voice 0's ENVX, twelve samples on:
;   case 0  j = -1, before the key-on: silenced, then keyed on           $7F
;   case 1  j = 0, the key-on sample: silenced, then keyed on            $7F
;   case 2  j = 1, S1: the header is not read                            $7F
;   case 3  j = 2, S2: the first header read                             $00
;   case 4  j = 3                                                        $00
;   case 5  j = 6, the first sample after the delay                      $00
;   case 6  j = 9, pitch 0 keeps reading the same header                 $00
;   case 7  KON five cycles before R: R + 2 is S0                        $7F
;   case 8  ... and R + 3 its S1                                         $7F
;   case 9  ... R + 4 its S2                                             $00
;   audio RAM $0300 + n   what case n saw, beside the table at SPC(expected)
.define ROM_TITLE "VANTORIX KON READS   "
.include "header.inc"
.include "startup.inc"
.include "spc_check.inc"

SPC_BASE  = $0400
SPC_ENTRY = SPC_BASE + $20
SEEN      = $0300
DIRECTORY = $0200

.segment "CODE"
spc_check_main

.segment "RODATA"
spc_image:
expected:
    .byte $7F, $7F, $7F, $00, $00, $00, $00
    .byte $7F, $7F, $00
CASES = * - expected
    .res spc_image + $20 - *

; The cycles since voice 1's S1 (see case), kept while the timed part is assembled.
clock .set 0
.macro until t
    .assert (t) - clock >= 0 && (t) - clock <> 1, error, "no pad fits"
    pad (t) - clock
    clock .set (t)
.endmacro
; The timed writes, each starting at the cycle given: KON = voice 0, the header = X or Y.
.macro kon_at t
    until t
    mov_dp_imm $F3, $01
    clock .set clock + 5
.endmacro
.macro header_x_at t
    until t
    mov_abs_x SPC(block)
    clock .set clock + 5
.endmacro
.macro header_y_at t
    until t
    mov_abs_y SPC(block)
    clock .set clock + 5
.endmacro

; Case k: the header at $01 around sample R + j, KON lead cycles before R.
.macro case k, j, lead
    .local coarse, fine, poll
    mov_dp_imm $F2, $08     ; voice 0's ENVX, which every sample writes ($7F or $00)
    mov_a_imm $88
coarse:                     ; out within a few cycles of a sample
    mov_dp_a $F3
    cmp_a_dp $F3
    beq_to coarse
fine:                       ; 33 cycles a pass: one later each sample, out at the first
    mov_dp_a $F3            ; pass whose read (5 after the write) follows a sample's
    nop_                    ; ENVX write by one cycle
    cmp_a_dp $F3
    pad 20
    beq_to fine
    ; a sample s closed 24 cycles ago
    mov_dp_imm $F2, $4C
    mov_dp_imm $F3, $02     ; voice 1 keyed on at s + 33, in time for a key-on sample
    mov_dp_imm $F2, $18     ; its ENVX, read 16 cycles into each sample
    pad 6
poll:
    mov_a_abs $00F3
    pad 24
    bne_to poll             ; out 43 cycles after voice 1's S1, whose next sample is S2
    clock .set 43
    mov_dp_imm $F2, $4C
    mov_x_imm $01
    mov_y_imm $03
    clock .set 52
    ; R = S1 + 160 is a key-on sample; the header turns $01 16 cycles before R + j and
    ; back to $03 16 cycles after it
    .if (j) < 1
        header_x_at 140 + 32 * (j)
        .if (j) < 0
            header_y_at 172 + 32 * (j)
            kon_at 156 - (lead)
        .else
            kon_at 156 - (lead)
            header_y_at 172 + 32 * (j)
        .endif
    .else
        kon_at 156 - (lead)
        header_x_at 140 + 32 * (j)
        header_y_at 172 + 32 * (j)
    .endif
    wait 16
    mov_dp_imm $F2, $08
    mov_a_dp $F3
    mov_abs_a SEEN + k
.endmacro

spc_program:
.assert SPC(spc_program) = SPC_ENTRY, error, "the program starts at SPC_ENTRY"
    mov_dp_imm $F1, $00     ; boot ROM off
    dsp $6C, $20            ; FLG: echo writes off, no mute, no soft reset
    dsp $5C, $00            ; no key-off
    dsp $4D, $00            ; no echo
    dsp $2D, $00            ; no pitch modulation
    dsp $3D, $00            ; no noise
    dsp $5D, >DIRECTORY
    .repeat 2, v
        dsp $10 * v + 0, $7F
        dsp $10 * v + 1, $7F
        dsp $10 * v + 2, $00 ; pitch 0
        dsp $10 * v + 3, $00
        dsp $10 * v + 4, v  ; source v
        dsp $10 * v + 5, $00 ; GAIN mode
        dsp $10 * v + 7, $7F ; direct $7F0
    .endrepeat
    poke DIRECTORY + 0, <SPC(block)
    poke DIRECTORY + 1, >SPC(block)
    poke DIRECTORY + 2, <SPC(block)
    poke DIRECTORY + 3, >SPC(block)
    poke DIRECTORY + 4, <SPC(other)
    poke DIRECTORY + 5, >SPC(other)
    poke DIRECTORY + 6, <SPC(other)
    poke DIRECTORY + 7, >SPC(other)
    dsp $4C, $03
    wait 16
    case 0, -1, 7
    case 1, 0, 7
    case 2, 1, 7
    case 3, 2, 7
    case 4, 3, 7
    case 5, 6, 7
    case 6, 9, 7
    case 7, 2, 5
    case 8, 3, 5
    case 9, 4, 5
    spc_verdict
block:                      ; loop and end, silence
    .byte $03, $00, $00, $00, $00, $00, $00, $00, $00
other:
    .byte $03, $00, $00, $00, $00, $00, $00, $00, $00
spc_image_end:
