; A voice that plays on GAIN without ADSR1 ever being written. An SPC700 program uploaded
; through the boot protocol sets up voice 0 on a looping BRR sample of constant level with
; GAIN = $7F (direct gain), keys it on and then copies the voice's ENVX to port 2 and OUTX
; to port 3 for ever; port 1 reads $A5 once the voice is keyed on. The NMI handler copies
; ports 1-3 to work RAM $0022, $0020 and $0021. With ADSR1 still $00 (bit 7 clear: GAIN)
; the envelope is the direct level 2032, so ENVX reads $7F and OUTX is not 0.
.define ROM_TITLE "VANTORIX VOICE GAIN  "
.include "header.inc"
.include "startup.inc"

SPC_SIZE = spc_end - spc_code

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100
    stz $212C
    stz $2121           ; backdrop black until the voice reports
    stz $2122
    stz $2122
    lda #$AA
@ready:                 ; the boot program signals $AA, $BB on ports 0 and 1
    cmp $2140
    bne @ready
    lda #$BB
@ready_bb:
    cmp $2141
    bne @ready_bb
    ldx #$0200          ; one block at $0200
    stx $2142
    lda #$01
    sta $2141
    lda #$CC
    sta $2140
@kick:
    cmp $2140
    bne @kick
    ldx #0
@next:
    lda spc_code,x
    sta $2141
    txa
    sta $2140           ; the byte's index; the boot program echoes it
@ack:
    cmp $2140
    bne @ack
    inx
    cpx #SPC_SIZE
    bne @next
    ldy #$0200          ; entry point
    sty $2142
    stz $2141           ; zero: jump
    txa
    inc a               ; last index + 2
    sta $2140
@started:
    cmp $2140
    bne @started
    lda #$0F
    sta $2100
    lda #$80
    sta $4200           ; NMI
idle:
    wai
    bra idle

; Entered from the WAI loop (8-bit A, 16-bit index), which keeps no registers.
nmi:
    lda $4210
    lda $2141
    sta $0022
    lda $2142
    sta $0020
    lda $2143
    sta $0021
    cmp #0
    beq irq
    lda $0020
    cmp #$7F
    bne irq
    stz $2121           ; green backdrop: the voice sounds at full direct gain
    lda #$E0
    sta $2122
    lda #$03
    sta $2122
irq:
    rti

; S-DSP register write: MOV $F2,#reg ; MOV $F3,#value.
.macro DSPW reg, value
    .byte $8F, reg, $F2, $8F, value, $F3
.endmacro

; The SPC700 program, loaded at $0200; the sample directory at $0300, the sample at $0304.
spc_code:
    DSPW $6C, $20       ; FLG: soft reset and mute off, echo writes off
    DSPW $0C, $7F       ; main volume
    DSPW $1C, $7F
    DSPW $5D, $03       ; directory at $0300
    DSPW $00, $7F       ; voice 0 volume
    DSPW $01, $7F
    DSPW $02, $00       ; pitch $1000: the source rate
    DSPW $03, $10
    DSPW $04, $00       ; source 0
    DSPW $07, $7F       ; GAIN: direct, level $7F; ADSR1 ($05) is never written
    DSPW $5C, $00       ; no key-off
    DSPW $4C, $01       ; key on voice 0
    .byte $8F, $A5, $F5 ; MOV $F5,#$A5   port 1: keyed on
report:
    .byte $8F, $08, $F2 ; MOV $F2,#$08   ENVX of voice 0
    .byte $E4, $F3      ; MOV A,$F3
    .byte $C4, $F6      ; MOV $F6,A      port 2
    .byte $8F, $09, $F2 ; MOV $F2,#$09   OUTX of voice 0
    .byte $E4, $F3      ; MOV A,$F3
    .byte $C4, $F7      ; MOV $F7,A      port 3
    .byte $2F, <(report - (* + 2)) ; BRA report
    .res $0300 - $0200 - (* - spc_code), 0
    .word $0304, $0304  ; source 0: start and loop address
    .byte $B3           ; BRR header: shift 11, filter 0, loop and end
    .byte $77, $77, $77, $77, $77, $77, $77, $77
spc_end:
