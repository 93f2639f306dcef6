; The S-DSP envelope's phase and level rules, on voice 0 keyed on a looping block at pitch 0
; in GAIN mode at a direct level. The envelope works out a level on every sample and the
; phase moves on by it even when the rate never lets it through (GAIN rate 0): attack ends
; when the level leaves 0-$7FF. A probe tells the phase apart: ADSR1 $FF, ADSR2 $E0 take an
; attack to $7FF (ENVX $7F) at once, while a decay from below $7F0 never reads $7F.
;   case 0  level $7E0, GAIN $C0 (up 32, rate 0): the level $800 leaves the range: decay, 0
;   case 1  level $7C0, GAIN $C0: $7E0 stays in range: attack, 1
;   case 2  level $7C0, GAIN $DF (up 32, every sample) for one sample reaches $7E0, then
;           GAIN $E0 holds it: attack, 1
;   case 3  level $020, GAIN $80 (down 32, rate 0): $000 stays in range: attack, 1
;   case 4  level $010, GAIN $80: -$010 leaves the range: decay, 0
; In GAIN mode decay becomes sustain when the level's top three bits equal GAIN bits 5-7;
; ADSR2's sustain level counts only in ADSR mode. Into decay as in case 0, then level $5E0:
;   case 5  GAIN $C0 works out $600 (6 = $C0 >> 5): sustain; after ADSR1 $FF, ADSR2 $E0
;           (sustain rate 0) it stays: ENVX $5E
;   case 6  ADSR2 $C0 (sustain level 6), GAIN $E0 works out $600 and $5E8 (7 = $E0 >> 5):
;           decay goes on; after ADSR1 $FF it decays to 0 over 2000 samples: ENVX $00
; The bent line (GAIN $Ex/$Fx) rises by 8 when the level worked out on the sample before
; was $600 or more, or below 0, and by 32 otherwise, whatever the envelope holds. One sample
; of GAIN $FF, then GAIN $E0 (rate 0) holds the envelope:
;   case 7  level $600: $608, ENVX $60
;   case 8  level $5F0: $610, ENVX $61
;   case 9  level $600, one sample of GAIN $A0 (exponential down, rate 0) works out $5FA:
;           $620, ENVX $62
;   case 10 level $010, one sample of GAIN $80 works out -$010: $018, ENVX $01
; Key-on starts the sample on its first block, pitch 0 or not: the Gaussian of its first
; four samples 10240, 8192, 6144, 0 at phase 0 is 8192 (16384 at full scale), so
;   case 11 level $7E0 gives OUTX = 16384 x 2016 >> 11 >> 8 = $3F
;   audio RAM $0300 + n   what case n saw, beside the table at SPC(expected)
.define ROM_TITLE "VANTORIX ENVELOPE    "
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
    .byte 0, 1, 1, 1, 0
    .byte $5E, $00
    .byte $60, $61, $62, $01
    .byte $3F
CASES = * - expected
    .res spc_image + $20 - *

; GAIN of voice 0 ($F2 holds $07) = v, left for as long as what follows takes.
.macro gain v
    mov_dp_imm $F3, v
.endmacro
; GAIN = v for exactly one sample: the next write falls 32 cycles later.
.macro gain_one v
    mov_dp_imm $F3, v
    pad 27
.endmacro
; Voice 0 in GAIN mode at direct level v, keyed on and past the key-on delay; $F2 = GAIN.
.macro key_level v
    dsp $05, $00
    dsp $07, v
    dsp $4C, $01
    wait 12
    mov_dp_imm $F2, $07
.endmacro
; Keeps register reg of voice 0 as case k.
.macro keep k, reg
    mov_dp_imm $F2, reg
    mov_a_dp $F3
    mov_abs_a SEEN + k
.endmacro
; Case k = 1 when the voice is in attack: ADSR1 $FF and ADSR2 $E0 take it to ENVX $7F.
.macro probe k
    .local attack, store
    dsp $06, $E0
    dsp $05, $FF
    wait 8
    mov_dp_imm $F2, $08
    mov_a_dp $F3
    cmp_a_imm $7F
    beq_to attack
    mov_a_imm 0
    bra_to store
attack:
    mov_a_imm 1
store:
    mov_abs_a SEEN + k
.endmacro
; Voice 0 in decay at level $5E0, GAIN mode.
.macro decay_at_5e0
    key_level $7E
    gain $C0
    wait 4
    gain $5E
    wait 4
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
    dsp $00, $7F
    dsp $01, $7F
    dsp $02, $00            ; pitch 0
    dsp $03, $00
    dsp $04, $00            ; source 0
    poke DIRECTORY + 0, <SPC(sample)
    poke DIRECTORY + 1, >SPC(sample)
    poke DIRECTORY + 2, <SPC(sample)
    poke DIRECTORY + 3, >SPC(sample)

    key_level $7E
    gain $C0
    wait 4
    probe 0
    key_level $7C
    gain $C0
    wait 4
    probe 1
    key_level $7C
    gain_one $DF
    gain $E0
    wait 4
    probe 2
    key_level $02
    gain $80
    wait 4
    probe 3
    key_level $01
    gain $80
    wait 4
    probe 4

    decay_at_5e0
    gain $C0
    wait 4
    dsp $06, $E0
    dsp $05, $FF
    .repeat 8
        wait 250
    .endrepeat
    keep 5, $08
    decay_at_5e0
    dsp $06, $C0
    mov_dp_imm $F2, $07
    gain $E0
    wait 4
    dsp $05, $FF
    .repeat 8
        wait 250
    .endrepeat
    keep 6, $08

    key_level $60
    gain_one $FF
    gain $E0
    wait 4
    keep 7, $08
    key_level $5F
    gain_one $FF
    gain $E0
    wait 4
    keep 8, $08
    key_level $60
    gain_one $A0
    gain_one $FF
    gain $E0
    wait 4
    keep 9, $08
    key_level $01
    gain_one $80
    gain_one $FF
    gain $E0
    wait 4
    keep 10, $08

    key_level $7E
    keep 11, $09
    spc_verdict
sample:                     ; shift 12, filter 0, loop and end: 5, 4, 3, then 0
    .byte $C3, $54, $30, $00, $00, $00, $00, $00, $00
spc_image_end:
