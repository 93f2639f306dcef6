; Interrupts that come during a general DMA, counted in instructions run after the $420B
; write before the handler. The CPU samples its interrupt lines before the last cycle of
; each instruction and skips a sample that falls within the first CPU cycle after a DMA:
;   - a byte written to $420B runs the DMA in the write's own cycle, after that
;     instruction's sample, so the next instruction is sampled only when it is longer than
;     two cycles (LDA #imm16 is, INC A and LDA #imm8 are not) and two of those run;
;   - a word written there (the low byte to $420B, the high one to $420C) runs it before
;     the write's last cycle, whose sample is the one skipped: one instruction runs;
;   - CLI samples with I still set, so an IRQ it lets in waits for the instruction after
;     it; SEI keeps the IRQ out (TIMEUP stays set); the NMI ignores both.
; Each row arms a 200-byte transfer to OAM (more than a line) some way after the H-IRQ
; point, so that the next line's point falls inside it, or on line 224, so that the start
; of vblank does; the handlers keep the accumulator of their entry, which the row counts
; up with INC A or sets with LDA #. Row n reports that value in seen + n ($FF: no handler
; ran), as selfcheck.inc describes; the last case is TIMEUP after the SEI row.
.define ROM_TITLE "VANTORIX DMA IRQ     "
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"

hits    = $0200             ; handler entries in the row
entry_a = $0201             ; the accumulator's low byte at the last entry

; Waits with I set until TIMEUP rises, and leaves it clear.
.macro wait_timeup
    lda $4211
:   bit $4211
    bpl :-
    lda $4211
.endmacro

; Channel 0: 200 bytes from $00:8000 to OAMDATA.
.macro arm_dma
    stz $4300
    lda #$04
    sta $4301
    stz $4302
    lda #$80
    sta $4303
    stz $4304
    lda #200
    sta $4305
    stz $4306
.endmacro

; A row whose H-IRQ (every line at HTIME 100) falls in the transfer; I as given during it.
.macro irq_row interrupts
    stz hits
    lda #$10
    sta $4200
    wait_timeup
    arm_dma
    interrupts
.endmacro

; A row whose NMI falls in the transfer: on line 224 (the V-IRQ's TIMEUP), NMI on, I set.
.macro nmi_row
    stz hits
    lda #$20
    sta $4200
    wait_timeup
    arm_dma
    lda #$80
    sta $4200
.endmacro

; The $420B write, 8 bits or 16 (the high byte to $420C), with the accumulator's width for
; the row's instructions and the accumulator 0.
.macro start_dma index16, a16
.if index16
    rep #$10
    .i16
    ldy #$0001
.else
    sep #$10
    .i8
    ldy #$01
.endif
.if a16
    rep #$20
    .a16
.endif
    lda #0
    sty $420B
.endmacro

; The row's end: interrupts off, the accumulator at the entry (or $FF) into seen + n.
.macro end_row n
    sei
    sep #$30
    .a8
    .i8
    stz $4200
    lda #$FF
    ldx hits
    beq :+
    lda entry_a
:   sta seen + n
    rep #$10
    .i16
.endmacro

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank: OAM takes the transfers
    stz $4200
    lda #100
    sta $4207               ; HTIME 100
    stz $4208
    lda #224
    sta $4209               ; VTIME 224
    stz $420A

; ---- 0-9: a byte written to $420B -------------------------------------------------------
    irq_row cli
    start_dma 0, 0
    inc a                   ; both run before the IRQ
    inc a
    inc a
    inc a
    end_row 0

    irq_row cli
    start_dma 0, 0
    lda #1
    lda #2
    lda #3
    lda #4
    end_row 1

    irq_row cli
    start_dma 0, 1
    lda #$0001              ; three cycles: sampled, the IRQ after it
    inc a
    inc a
    inc a
    end_row 2

    irq_row cli
    start_dma 0, 1
    inc a
    lda #$0002
    lda #$0003
    lda #$0004
    end_row 3

    irq_row sei
    start_dma 0, 0
    cli                     ; sampled with I set
    inc a
    inc a
    inc a
    end_row 4

    irq_row cli
    start_dma 0, 0
    sei                     ; the IRQ never comes
    inc a
    lda $4211
    and #$80
    sta seen + 19           ; TIMEUP still set
    end_row 5

    irq_row cli
    start_dma 0, 0
    sei
    cli
    inc a
    lda #$FF
    end_row 6

    nmi_row
    start_dma 0, 0
    inc a
    inc a
    inc a
    inc a
    end_row 7

    nmi_row
    start_dma 0, 1
    lda #$0001
    lda #$0002
    lda #$0003
    lda #$0004
    end_row 8

    nmi_row
    start_dma 0, 0
    cli
    inc a
    inc a
    inc a
    end_row 9

; ---- 10-18: a word written to $420B --------------------------------------------------------
    irq_row cli
    start_dma 1, 0
    inc a
    inc a
    inc a
    inc a
    end_row 10

    irq_row cli
    start_dma 1, 0
    lda #1
    lda #2
    lda #3
    lda #4
    end_row 11

    irq_row cli
    start_dma 1, 1
    lda #$0001
    inc a
    inc a
    inc a
    end_row 12

    irq_row cli
    start_dma 1, 1
    inc a
    lda #$0002
    lda #$0003
    lda #$0004
    end_row 13

    irq_row sei
    start_dma 1, 0
    cli
    inc a
    inc a
    inc a
    end_row 14

    irq_row cli
    start_dma 1, 0
    sei
    inc a
    lda #$FF
    end_row 15

    nmi_row
    start_dma 1, 0
    inc a
    inc a
    inc a
    inc a
    end_row 16

    nmi_row
    start_dma 1, 1
    lda #$0001
    lda #$0002
    lda #$0003
    lda #$0004
    end_row 17

    nmi_row
    start_dma 1, 0
    cli                     ; the NMI comes after it
    inc a
    inc a
    inc a
    end_row 18

    sep #$10
    .i8
    report_verdict

; The handlers keep the accumulator's low byte and count their entries; the registers'
; widths come back with P.
nmi:
    sep #$20
    .a8
    sta entry_a
    inc hits
    lda $4210
    rti

irq:
    sep #$20
    .a8
    sta entry_a
    inc hits
    lda $4211
    rti

.segment "RODATA"
expected:
    .byte $02, $02, $01, $02, $01, $FF, $01   ; 0-6 IRQ: INC A, LDA #8, LDA #16+INC, INC+LDA #16, CLI, SEI, SEI+CLI
    .byte $02, $01, $01                       ; 7-9 NMI: INC A, LDA #16, CLI
    .byte $01, $01, $01, $01, $01, $FF        ; 10-15 word write, IRQ: the same six
    .byte $01, $01, $00                       ; 16-18 word write, NMI: INC A, LDA #16, CLI
    .byte $80                                 ; 19 TIMEUP after the SEI row
expected_end:
CASES = expected_end - expected
