; The SA-1 answering the SNES's interrupts, as SA-1 programs hand it work: the SNES raises
; the SA-1's IRQ (CCNT bit 7) and polls I-RAM $3080 for the answer; the SA-1's handler at
; CIV counts its entries, answers with the count, acknowledges the request through CIC,
; runs CLI and goes on counting in I-RAM without returning, so the next request enters
; the handler again. Three rounds, then the SNES keeps what it saw in work RAM:
;   $00 = $A5 when done        $01 = rounds answered (a round gives up after 4096 polls)
;   $02-$04 = the three answers    $05 = I-RAM $3090: $EE once the SA-1 entered through
;   the ROM's own IRQ vector (the SNES's), where it stops    $06-$07 = most polls a round took
;   $08-$09 = the SA-1's count (I-RAM $3022) at the end
.define ROM_TITLE "VANTORIX SA1 ANSWER  "
ROM_MAP = $23
ROM_CHIPSET = $34
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100
    ldx #0
clear:
    stz $00,x
    inx
    cpx #10
    bne clear
    lda #$FF
    sta $2229               ; SIWP: every I-RAM page writable
    lda #<sa1_reset
    sta $2203
    lda #>sa1_reset
    sta $2204               ; CRV
    lda #<sa1_irq
    sta $2207
    lda #>sa1_irq
    sta $2208               ; CIV
    stz $2200               ; CCNT: release the SA-1
ready:
    lda $3081               ; the SA-1 is set up
    beq ready
    ldx #0                  ; round
round:
    stz $3080
    ldy #0                  ; polls
    lda #$80
    sta $2200               ; CCNT: IRQ to the SA-1
poll:
    iny
    lda $3080
    bne answered
    cpy #4096
    bne poll
    bra finish
answered:
    sta $02,x
    cpy $06
    bcc pause
    sty $06
pause:
    ldy #200                ; the SA-1 counts meanwhile
pause_loop:
    dey
    bne pause_loop
    inx
    cpx #3
    bne round
finish:
    txa
    sta $01
    lda $3090
    sta $05
    rep #$20
    .a16
    lda $3022
    sta $08
    sep #$20
    .a8
    lda #$A5
    sta $00
done:
    bra done

nmi:
    rti

; The ROM's native IRQ vector, which only a stray SA-1 interrupt reaches: the SNES keeps its
; interrupts off. Marks I-RAM $3090 and stops.
irq:
    sep #$20
    lda #$EE
    sta $3090
    stp

; The SA-1's program: I-RAM open, every flag clear, IRQs from the SNES on; says it is ready
; at I-RAM $0081 ($3081 on the SNES's side) and counts.
sa1_reset:
    sei
    clc
    xce
    sep #$30
    .a8
    .i8
    lda #$FF
    sta $222A               ; CIWP
    lda #$F0
    sta $220B               ; CIC: every flag clear
    lda #$80
    sta $220A               ; CIE: IRQs from the SNES
    cli
    lda #1
    sta $81
    bra count

sa1_irq:
    sep #$20
    .a8
    inc $20                 ; entries at CIV
    lda $20
    sta $80                 ; the answer, at $3080 on the SNES's side
    lda #$80
    sta $220B               ; CIC: the request is acknowledged
    cli
count:
    rep #$20
    .a16
count_loop:
    inc $22
    bra count_loop
