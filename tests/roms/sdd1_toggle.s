; An S-DD1 program that restarts one long CPU-read stream again and again: channel 1's
; registers name the stream at $C0:8000 with a count of 0 (65536 bytes); each round
; enables the channel for CPU reads ($4800/$4801), reads one byte of the stream, switches
; the channel off again, which drops the stream, and counts the rounds at $7E:0002 and the
; rounds whose byte was not the stream's first at $7E:0004. After the first round it keeps
; that first byte at $7E:0001 and sets $7E:0000 to $A5.
.define ROM_TITLE "VANTORIX SDD1 TOGGLE "
ROM_CHIPSET = $43
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    ldx #.loword(stream)
    stx $4312
    lda #$C0
    sta $4314               ; source $C0:8000, the S-DD1's upper bank
    ldx #0
    stx $4315               ; count 0: 65536 bytes
    stx $0002
    stx $0004
    lda #$02
    sta $4800
    sta $4801
    lda f:$C00000 + stream
    sta $0001
    stz $4801               ; the first stream is dropped too
    lda #$A5
    sta $0000
round:
    lda #$02
    sta $4801               ; the stream starts at its first byte
    lda f:$C00000 + stream
    cmp $0001
    beq same
    ldx $0004
    inx
    stx $0004
same:
    stz $4801               ; and is dropped
    ldx $0002
    inx
    stx $0002
    bra round
nmi:
irq:
    rti

.segment "STREAM"
stream:
.repeat 256, i
    .byte (i * 151 + 17) & $FF
.endrep
