; Frame-driver test program: marks its start at the reset vector, colours the backdrop
; through CGRAM 0, counts NMIs, and waits in WAI for a V-IRQ at line 100 whose handler
; records the line it ran on.
;   $0100 = $A5 once the reset code ran      $0102 NMI count (16-bit)
;   $0104 WAI wake-ups (16-bit)              $0106 V counter latched in the IRQ handler
;   $0108 IRQ count (16-bit)
.define ROM_TITLE "VANTORIX FRAMES      "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$A5
    sta $0100
    stz $2121
    lda #$1F
    sta $2122
    lda #$7C
    sta $2122           ; backdrop BGR555 $7C1F
    stz $212C
    lda #$0F
    sta $2100
    lda #100
    sta $4209
    stz $420A           ; V-IRQ at line 100
    lda #$A0
    sta $4200           ; NMI and V-IRQ
    cli
loop:
    wai
    rep #$20
    .a16
    inc $0104
    sep #$20
    .a8
    bra loop

nmi:
    rep #$20
    .a16
    pha
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    inc $0102
    pla
    rti
irq:
    rep #$20
    .a16
    pha
    sep #$20
    .a8
    lda $4211
    lda $213F
    lda $2137
    lda $213D
    sta $0106
    rep #$20
    .a16
    inc $0108
    pla
    rti
