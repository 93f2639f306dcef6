; The MSU-1 test program. It reads the six identification bytes ($2002-$2007) into work
; RAM $0100, seeks the data file to $00000010 and reads 16 bytes from $2001 into $0110,
; selects track 1 ($2004/$2005), sets full volume ($2006) and starts it playing with
; repeat ($2007 = 3), keeps the status byte ($2000) at $0120, sets $0000 to $A5 and waits.
.define ROM_TITLE "VANTORIX MSU1        "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    ldx #0
ident:
    lda $2002,x
    sta $0100,x
    inx
    cpx #6
    bne ident
    lda #$10
    sta $2000
    stz $2001
    stz $2002
    stz $2003               ; the seek happens at the high byte
    ldx #0
data:
    lda $2001
    sta $0110,x
    inx
    cpx #16
    bne data
    lda #$01
    sta $2004
    stz $2005               ; track 1
    lda #$FF
    sta $2006
    lda #$03
    sta $2007               ; play, repeat
    lda $2000
    sta $0120
    lda #$A5
    sta $0000
done:
    wai
    bra done
nmi:
irq:
    rti
