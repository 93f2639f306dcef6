; The transfers a general DMA refuses. The A-bus side does not reach $2100-$21FF, $4000-$41FF,
; $4200-$421F or $4300-$437F in banks $00-$3F and $80-$BF: a read there gives open bus (the
; last byte on the data bus: the $420B value when nothing moved before it, else the byte
; moved last) and a write there is lost. Work RAM to its own port $2180 moves nothing; the
; port to work RAM cannot read work RAM on both buses at once, so work RAM stores the open
; bus (here the $420B value) and the port's address stays where it was. Each refused read goes through the work-RAM port straight into
; its case's byte; the other cases read back what a lost write would have changed.
; It reports in work RAM as selfcheck.inc describes.
.define ROM_TITLE "VANTORIX DMA REFUSED "
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"

PRODUCT = $60               ; $2134 with M7A = $0020 and M7B = 3
PORTED  = $1F00             ; what the work-RAM port points at in the write cases

; Channel chan: control ctl, B address bus_b, A address bus_a (24 bits), count bytes.
.macro arm chan, ctl, bus_b, bus_a, count
    lda #ctl
    sta $4300 + chan * 16
    lda #bus_b
    sta $4301 + chan * 16
    ldx #.loword(bus_a)
    stx $4302 + chan * 16
    lda #^(bus_a)
    sta $4304 + chan * 16
    ldx #count
    stx $4305 + chan * 16
.endmacro

; The work-RAM port at $7E:at.
.macro port at
    ldx #at
    stx $2181
    stz $2183
.endmacro

.macro start mdmaen
    lda #mdmaen
    sta $420B
.endmacro

; Case k: a fixed one-byte read of addr on channel 2 alone ($420B = $04) into seen + k.
.macro refused_read k, addr
    port seen + k
    arm 2, $08, $80, addr, 1
    start $04
.endmacro

; Case k: channel 1 moves $A5 from ROM into seen + k, then channel 2 reads addr twice into
; the two bytes after it.
.macro read_after_a_byte k, addr
    port seen + k
    arm 1, $00, $80, a5_byte, 1
    arm 2, $08, $80, addr, 2
    start $06
.endmacro

; A fixed one-byte B-to-A transfer of $2134 to addr.
.macro refused_write addr
    arm 3, $88, $34, addr, 1
    start $08
.endmacro

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank throughout
    lda #$20
    sta $211B
    stz $211B               ; M7A = $0020
    lda #$03
    sta $211C               ; M7B = 3: $2134 reads PRODUCT

; ---- refused reads give the $420B value ---------------------------------------------------
    refused_read 0, $002100
    refused_read 1, $002137
    refused_read 2, $0021FF
    refused_read 3, $004000
    refused_read 4, $004016
    refused_read 5, $0041FF
    refused_read 6, $004200
    refused_read 7, $004210
    refused_read 8, $00421F
    refused_read 9, $004320 ; channel 2's own control ($08)
    refused_read 10, $00437F
    refused_read 11, $BF4212

; ---- ... or the byte moved last ------------------------------------------------------------
    read_after_a_byte 12, $004218
    read_after_a_byte 15, $802140

; ---- refused writes are lost ---------------------------------------------------------------
    lda #$10                ; 18: CGRAM colour $10 stays $1234
    sta $2121
    lda #$34
    sta $2122
    lda #$12
    sta $2122
    lda #$10
    sta $2121
    refused_write $002122
    lda #$10
    sta $2121
    lda $213B
    sta seen + 18
    lda $213B
    sta seen + 19

    lda #MARK               ; 20: nothing lands where the port points
    sta PORTED
    port PORTED
    refused_write $002180
    lda PORTED
    sta seen + 20

    lda #$03                ; 21: WRMPYA stays 3: 3 x 2
    sta $4202
    refused_write $004202
    lda #$02
    sta $4203
    nop
    nop
    nop
    nop
    lda $4216
    sta seen + 21

    lda #$77                ; 22: channel 1's count stays $77
    sta $4315
    refused_write $004315
    lda $4315
    sta seen + 22

    refused_write $7E1F10   ; 23: work RAM takes the byte
    lda $1F10
    sta seen + 23

; ---- work RAM and its port: nothing moves to the port, the open bus to work RAM ------------
    ldx #$2211
    stx $1E00
    ldx #$4433
    stx $1E02
    lda #MARK
    ldx #0
:   sta PORTED + $20,x
    inx
    cpx #$20
    bne :-
    port PORTED + $20       ; 24, 25: four bytes from bank $7E
    arm 4, $00, $80, $7E1E00, 4
    start $10
    lda PORTED + $20
    sta seen + 24
    lda PORTED + $23
    sta seen + 25
    port PORTED + $28       ; 26, 27: four from the low mirror of bank $80
    arm 4, $00, $80, $801E00, 4
    start $10
    lda PORTED + $28
    sta seen + 26
    lda PORTED + $2B
    sta seen + 27
    port $1E00              ; 28: the port into bank $7E stores the $420B value
    arm 4, $80, $80, $7E1F30, 1
    start $10
    lda PORTED + $30
    sta seen + 28
    port $1E00              ; 29: the port into the low mirror stores it too
    arm 4, $80, $80, $001F31, 1
    start $10
    lda PORTED + $31
    sta seen + 29
    lda #$C3                ; 31: the port still points at $1E00
    sta $2180
    lda $1E00
    sta seen + 31
    port PORTED + $38       ; 30: from ROM the port takes the byte
    arm 4, $00, $80, a5_byte, 1
    start $10
    lda PORTED + $38
    sta seen + 30

    sep #$10                ; the verdict counts in 8-bit X
    .i8
    report_verdict

nmi:
irq:
    rti

a5_byte:
    .byte $A5

CASES = 32
expected:
    .byte $04, $04, $04, $04, $04, $04, $04, $04, $04, $04, $04, $04
    .byte $A5, $A5, $A5, $A5, $A5, $A5
    .byte $34, $12, MARK, $06, $77, PRODUCT
    .byte MARK, MARK, MARK, MARK, $10, $10, $A5, $C3
