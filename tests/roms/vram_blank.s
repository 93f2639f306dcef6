; VRAM data writes against the beam and force blank, as the console takes them: VRAM takes a
; byte only under force blank or in vertical blanking (lines 225-261); a byte written with
; the screen on during lines 0-224 is lost, and the address steps as for any write. The
; program writes by the CPU (bytes and 16-bit words) and by general DMA during the display
; and in vertical blanking, with and without force blank, and starts two DMAs that cross a
; boundary from an H-IRQ: one on line 224 running into vertical blanking, one on line 261
; running into the display. At the end it reads VRAM back through $2139/$213A, from the start
; of vertical blanking and under force blank (the reading runs on past it):
;   cases 0-3    $1000: two words by the CPU under force blank in the display: they land
;   cases 4-9    $1010: two words by the CPU, screen on, in the display: lost; a third one
;                under force blank lands at $1012, where the address went on to
;   cases 10-13  $1020: two words by the CPU, screen on, in vertical blanking: they land
;   cases 14-21  $1030: 8 bytes by DMA under force blank in the display: they land
;   cases 22-31  $1040: 8 bytes by DMA, screen on, in the display: lost; a word by the CPU
;                under force blank lands at $1044
;   cases 32-39  $1050: 8 bytes by DMA, screen on, in vertical blanking: they land
;   cases 40-43  $1060: a 16-bit store, screen on, as the display's last write (lost) and
;                one as vertical blanking's first (it lands at $1061)
;   case 44      $1100: of 128 bytes sent by DMA from line 224, the bytes lost (those
;                written before the line's end) number within the bounds below
;   case 45      ... they are the first ones, and the rest hold the bytes sent
;   case 46      $1180: of 128 bytes sent by DMA from line 261, the bytes kept (those
;                written before the line's end) number within the bounds below
;   case 47      ... they are the first ones, and the rest are lost
; Bounds: the counter latch read just before the $420B write gives dot d (master cycles 4d
; to 4d + 3 of the line, d below 323). The write ends 6 to 30 master cycles later (three
; fetches and the write: 30 at the console's speed, less when the CPU runs faster); the
; unit takes 12 master cycles to start and 8 for the channel; each byte takes 8 and is
; written as they end, byte k at the start + 28 + 8k. So the bytes written before the line's
; end (master cycle 1364) number at least (1310 - 4d) / 8 and at most (1337 - 4d) / 8,
; rounded down. Dot d, the bytes lost and the bytes kept are left at $0200, $0204 and $0206
; ($0202 the second dot).
.define ROM_TITLE "VANTORIX VRAM BLANK  "
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"
.include "picture.inc"

dot      = $0200            ; dot latched before each crossing DMA (16-bit), from line 224
dot261   = $0202            ; the same from line 261
lost     = $0204            ; bytes lost of the crossing DMA from line 224 (16-bit)
kept     = $0206            ; bytes kept of the crossing DMA from line 261 (16-bit)
least    = $0208            ; bounds of a count (16-bit)
most     = $020A
times4   = $020C
buffer   = $0300            ; 128 bytes read back of a crossing DMA

; Reads `words` words of VRAM from word address `from` into seen + at on.
.macro read_back from, at, words
    ldx #from
    stx $2116
    lda $213A               ; the read latch takes the first word
    ldx #at
    ldy #words
    jsr read_into
.endmacro

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; force blank
    stz $4200
    sta $2115               ; the address steps after the high byte
    ldx #$1000              ; words $1000-$11FF cleared from a zero byte
    stx $2116
    vram_fill zero, $0400
    ldx #$1000              ; cases 0-3: the CPU under force blank, in the display
    stx $2116
    lda #$11
    sta $2118
    lda #$12
    sta $2119
    lda #$13
    sta $2118
    lda #$14
    sta $2119
    lda #$0F
    sta $2100               ; the screen on
    jsr to_display
    ldx #$1010              ; cases 4-9: the CPU, screen on, in the display
    stx $2116
    lda #$21
    sta $2118
    lda #$22
    sta $2119
    lda #$23
    sta $2118
    lda #$24
    sta $2119
    lda #$80
    sta $2100
    lda #$25
    sta $2118
    lda #$26
    sta $2119
    ldx #$1030              ; cases 14-21: DMA under force blank, in the display
    stx $2116
    ldx #bytes_4x
    jsr dma8
    lda #$0F
    sta $2100
    ldx #$1040              ; cases 22-31: DMA, screen on, in the display
    stx $2116
    ldx #bytes_5x
    jsr dma8
    lda #$80
    sta $2100
    lda #$59
    sta $2118
    lda #$5A
    sta $2119
    lda #$0F
    sta $2100
    ldx #$1060              ; cases 40-41: a 16-bit store, screen on, in the display
    stx $2116
    rep #$20
    .a16
    lda #$7271
    sta $2118
    sep #$20
    .a8
    jsr to_vblank
    rep #$20                ; cases 42-43: one in vertical blanking, the address not set again
    .a16
    lda #$7473
    sta $2118
    sep #$20
    .a8
    ldx #$1020              ; cases 10-13: the CPU, screen on, in vertical blanking
    stx $2116
    lda #$31
    sta $2118
    lda #$32
    sta $2119
    lda #$33
    sta $2118
    lda #$34
    sta $2119
    ldx #$1050              ; cases 32-39: DMA, screen on, in vertical blanking
    stx $2116
    ldx #bytes_6x
    jsr dma8
    ldx #$1100              ; case 44-45: a DMA from line 224 into vertical blanking
    stx $2116
    ldx #224
    jsr crossing
    ldx dot
    stx dot261              ; kept there for a moment
    ldx #$1180              ; case 46-47: a DMA from line 261 into the display
    stx $2116
    ldx #261
    jsr crossing
    ldx dot
    ldy dot261
    stx dot261
    sty dot
    jsr to_vblank
    lda #$80
    sta $2100
    read_back $1000, 0, 2
    read_back $1010, 4, 3
    read_back $1020, 10, 2
    read_back $1030, 14, 4
    read_back $1040, 22, 5
    read_back $1050, 32, 4
    read_back $1060, 40, 2
    ldx #$1100              ; the DMA from line 224: the bytes lost come first
    jsr read_buffer
    ldx #0
@first_sent:
    lda buffer,x
    bne @lost_counted
    inx
    cpx #128
    bne @first_sent
@lost_counted:
    stx lost
    lda #1
    sta seen + 45
@rest_sent:
    cpx #128
    beq @sent_checked
    txa
    inc a
    cmp buffer,x
    beq :+
    stz seen + 45
:   inx
    bra @rest_sent
@sent_checked:
    rep #$20
    .a16
    lda dot
    ldx lost
    jsr within
    sep #$20
    .a8
    sta seen + 44
    ldx #$1180              ; the DMA from line 261: the bytes kept come first
    jsr read_buffer
    ldx #0
@first_lost:
    txa
    inc a
    cmp buffer,x
    bne @kept_counted
    inx
    cpx #128
    bne @first_lost
@kept_counted:
    stx kept
    lda #1
    sta seen + 47
@rest_lost:
    cpx #128
    beq @lost_checked
    lda buffer,x
    beq :+
    stz seen + 47
:   inx
    bra @rest_lost
@lost_checked:
    rep #$20
    .a16
    lda dot261
    ldx kept
    jsr within
    sep #$20
    .a8
    sta seen + 46
    sep #$10                ; the verdict counts in 8-bit X
    .i8
    report_verdict
    .i16                    ; the subroutines run with 16-bit index registers

; The start of line 0: vertical blanking begins and ends.
to_display:
:   bit $4212
    bpl :-
:   bit $4212
    bmi :-
    rts

; The start of vertical blanking.
to_vblank:
:   bit $4212
    bpl :-
    rts

; 8 bytes from X (bank 0) to VMDATAL and VMDATAH by channel 0.
dma8:
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    stx $4302
    stz $4304
    ldx #8
    stx $4305
    lda #$01
    sta $420B
    rts

; The 128 bytes of `ramp` by channel 0 from the H-IRQ at dot 200 of line X; interrupts off
; again afterwards. The handler leaves the latched dot in `dot`.
crossing:
    stx $4209
    ldx #200
    stx $4207
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #ramp
    stx $4302
    stz $4304
    ldx #128
    stx $4305
    lda #$30                ; H-IRQ on line VTIME
    sta $4200
    lda #$01                ; what the handler writes to $420B
    cli
    wai
    sei
    rts

; The counter latch, then the DMA at once: A holds the channels.
irq:
    bit $2137
    sta $420B
    stz $4200
    lda $4211
    lda $213C
    sta dot
    lda $213C
    and #$01
    sta dot + 1
    rti

nmi:
    rti

; Y words from the VRAM data port into seen + X on.
read_into:
    lda $2139
    sta seen,x
    lda $213A
    sta seen + 1,x
    inx
    inx
    dey
    bne read_into
    rts

; The 64 words from VRAM word address X into `buffer`.
read_buffer:
    stx $2116
    lda $213A
    ldx #0
:   lda $2139
    sta buffer,x
    lda $213A
    sta buffer + 1,x
    inx
    inx
    cpx #128
    bne :-
    rts

; A = 1 when X lies in the bounds for the dot in A (16-bit), else 0 (16-bit registers in,
; 16-bit A out).
.a16
within:
    asl
    asl
    sta times4
    lda #1310
    sec
    sbc times4
    lsr
    lsr
    lsr
    sta least
    lda #1337
    sec
    sbc times4
    lsr
    lsr
    lsr
    sta most
    cpx least
    bcc @out
    cpx most
    beq @in
    bcs @out
@in:
    lda #1
    rts
@out:
    lda #0
    rts
.a8

zero:
    .byte 0
bytes_4x:
    .byte $41, $42, $43, $44, $45, $46, $47, $48
bytes_5x:
    .byte $51, $52, $53, $54, $55, $56, $57, $58
bytes_6x:
    .byte $61, $62, $63, $64, $65, $66, $67, $68
ramp:
.repeat 128, k
    .byte k + 1
.endrepeat

CASES = 48
expected:
    .byte $11, $12, $13, $14
    .byte 0, 0, 0, 0, $25, $26
    .byte $31, $32, $33, $34
    .byte $41, $42, $43, $44, $45, $46, $47, $48
    .byte 0, 0, 0, 0, 0, 0, 0, 0, $59, $5A
    .byte $61, $62, $63, $64, $65, $66, $67, $68
    .byte 0, 0, $73, $74
    .byte 1, 1, 1, 1
