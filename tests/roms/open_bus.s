; Open-bus bits of the interrupt status registers: bits 4-6 of $4210, 0-6 of $4211 and 1-5
; of $4212 are not driven and read as the last byte on the data bus, here the high byte of
; the absolute operand, $42. Results in work RAM:
;   $0020 P after BIT $4210 (V = bit 6 of the byte read: 1)   $0021 LDA $4210
;   $0022 LDA $4211 (TIMEUP clear: $42)                       $0023 LDA $4212
;   $0024 $A5 once done
.define ROM_TITLE "VANTORIX OPEN BUS    "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    stz $4200           ; no NMI, no IRQ: TIMEUP stays clear
    bit $4210
    php
    pla
    sta $0020
    lda $4210
    sta $0021
    lda $4211
    sta $0022
    lda $4212
    sta $0023
    lda #$A5
    sta $0024
idle:
    wai
    bra idle

nmi:
irq:
    rti
