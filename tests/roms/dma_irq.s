; Interrupts that come during a general DMA. The CPU samples its interrupt lines before the
; last cycle of each instruction, and the DMA runs inside the last cycle of the $420B write:
; an IRQ or NMI raised during the transfer is taken only after the instruction that follows
; it, an SEI there keeps the IRQ out (TIMEUP stays set) and the NMI comes after the SEI.
; Each transfer moves 200 bytes to OAM (more than a line, started some way after the H-IRQ
; point or the start of line 224); the next H-IRQ point or the start of vblank falls inside it. The handlers keep X (counted up after the transfer) and the
; pushed P of their first entry. It reports in work RAM as selfcheck.inc describes.
.define ROM_TITLE "VANTORIX DMA IRQ     "
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"
.include "interrupt_log.inc"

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

; ---- 0-1: an H-IRQ during the transfer waits for the INX after it ------------------------
    clear_hits
    lda #$10
    sta $4200               ; H-IRQ on every line
    wait_timeup
    arm_dma
    ldx #$0000
    cli
    lda #$01
    sta $420B
    inx                     ; runs before the IRQ
    inx
    inx
    sei
    stz $4200
    lda irq_x
    sta seen + 0
    lda irq_hits
    sta seen + 1

; ---- 2-3: an SEI after the transfer keeps the IRQ out ------------------------------------
    clear_hits
    lda #$10
    sta $4200
    wait_timeup
    arm_dma
    cli
    lda #$01
    sta $420B
    sei                     ; the IRQ raised in the transfer never comes
    lda irq_hits
    sta seen + 2
    lda $4211
    and #$80
    sta seen + 3            ; TIMEUP still set
    stz $4200

; ---- 4-5: vblank begins during the transfer: the NMI waits for the INX after it ----------
    clear_hits
    lda #$20
    sta $4200               ; V-IRQ at line 224
    wait_timeup
    arm_dma
    ldx #$0000
    lda #$A0
    sta $4200               ; NMI on, the flag not yet raised
    lda #$01
    sta $420B               ; over the start of line 225
    inx                     ; runs before the NMI
    inx
    inx
    stz $4200
    lda nmi_x
    sta seen + 4
    lda nmi_hits
    sta seen + 5

; ---- 6-7: the same with an SEI after the transfer: the NMI comes after it ------------------
    clear_hits
    lda #$20
    sta $4200
    wait_timeup             ; line 224 of the next frame
    arm_dma
    ldx #$0000
    lda #$A0
    sta $4200
    cli
    lda #$01
    sta $420B
    sei
    inx
    inx
    stz $4200
    lda nmi_p
    and #$04
    sta seen + 6            ; the SEI ran: I set in the pushed P
    lda nmi_x
    sta seen + 7

    sep #$10
    .i8
    report_verdict

.segment "RODATA"
expected:
    .byte $01, $01          ; 0-1 IRQ after the INX, once
    .byte $00, $80          ; 2-3 no IRQ after the SEI, TIMEUP set
    .byte $01, $01          ; 4-5 NMI after the INX, once
    .byte $04, $00          ; 6-7 NMI after the SEI, before the INX
expected_end:
CASES = expected_end - expected
