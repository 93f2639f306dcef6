; Two port writes a general DMA apart, timed by the SPC700, in the middle of a frame and
; across the frame's boundary (the start of line 225). An SPC700 program counts, 16 cycles a
; round, from one change of port 0 to the next and answers each interval on the ports: port 1
; and 2 the count (low, high), then port 3 the value that ended it. A round of the main CPU
; takes two frames and makes the same measurement three times: from line 100 of the first,
; from its line 224, where the DMA's 2000 bytes (16020 master cycles) run on past the start
; of line 225 so that the second write falls in the next frame, and from line 100 of the
; second frame, whose own end the CPU waits out in a short poll. The boundaries therefore
; alternate between one that an instruction overruns by most of the DMA and one it overruns
; by a few cycles. Between the two writes only STA $2140, STX $420B and the DMA run, so every
; measurement spans the same time and gives the same count (within one round).
; NMI and IRQs stay off, the screen in forced blank.
;   work RAM $0010  rounds done (16-bit)
;   work RAM $0016  1 from a measurement's first write to its answer
;   work RAM $0100 + 8 x (round AND 15)  the counts from line 100, across the boundary and
;   from line 100 of the next frame (16-bit each)
.define ROM_TITLE "VANTORIX PORT BOUNDS "
.include "header.inc"
.include "startup.inc"
.include "spc_check.inc"

SPC_BASE  = $0200
SPC_ENTRY = SPC_BASE
DMA_BYTES = 2000
rounds    = $0010
seq       = $0012           ; the value last written to port 0
line      = $0014
measuring = $0016
results   = $0100

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank
    stz $4200               ; NMI and IRQs off
    ldx #0
    stx rounds
    lda #$08                ; A to B, the A address fixed, one register
    sta $4300
    lda #$FF                ; $21FF: nothing answers there
    sta $4301
    ldx #dma_byte
    stx $4302
    stz $4304
    spc_boot_upload
    sta seq
ready:                      ; the program shows the port-0 value it started with on port 3
    cmp $2143
    bne ready

round:
    lda #100
    jsr wait_line
    jsr measure
    jsr slot
    txa
    sta results,y
    sep #$20
    .a8
    lda #224
    jsr wait_line
    jsr measure
    jsr slot
    txa
    sta results+2,y
    sep #$20
    .a8
    lda #100
    jsr wait_line
    jsr measure
    jsr slot
    txa
    sta results+4,y
    inc rounds
    sep #$20
    .a8
    lda #240                ; past the next boundary, which comes during the poll
    jsr wait_line
    bra round

; Y := this round's offset in the results; returns with a 16-bit accumulator.
slot:
    rep #$20
    .a16
    lda rounds
    and #$000F
    asl a
    asl a
    asl a
    tay
    rts
    .a8

; Waits until the beam is on the line in A.
wait_line:
    sta line
:   lda $213F               ; the counters' read order starts again
    lda $2137               ; latch the counters
    lda $213D               ; the line, low byte
    cmp line
    bne :-
    rts

; Start write, the DMA, stop write; returns the SPC700's count for the interval in X.
measure:
    ldx #DMA_BYTES
    stx $4305
    sep #$10
    .i8
    lda seq
    clc
    adc #2
    sta seq
    tay                     ; the stop value
    dec a                   ; the start value
    ldx #$01
    stx measuring
    sta $2140               ; start
    stx $420B               ; channel 0
    sty $2140               ; stop
:   cpy $2143               ; answered
    bne :-
    stz measuring
    rep #$10
    .i16
    lda $2142
    xba
    lda $2141
    rep #$20
    .a16
    tax
    sep #$20
    .a8
    rts

nmi:
irq:
    rti

.segment "RODATA"
dma_byte:
    .byte $00

; The SPC700 program at SPC_BASE. Page-0 bytes: $10-$11 the count, $12 port 0's last value.
spc_image:
    mov_a_dp $F4
    mov_dp_a $12
    mov_dp_a $F7            ; ready
restart:
    mov_a_imm 0
    .byte $FD               ; MOV Y,A
    .byte $DA, $10          ; MOVW $10,YA
count:                      ; 16 cycles a round, port 0 read in the MOV's third cycle
    .byte $3A, $10          ; INCW $10 (6)
    mov_a_dp $F4            ; (3)
    .byte $64, $12          ; CMP A,$12 (3)
    beq_to count            ; (4 taken)
    mov_dp_a $12
    .byte $BA, $10          ; MOVW YA,$10
    mov_dp_a $F5            ; count, low
    .byte $CB, $F6          ; MOV $F6,Y: count, high
    mov_a_dp $12
    mov_dp_a $F7            ; the value that ended the interval
    bra_to restart
spc_image_end:
