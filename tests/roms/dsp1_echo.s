; The DSP-1 test program, on a LoROM DSP-1 board ($FFD6 = $03). It talks to the chip
; through the board's own window at bank $30 (data at $8000, status at $C000) without end:
; each round writes the byte n, waits for the answer and stores it at $7E:2000 + n. With
; the echo firmware of the tests each answer is n + 1. After the first 256 answers it sets
; $7E:0000 to $A5; the rounds go on, so the chip and the bus stay busy every frame.
.define ROM_TITLE "VANTORIX DSP1        "
ROM_CHIPSET = $03
.include "header.inc"
.include "startup.inc"

DSP_DATA = $308000
DSP_STATUS = $30C000

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank
    ldx #0
round:
    lda f:DSP_STATUS
    bpl round               ; wait for the chip's request
    txa
    sta f:DSP_DATA
answer:
    lda f:DSP_STATUS
    bpl answer
    lda f:DSP_DATA
    sta f:$7E2000,x
    inx
    cpx #256
    bne round
    lda #$A5
    sta $0000
    ldx #0
    bra round
nmi:
irq:
    rti
