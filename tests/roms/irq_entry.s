; The cost of interrupt entry: an H-IRQ at HTIME 190 wakes the WAI loop on every line, and
; the handler's first instruction latches the counters through $2137. The entry's eight
; CPU cycles (pushes, vector fetch, internal cycles: about 60 master cycles, 15 dots) pass
; before that read, so the latched H is at least 205. Work RAM: $0020 the latched H
; (16-bit), $0022 the handler's runs (8-bit, wrapping).
.define ROM_TITLE "VANTORIX IRQ ENTRY   "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    ldx #190
    stx $4207           ; HTIME 190
    lda #$10
    sta $4200           ; H-IRQ on every line
    cli
idle:
    wai
    bra idle

; Entered from the WAI loop (8-bit A, 16-bit index), which keeps no registers.
irq:
    lda $2137           ; latch the counters
    lda $213C
    sta $0020
    lda $213C
    and #$01
    sta $0021
    lda $4211           ; acknowledge
    inc $0022
nmi:
    rti
