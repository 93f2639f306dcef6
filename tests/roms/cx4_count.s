; The CX4 test program, on a CX4 board ($FFD6 = $F3, $FFBF = $10, developer $33). Round
; after round it gives the chip a count in GPR 0, starts the CX4 program at ROM $00:F000,
; waits while the chip runs (status bit 6) and copies GPR 1, where the program leaves its
; result, to $7E:0010-$0012. It sets $7E:0000 to $A5 after the first round and counts the
; rounds at $7E:0004, so the chip is kept busy every frame.
.define ROM_TITLE "VANTORIX CX4         "
ROM_CHIPSET = $F3
.include "header.inc"
.include "startup.inc"

COUNT = $004000

.segment "EXTHDR"
    .byte "00", "VXC4"          ; $FFB0 maker code, game code
    .res 9, 0                   ; $FFB6 reserved and sizes
    .byte $10                   ; $FFBF sub-type: CX4

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank
    stz $7F49
    lda #$F0
    sta $7F4A
    stz $7F4B               ; program base $00:F000
    stz $7F4D
    stz $7F4E               ; program page 0
    ldx #0
    stx $0004
round:
    lda #<COUNT
    sta $7F80
    lda #>COUNT
    sta $7F81
    lda #^COUNT
    sta $7F82               ; GPR 0 = the count
    stz $7F4F               ; run from PC 0
busy:
    lda $7F5E
    and #$40
    bne busy                ; bit 6: the chip runs
    lda $7F83
    sta $0010
    lda $7F84
    sta $0011
    lda $7F85
    sta $0012               ; GPR 1: the result
    lda #$A5
    sta $0000
    ldx $0004
    inx
    stx $0004
    bra round
nmi:
irq:
    rti

; The CX4 program: A counts from 0 up to GPR 0, then goes to GPR 1, and the chip halts.
.segment "CX4CODE"
    .word $6400             ; 0: A = 0
    .word $8401             ; 1: A = A + 1
    .word $5060             ; 2: flags of A - GPR 0
    .word $0C05             ; 3: jump to 5 when equal
    .word $0801             ; 4: jump to 1
    .word $F001             ; 5: swap A and GPR 1
    .word $FC00             ; 6: halt
