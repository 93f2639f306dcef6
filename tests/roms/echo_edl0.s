; The S-DSP's echo buffer with EDL = 0: four bytes at ESA x $100, read and written on every
; sample. No voice feeds the echo; the feedback is $40 and only the last FIR tap ($7F, the
; sample just read) is set, so each sample writes back (S >> 1) x 127 >> 6, then x $40 >> 7,
; bit 0 clear, of what it read: $4000 becomes $1FC0, $2000 becomes $0FE0, and so on. The
; SPC700 writes samples into the buffer, waits for the first change and stops the echo
; writes (FLG bit 5) at once, so the buffer holds exactly one sample's work:
;   case 0-3    $4000/$2000 written at $4000: after one sample C0 1F E0 0F
;   case 4-7    echo writes on again: the next sample gives C0 0F E0 07
;   case 8-11   ESA = $41 with $1000/$0800 at $4100: the next sample works there, F0 07 F8 03
;   case 12-15  the buffer at $4000, left alone since: still C0 0F E0 07
; A pass through the buffer takes its length from EDL in its first sample, and with EDL = 0
; every sample is a pass's first, so EDL = 1 written after a sample at ESA = $42 already
; sets the next one: that sample works at $4200 again and starts a 2 KB pass, the one after
; it works at $4204 ($1000/$0800 there). The echo writes stop at the first change at either.
;   case 16-19  $4200 after the two samples there: C0 0F E0 07
;   case 20-23  $4204 after the third sample: F0 07 F8 03
;   audio RAM $0300 + n   what case n saw, beside the table at SPC(expected)
.define ROM_TITLE "VANTORIX ECHO EDL0   "
.include "header.inc"
.include "startup.inc"
.include "spc_check.inc"

SPC_BASE  = $0400
SPC_ENTRY = SPC_BASE + $20
SEEN      = $0300

.segment "CODE"
spc_check_main

.segment "RODATA"
spc_image:
expected:
    .byte $C0, $1F, $E0, $0F
    .byte $C0, $0F, $E0, $07
    .byte $F0, $07, $F8, $03
    .byte $C0, $0F, $E0, $07
    .byte $C0, $0F, $E0, $07
    .byte $F0, $07, $F8, $03
CASES = * - expected
    .res spc_image + $20 - *

; Waits until the byte at address is no longer value (10 cycles a look).
.macro wait_change address, value
    .local wait
wait:
    mov_a_abs address
    cmp_a_imm value
    beq_to wait
.endmacro
; Waits until the byte at address is no longer value, then stops the echo writes at once
; ($F2 already holds FLG), well inside the 32 cycles before the next sample.
.macro changed address, value
    mov_dp_imm $F2, $6C
    wait_change address, value
    mov_dp_imm $F3, $20
.endmacro
; The same for a change at either of two places (18 cycles a look).
.macro changed_either address1, value1, address2, value2
    .local wait, seen
    mov_dp_imm $F2, $6C
wait:
    mov_a_abs address1
    cmp_a_imm value1
    bne_to seen
    mov_a_abs address2
    cmp_a_imm value2
    beq_to wait
seen:
    mov_dp_imm $F3, $20
.endmacro
; 40 cycles, more than a sample: written before it, ESA places the buffer of every sample
; whose frame the echo writes store once they are turned on.
.macro settle
    .repeat 20
        nop_
    .endrepeat
.endmacro
; Keeps the four bytes at address as cases k to k + 3.
.macro keep k, address
    .repeat 4, i
        mov_a_abs address + i
        mov_abs_a SEEN + k + i
    .endrepeat
.endmacro

spc_program:
.assert SPC(spc_program) = SPC_ENTRY, error, "the program starts at SPC_ENTRY"
    mov_dp_imm $F1, $00     ; boot ROM off
    dsp $6C, $20            ; FLG: echo writes off, no mute, no soft reset
    dsp $5C, $FF            ; every voice keyed off
    dsp $4D, $00            ; EON: no voice feeds the echo
    dsp $6D, $40            ; ESA: $4000
    dsp $7D, $00            ; EDL 0
    dsp $0D, $40            ; EFB
    .repeat 7, i
        dsp $0F + $10 * i, $00
    .endrepeat
    dsp $7F, $7F            ; the last FIR tap
    poke $4000, $00
    poke $4001, $40
    poke $4002, $00
    poke $4003, $20
    dsp $6C, $00            ; echo writes on
    changed $4001, $40
    keep 0, $4000
    dsp $6C, $00
    changed $4001, $1F
    keep 4, $4000
    poke $4100, $00
    poke $4101, $10
    poke $4102, $00
    poke $4103, $08
    dsp $6D, $41
    settle
    dsp $6C, $00
    changed $4101, $10
    keep 8, $4100
    keep 12, $4000
    poke $4200, $00
    poke $4201, $40
    poke $4202, $00
    poke $4203, $20
    poke $4204, $00
    poke $4205, $10
    poke $4206, $00
    poke $4207, $08
    dsp $6D, $42            ; ESA: $4200, EDL still 0
    settle
    dsp $6C, $00
    mov_dp_imm $F2, $7D
    wait_change $4201, $40  ; the first sample there
    mov_dp_imm $F3, $01     ; EDL 1 before the next
    wait_change $4201, $1F
    changed_either $4201, $0F, $4205, $10
    keep 16, $4200
    keep 20, $4204
    spc_verdict
spc_image_end:
