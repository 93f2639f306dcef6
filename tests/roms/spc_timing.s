; The SPC700's accesses at their own cycle within the instruction, as timer 2 sees them,
; and the TEST register $F0. Timer 2 (target 1) steps its counter every 16 cycles. Each
; timing case first locks onto the timer: a loop of 15 cycles reads the counter until a
; read finds 0, which happens only when a step falls in the very cycle of that read. From
; there every cycle is known. The case clears the counter, runs its instruction so that
; the access falls one cycle after the next step ("after") or in the cycle of the step
; ("at"), and reads the counter once more: 0 when the instruction's access took the step
; (or, for a write to $F1 that restarts the timer, dropped it), 1 when the step came after.
; A read in the cycle of a step keeps the step for the next read.
;   loads:  MOV A,dp (read at 2), A,!abs (3), A,!abs+X (4), A,[dp+X] (5), A,[dp]+Y (5),
;           A,(X)+ (2)
;   stores and read-modify-write, the read before the write: MOV dp,A (2), !abs,A (3),
;           INC dp (2), MOV dp,#imm (3)
;   writes that restart the timer: MOV $F1,X (3), MOV !$00F1,X (4)
; The TEST cases: stopping the timers (bit 0) while the divider's output is high steps the
; counter once, while it is low not; stopped timers hold; with bit 3 clear they hold too;
; running again they count 3 in 48 cycles, and 6, 12 and 24 (8 after the 4-bit wrap) under
; the wait settings 1, 2 and 3 (bits 4-7); with bit 1 clear a write leaves RAM alone.
;   audio RAM $0300 + n   what case n saw, beside the table at SPC(expected)
.define ROM_TITLE "VANTORIX SPC TIMING  "
.include "header.inc"
.include "startup.inc"
.include "spc_check.inc"

SPC_BASE  = $0400
SPC_ENTRY = SPC_BASE + $40  ; the program follows the table of 64 bytes
SEEN      = $0300
POINTER   = $20             ; $00FF for the indirect forms

.segment "CODE"
spc_check_main

.segment "RODATA"
spc_image:
expected:
    .byte 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1   ; loads
    .byte 0, 1, 0, 1, 0, 1, 0, 1               ; stores and read-modify-write
    .byte 0, 1, 0, 1                           ; writes to $F1
    .byte 0, 1, 0, 0, 3, 6, 12, 8, $11, $77    ; TEST
CASES = * - expected
    .res spc_image + $40 - *
.assert CASES <= $40, error, "the table holds 64 cases"

; Locks onto timer 2 (X = xval), then: q (4 cycles, or 5), the clearing read, p cycles, the
; access r cycles into test (r + p + q = 19 for "after", 18 for "at"), the reading kept.
.macro timed k, xval, q, p, test
    .local delay, lock
    mov_x_imm xval
    mov_y_imm 4
delay:
    .byte $FE               ; DBNZ Y: 22 cycles, so the first window holds a step
    .byte <(delay - (* + 1))
lock:
    mov_a_dp $FF
    nop_
    nop_
    nop_
    nop_
    bne_to lock             ; 15 cycles a round; on the way out, 2
    q
    mov_a_dp $FF            ; clears the counter
    pad p
    test
    mov_a_dp $FF
    mov_abs_a SEEN + k
.endmacro

.macro q4
    nop_
    nop_
.endmacro
.macro off_f1               ; 5 cycles: timer 2 off, so the write under test restarts it
    mov_dp_imm $F1, $00
.endmacro

; A pair of cases: the access r cycles into test one cycle after the step, then at it.
.macro pair k, xval, r, test
    timed k, xval, q4, 15 - (r), {test}
    timed k + 1, xval, q4, 14 - (r), {test}
.endmacro
.macro pair_f1 k, r, test
    timed k, $04, off_f1, 14 - (r), {test}
    timed k + 1, $04, off_f1, 13 - (r), {test}
.endmacro

; The counter over exactly 48 cycles after TEST is written with value.
.macro window k, value
    mov_dp_imm $F0, value
    mov_a_dp $FF
    pad 45
    mov_a_dp $FF
    mov_abs_a SEEN + k
.endmacro

spc_program:
.assert SPC(spc_program) = SPC_ENTRY, error, "the program starts at SPC_ENTRY"
    mov_dp_imm POINTER, $FF
    mov_dp_imm POINTER + 1, $00
    mov_dp_imm $FC, $01     ; timer 2: target 1
    mov_dp_imm $F1, $04     ; timer 2 on, boot ROM off
    pair 0, 0, 2, {mov_a_dp $FF}
    pair 2, 0, 3, {mov_a_abs $00FF}
    pair 4, 0, 4, {.byte $F5, $FF, $00}   ; MOV A,!$00FF+X
    pair 6, 0, 5, {.byte $E7, POINTER}    ; MOV A,[POINTER+X]
    pair 8, 0, 5, {.byte $F7, POINTER}    ; MOV A,[POINTER]+Y
    pair 10, $FF, 2, {.byte $BF}          ; MOV A,(X)+
    pair 12, 0, 2, {mov_dp_a $FF}
    pair 14, 0, 3, {mov_abs_a $00FF}
    pair 16, 0, 2, {.byte $AB, $FF}       ; INC $FF
    pair 18, 0, 3, {mov_dp_imm $FF, $00}
    pair_f1 20, 3, {.byte $D8, $F1}       ; MOV $F1,X (X = 4)
    pair_f1 22, 4, {.byte $C9, $F1, $00}  ; MOV !$00F1,X
    ; stopped while the divider's output is low (6 cycles past a step), then high (12)
    timed 24, 0, q4, 0, {mov_dp_imm $F0, $0B}
    mov_dp_imm $F0, $0A
    timed 25, 0, q4, 6, {mov_dp_imm $F0, $0B}
    pad 64
    mov_a_dp $FF
    mov_abs_a SEEN + 26     ; stopped: nothing in 64 cycles
    mov_dp_imm $F0, $0A
    mov_dp_imm $F0, $02     ; bit 3 clear
    mov_a_dp $FF
    pad 64
    mov_a_dp $FF
    mov_abs_a SEEN + 27
    window 28, $0A
    window 29, $5A
    window 30, $AA
    window 31, $FA
    mov_dp_imm $F0, $0A
    mov_dp_imm $30, $11
    mov_dp_imm $F0, $08     ; RAM writes off
    mov_dp_imm $30, $77
    mov_dp_imm $F0, $0A
    mov_a_dp $30
    mov_abs_a SEEN + 32
    mov_dp_imm $30, $77
    mov_a_dp $30
    mov_abs_a SEEN + 33
    spc_verdict
spc_image_end:
