; A general DMA on channels 0 and 1 (MDMAEN = 3) while channel 1 runs HDMA to INIDISP with
; its byte count still the power-on $FFFF: channel 0 moves its 16 bytes to $7E:0200 through
; the work-RAM port, channel 1 takes no part, so none of its bytes reach INIDISP and its
; registers keep their values. The program checks itself:
;   $0300 = number of checks that failed     $0301 = $5A once the checks ran
;   $0302 = channel 1's $4312-$4316 after the transfer (5 bytes)
; The backdrop turns green when every check passed, red otherwise.
.define ROM_TITLE "VANTORIX HDMA GDMA   "
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank while setting up
    stz $212C               ; no layers: the backdrop fills the picture
    stz $212D
    stz $0300
    stz $4310               ; channel 1: HDMA, one register, direct table
    stz $4311               ; to INIDISP
    ldx #inidisp_table
    stx $4312
    stz $4314
    lda #$02
    sta $420C
    lda #$80
    sta $4200               ; NMI on
    wai                     ; one frame, so that the table has run
    stz $4300               ; channel 0: A to B, one register
    lda #$80
    sta $4301               ; to the work-RAM port
    ldx #pattern
    stx $4302
    stz $4304
    ldx #16
    stx $4305
    ldx #$0200
    stx $2181
    stz $2183
    lda #$03
    sta $420B
    ldx #0
keep:
    lda $4312,x
    sta $0302,x
    inx
    cpx #5
    bne keep
    ldx #0
bytes:
    lda $0200,x             ; channel 0's bytes arrived
    cmp pattern,x
    beq :+
    inc $0300
:   inx
    cpx #16
    bne bytes
    ldx #0
regs:
    lda $0302,x             ; channel 1 as it was set
    cmp expected,x
    beq :+
    inc $0300
:   inx
    cpx #5
    bne regs
    ldx $4305               ; channel 0's count ran out
    beq :+
    inc $0300
:   lda #$5A
    sta $0301
    stz $2121
    lda $0300
    bne red
    lda #$E0                ; green
    sta $2122
    lda #$03
    sta $2122
    bra shown
red:
    lda #$1F
    sta $2122
    stz $2122
shown:
idle:
    wai
    bra idle

nmi:
irq:
    rti

pattern:
    .byte $11, $22, $33, $44, $55, $66, $77, $88, $99, $AA, $BB, $CC, $DD, $EE, $F1, $F2
expected:
    .word inidisp_table
    .byte $00, $FF, $FF
inidisp_table:
    .byte 112, $0F, 112, $0F, 0
