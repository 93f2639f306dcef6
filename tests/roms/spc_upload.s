; Uploads a small SPC700 program through the audio unit's boot protocol and reads its answer
; back on the ports. The boot signature is read as one 16-bit access of $2140 ($BBAA). The
; SPC700 program computes $12 + $34 and answers $C3 on port 2, then $46 on port 3. The whole
; handshake, upload and answer must complete within HANDSHAKE_FRAMES frames (one second),
; counted by the NMI handler. The backdrop colour shows the outcome in any screenshot:
; green = answer received in time, red = wrong answer, blue = timed out. Work RAM $0012
; holds the frame the answer came in, $0014 the answer.
.define ROM_TITLE "VANTORIX SPC UPLOAD  "
.include "header.inc"

HANDSHAKE_FRAMES = 60
frames  = $0010
got_at  = $0012
answer  = $0014

.segment "CODE"
; Waits until port 0 reads the 8-bit value in A, giving up after the frame limit.
.macro WAIT_PORT0
:   ldy frames
    cpy #HANDSHAKE_FRAMES
    bcc :+
    jmp timeout
:   cmp $2140
    bne :--
.endmacro

reset:
    sei
    clc
    xce                 ; native mode
    rep #$10
    sep #$20
    .a8
    .i16
    ldx #$1FFF
    txs
    lda #$80
    sta $2100           ; forced blank while working
    ldx #0
    stx frames
    stx got_at
    stx answer
    lda #$80
    sta $4200           ; NMI on: the frame counter

ready:                  ; the boot program signals $AA, $BB on ports 0 and 1
    ldy frames
    cpy #HANDSHAKE_FRAMES
    bcc :+
    jmp timeout
:   ldx $2140
    cpx #$BBAA
    bne ready

    ldx #$0200          ; block at $0200
    stx $2142
    lda #$01            ; non-zero: a block of bytes follows
    sta $2141
    lda #$CC
    sta $2140
    WAIT_PORT0

    ldx #0
send:
    lda spc_code,x
    sta $2141
    txa
    sta $2140           ; the byte's index; the boot program echoes it
    WAIT_PORT0
    inx
    cpx #spc_code_end - spc_code
    bne send

    ldy #$0200          ; entry point
    sty $2142
    stz $2141           ; zero: jump
    txa
    inc a               ; last index + 2
    sta $2140
    WAIT_PORT0

wait_answer:
    ldy frames
    cpy #HANDSHAKE_FRAMES
    bcc :+
    jmp timeout
:   lda $2143
    cmp #$46
    bne wait_answer
    sta answer
    ldx frames
    stx got_at
    lda $2142
    cmp #$C3
    bne wrong
    ldx #$03E0          ; green
    bra show
wrong:
    ldx #$001F          ; red
    bra show
timeout:
    ldx #$7C00          ; blue
show:
    stz $2121
    rep #$20
    .a16
    txa
    sep #$20
    .a8
    sta $2122           ; colour low byte
    xba
    sta $2122           ; colour high byte
    lda #$0F
    sta $2100           ; display on, full brightness: the backdrop fills the picture
idle:
    wai
    bra idle

nmi:
    rep #$20
    .a16
    inc frames
    rti
    .a8
irq:
    rti

; The SPC700 program, loaded at $0200.
spc_code:
    .byte $E8, $C3      ; MOV A,#$C3
    .byte $C4, $F6      ; MOV $F6,A    port 2
    .byte $E8, $12      ; MOV A,#$12
    .byte $60           ; CLRC
    .byte $88, $34      ; ADC A,#$34
    .byte $C4, $F7      ; MOV $F7,A    port 3: the answer
    .byte $2F, $FE      ; BRA *
spc_code_end:
