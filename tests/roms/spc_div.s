; The SPC700's DIV YA,X as the chip divides: the plain quotient and remainder while
; Y < 2X, and from Y = 2X on (X = 0 included) the divider's own result. The program uploads
; an SPC700 program through the boot protocol; that program divides a table of cases, keeps
; A, Y and the N V H Z flags of each, compares them with what the chip gives and answers on
; the ports: port 1 the number of cases, port 2 the number that differ, port 3 $5A.
;   audio RAM $0400 + n, $0420 + n, $0440 + n   A, Y and flags (N V H Z) of case n
;   audio RAM $0260 + n, $0280 + n, $02A0 + n   what the chip gives
;   work RAM $0010 cases that differ, $0011 cases, $0012 = $5A once the answer came
; The backdrop turns green when no case differs, red otherwise.
.define ROM_TITLE "VANTORIX SPC DIV     "
.include "header.inc"
.include "startup.inc"

SPC_BASE  = $0200           ; where the image is loaded
SPC_ENTRY = SPC_BASE + $C0  ; the program follows the six tables of 32 bytes
OUT_A     = $0400
OUT_Y     = $0420
OUT_P     = $0440
; The audio RAM address of a byte of the image.
.define SPC(label) (SPC_BASE + (label) - spc_image)

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank while working
boot:                       ; the boot program signals $AA, $BB on ports 0 and 1
    ldx $2140
    cpx #$BBAA
    bne boot
    ldx #SPC_BASE
    stx $2142
    lda #$01                ; a block follows
    sta $2141
    lda #$CC
    sta $2140
:   cmp $2140
    bne :-
    ldx #$0000
upload:
    lda spc_image,x
    sta $2141
    txa                     ; the byte's index; the boot program echoes it
    sta $2140
:   cmp $2140
    bne :-
    inx
    cpx #spc_image_end - spc_image
    bne upload
    ldy #SPC_ENTRY
    sty $2142
    stz $2141               ; no block: jump
    txa
    inc a
    sta $2140
answer:
    lda $2143
    cmp #$5A
    bne answer
    lda $2142
    sta $0010
    lda $2141
    sta $0011
    lda #$5A
    sta $0012
    stz $2121
    lda $0010
    bne red
    lda #$E0                ; green $03E0
    sta $2122
    lda #$03
    sta $2122
    bra shown
red:
    lda #$1F                ; red $001F
    sta $2122
    stz $2122
shown:
    lda #$0F
    sta $2100
idle:
    bra idle

nmi:
irq:
    rti

.segment "RODATA"
; The SPC700 image: six tables of the cases, then the program at SPC_ENTRY.
spc_image:
in_a:   .byte $64, $00, $FF, $34, $FF, $FF, $00, $FF, $10, $00, $FF, $00, $CD, $FF, $34, $34, $00, $00
CASES = * - in_a
        .res spc_image + $20 - *
in_y:   .byte $00, $01, $01, $02, $FF, $7F, $FF, $0D, $0E, $02, $FF, $80, $AB, $FF, $12, $00, $00, $01
        .res spc_image + $40 - *
in_x:   .byte $07, $01, $01, $12, $FF, $40, $80, $07, $07, $01, $01, $40, $03, $00, $00, $00, $00, $00
        .res spc_image + $60 - *
exp_a:  .byte $0E, $00, $FF, $1F, $01, $FF, $FE, $FF, $FF, $FF, $01, $FF, $58, $00, $ED, $FF, $FF, $FE
        .res spc_image + $80 - *
exp_y:  .byte $02, $00, $00, $06, $00, $3F, $00, $06, $17, $01, $FE, $40, $C5, $FF, $34, $34, $00, $00
        .res spc_image + $A0 - *
exp_p:  .byte $00, $4A, $C8, $08, $48, $C8, $C8, $C8, $C8, $C8, $48, $C8, $48, $4A, $C8, $C8, $C8, $C8
        .res spc_image + $C0 - *
.assert CASES <= 32, error, "the tables hold 32 cases"

spc_program:
.assert SPC(spc_program) = SPC_ENTRY, error, "the program starts at SPC_ENTRY"
    .byte $8F, $00, $10     ; MOV $10,#0            case number
divide:
    .byte $F8, $10          ; MOV X,$10
    .byte $F5, <SPC(in_y), >SPC(in_y) ; MOV A,!in_y+X
    .byte $FD               ; MOV Y,A
    .byte $F5, <SPC(in_x), >SPC(in_x) ; MOV A,!in_x+X
    .byte $C4, $11          ; MOV $11,A
    .byte $F5, <SPC(in_a), >SPC(in_a) ; MOV A,!in_a+X
    .byte $F8, $11          ; MOV X,$11
    .byte $9E               ; DIV YA,X
    .byte $0D               ; PUSH PSW
    .byte $F8, $10          ; MOV X,$10
    .byte $D5, <OUT_A, >OUT_A ; MOV !OUT_A+X,A
    .byte $DD               ; MOV A,Y
    .byte $D5, <OUT_Y, >OUT_Y ; MOV !OUT_Y+X,A
    .byte $AE               ; POP A
    .byte $28, $CA          ; AND A,#$CA            N V H Z
    .byte $D5, <OUT_P, >OUT_P ; MOV !OUT_P+X,A
    .byte $AB, $10          ; INC $10
    .byte $78, CASES, $10   ; CMP $10,#CASES
    .byte $D0               ; BNE divide
    .byte <(divide - (* + 1))
    .byte $CD, $00          ; MOV X,#0
    .byte $8F, $00, $12     ; MOV $12,#0            cases that differ
compare:
    .byte $F5, <OUT_A, >OUT_A ; MOV A,!OUT_A+X
    .byte $75, <SPC(exp_a), >SPC(exp_a) ; CMP A,!exp_a+X
    .byte $F0, $02          ; BEQ +2
    .byte $AB, $12          ; INC $12
    .byte $F5, <OUT_Y, >OUT_Y ; MOV A,!OUT_Y+X
    .byte $75, <SPC(exp_y), >SPC(exp_y) ; CMP A,!exp_y+X
    .byte $F0, $02          ; BEQ +2
    .byte $AB, $12          ; INC $12
    .byte $F5, <OUT_P, >OUT_P ; MOV A,!OUT_P+X
    .byte $75, <SPC(exp_p), >SPC(exp_p) ; CMP A,!exp_p+X
    .byte $F0, $02          ; BEQ +2
    .byte $AB, $12          ; INC $12
    .byte $3D               ; INC X
    .byte $C8, CASES        ; CMP X,#CASES
    .byte $D0               ; BNE compare
    .byte <(compare - (* + 1))
    .byte $E8, CASES        ; MOV A,#CASES
    .byte $C4, $F5          ; MOV $F5,A             port 1
    .byte $E4, $12          ; MOV A,$12
    .byte $C4, $F6          ; MOV $F6,A             port 2
    .byte $E8, $5A          ; MOV A,#$5A
    .byte $C4, $F7          ; MOV $F7,A             port 3: done
    .byte $2F, $FE          ; BRA *
spc_image_end:
