; DMA aimed at its own registers: each NMI makes a general DMA from the audio unit's port 0
; (which holds $AA once its boot program runs) aimed at the DMA's own byte count ($4305),
; which would reload the count with every byte, then one from port 1 ($BB) aimed at MDMAEN
; ($420B), which would start channel 0 again inside itself. The frames must end and both
; transfers finish.
;   $0100 = $A5 once the reset code ran      $0102 NMI count (16-bit)
;   $0104 = channel 0's count after the first transfer (16-bit, 0 when all 8 bytes moved)
;   $0106 = ports 0 and 1 as the NMI found them (16-bit, $BBAA)
;   $0108 = $5A when both transfers ended; the backdrop turns green then
.define ROM_TITLE "VANTORIX DMA SELF    "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$A5
    sta $0100
    lda #$0F
    sta $2100
    lda #$80
    sta $4200               ; NMI on
loop:
    wai
    bra loop

; One fixed B-to-A transfer of 8 bytes on channel 0 from B address A to $00:X.
transfer:
    sta $4301
    lda #$88                ; B to A, fixed A address
    sta $4300
    stx $4302
    stz $4304
    ldy #$0008
    sty $4305
    lda #$01
    sta $420B
    rts

nmi:
    rep #$30
    .a16
    pha
    phx
    phy
    lda $2140
    sta $0106
    sep #$20
    .a8
    lda $4210
    ldx #$4305
    lda #$40
    jsr transfer
    ldx $4305
    stx $0104
    ldx #$420B
    lda #$41
    jsr transfer
    lda #$5A
    sta $0108
    stz $2121
    lda #$E0
    sta $2122
    lda #$03
    sta $2122               ; backdrop BGR555 $03E0, green
    rep #$30
    .a16
    inc $0102
    ply
    plx
    pla
    rti
irq:
    rti
