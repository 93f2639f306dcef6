; Idle-loop test program: the loops the bridge's fast-forwards recognise, at their
; addresses in bank $C0. The main program waits in the d9 loop (LDA $D9 / BEQ) for a
; V-IRQ at line 216 whose handler sets $D9; each wake-up counts in $10 and clears $D9.
; At $C0:849E sits a VBLANK-status poll (LDA $4212 / BPL) followed by WAI.
;   $10 loop exits   $11 IRQ count   $D9 the flag the loop waits on
.define ROM_TITLE "VANTORIX IDLE        "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #216
    sta $4209
    stz $420A           ; V-IRQ at line 216
    lda #$20
    sta $4200           ; V-IRQ only
    cli
    jml $C084B2

irq:
    pha
    lda $4211
    inc $D9
    inc $11
    pla
nmi:
    rti

.segment "IDLE"
vblank_poll:            ; $849E
    lda $4212
    bpl vblank_poll
    wai                 ; $84A3
    bra vblank_poll
    .res $84B2 - $84A6, $EA
d9_loop:                ; $84B2
    lda $D9
    beq d9_loop
    inc $10             ; $84B6
    stz $D9
    jmp d9_loop
