; STP stops the CPU until reset: with NMI and a V-IRQ enabled and interrupts allowed, the
; program executes STP and nothing after it may run, neither the instructions that follow
; (they would store $EE, turn the backdrop red and break) nor a handler (each counts its
; entries). The machine goes on around the stopped CPU: HDMA keeps showing the backdrop
; green at full brightness on lines 1-112 and at half brightness below.
;   $0030  $5A once STP is reached          $0031  $EE when an instruction after STP ran
;   $0032  NMI entries                      $0033  IRQ and BRK entries
;   $0034  starts from the reset vector (work RAM kept by a reset counts them on)
.define ROM_TITLE "VANTORIX STP         "
.include "header.inc"
.include "startup.inc"

reached = $0030
after   = $0031
nmis    = $0032
irqs    = $0033
boots   = $0034

.segment "CODE"
reset:
    native_start
    inc boots
    stz reached
    stz after
    stz nmis
    stz irqs
    lda #$80
    sta $2100               ; forced blank while setting up
    stz $2121
    lda #$E0                ; backdrop green
    sta $2122
    lda #$03
    sta $2122
    stz $4300               ; HDMA channel 0: one byte a line to INIDISP
    stz $4301
    ldx #brightness
    stx $4302
    stz $4304
    lda #$01
    sta $420C
    lda #$0F
    sta $2100
    lda #50
    sta $4209               ; V-IRQ on line 50
    stz $420A
    lda #$A0
    sta $4200               ; NMI and V-IRQ on
    cli
    lda #$5A
    sta reached
    stp
    lda #$EE                ; never runs
    sta after
    stz $2121
    lda #$1F
    sta $2122
    stz $2122
    .byte $00, $00, $00, $00

nmi:
    sep #$20
    inc nmis
    rti

irq:
    sep #$20
    inc irqs
    lda $4211
    rti

brightness:
    .byte 112, $0F, 112, $07, 0
