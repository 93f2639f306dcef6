; VRAM DMA in the horizontal blank of every line from a program that stays in emulation mode:
; an H-IRQ at dot 274 of every line forces blank, moves 24 bytes to VRAM and turns the
; picture on again. In emulation mode the console takes NMI and IRQ through the 6502 vectors
; ($FFFA, $FFFE) and pushes P with the break bit clear, which is how the shared IRQ/BRK
; handler tells them apart; the native vectors lead to a handler that counts the stray
; entry. After five frames the NMI handler stops the interrupts and checks:
;   case 0  IRQ entries that looked like a BRK (pushed P with bit 4 set): 0
;   case 1  entries through the native vectors: 0
;   case 2  H-IRQs in the fifth frame, 200 or more: 1
;   cases 3-26  the first 24 bytes of VRAM, the first line's transfer
; It reports in work RAM as selfcheck.inc describes.
.define ROM_TITLE "VANTORIX EMU HBLANK  "
.include "selfcheck.inc"

brk_like = $0200            ; IRQ entries with the break bit set
stray    = $0201            ; entries through the native vectors
frames   = $0202            ; NMI count
lines    = $0203            ; H-IRQs in this frame (16-bit)
last     = $0205            ; H-IRQs in the frame before (16-bit)

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs
    lda #$80
    sta $2100               ; forced blank while setting up
    sta $2115               ; VRAM increment after the high byte
    stz $2116
    stz $2117
    stz brk_like
    stz stray
    stz frames
    stz lines
    stz lines + 1
    lda #$01                ; DMA channel 0: VMDATAL, VMDATAH from ROM
    sta $4300
    lda #$18
    sta $4301
    stz $4304
    lda #<274               ; H-IRQ at dot 274 of every line
    sta $4207
    lda #>274
    sta $4208
    lda #$0F
    sta $2100
    lda #$90
    sta $4200               ; NMI and H-IRQ
    cli
idle:
    wai
    bra idle

; IRQ and BRK share $FFFE in emulation mode: the pushed P tells them apart.
irq:
    pha
    txa
    pha
    tsx
    lda $0103,x             ; the pushed P, under X and A
    and #$10
    beq line_dma
    inc brk_like
    bra irq_out
line_dma:
    lda $4211
    lda #$80
    sta $2100
    lda #<dma_bytes
    sta $4302
    lda #>dma_bytes
    sta $4303
    lda #24
    sta $4305
    stz $4306
    lda #$01
    sta $420B
    lda #$0F
    sta $2100
    inc lines
    bne irq_out
    inc lines + 1
irq_out:
    pla
    tax
    pla
    rti

nmi:
    pha
    lda $4210
    lda lines
    sta last
    lda lines + 1
    sta last + 1
    stz lines
    stz lines + 1
    inc frames
    lda frames
    cmp #6
    bcs verdict
    pla
    rti

native:
    inc stray
    rti

verdict:
    stz $4200
    lda #$80
    sta $2100
    lda brk_like
    sta seen + 0
    lda stray
    sta seen + 1
    lda last + 1            ; 200 or more H-IRQs
    bne many
    lda last
    cmp #200
    lda #0
    rol a
    bra lines_seen
many:
    lda #1
lines_seen:
    sta seen + 2
    stz $2116
    stz $2117
    lda $213A               ; the read latch takes word 0
    ldx #0
vram:
    lda $2139
    sta seen + 3,x
    lda $213A
    sta seen + 4,x
    inx
    inx
    cpx #24
    bne vram
    report_verdict

dma_bytes:
    .byte $11, $22, $33, $44, $55, $66, $77, $88, $99, $AA, $BB, $CC
    .byte $DD, $EE, $F1, $F2, $F3, $F4, $F5, $F6, $F7, $F8, $F9, $FA

CASES = 27
expected:
    .byte 0, 0, 1
    .byte $11, $22, $33, $44, $55, $66, $77, $88, $99, $AA, $BB, $CC
    .byte $DD, $EE, $F1, $F2, $F3, $F4, $F5, $F6, $F7, $F8, $F9, $FA

; The header and vectors: the 6502 ones lead to the handlers, the native ones to the count
; of stray entries.
.segment "HEADER"
    .byte ROM_TITLE
    .byte $20, $00, $05, $00, $01, $33, $00
    .word $FFFF, $0000

.segment "VECTORS"
    .word 0, 0
    .word native            ; $FFE4 native COP
    .word native            ; $FFE6 native BRK
    .word 0
    .word native            ; $FFEA native NMI
    .word 0
    .word native            ; $FFEE native IRQ
    .word 0, 0
    .word irq               ; $FFF4 emulation COP
    .word 0
    .word 0
    .word nmi               ; $FFFA emulation NMI
    .word reset             ; $FFFC emulation RESET
    .word irq               ; $FFFE emulation IRQ/BRK
