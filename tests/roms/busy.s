; The busy test program of the benchmark and the determinism test. It keeps every part
; of the machine working each frame: the main program recomputes a tilemap buffer and a
; sprite table without ever waiting; the NMI handler moves them to VRAM and OAM by DMA;
; mode 1 shows BG1, BG2 and BG3 with sprites; two HDMA channels bend BG1 and BG2 line by
; line; and an SPC700 program uploaded through the boot protocol plays all eight voices.
; Graphics and palettes are the program's own bytes.
.define ROM_TITLE "VANTORIX BUSY        "
.include "header.inc"
.include "startup.inc"

SPC_SIZE = spc_end - spc_blob
NOISE_SIZE = 16384
frame_count = $0010     ; word: frames seen by the NMI handler
phase       = $0012     ; word: main-loop passes
tile_buf    = $0200     ; 1024 bytes: BG3 tilemap rows, copied to VRAM each frame
oam_buf     = $0600     ; 544 bytes: sprite table, copied to OAM each frame

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100           ; forced blank while setting up
    stz $4200
    jsr spc_upload
    jsr ppu_setup
    lda #$81
    sta $4200           ; NMI and auto-joypad
    lda #$0F
    sta $2100
main:
    rep #$20
    .a16
    inc phase
    ldx #0
    lda phase
fill:                   ; a tilemap word per entry, from the pass and the index
    sta tile_buf,x
    clc
    adc #$0421
    inx
    inx
    cpx #1024
    bne fill
    ldx #0
sprites:                ; 128 sprites drift right by their index
    lda oam_buf,x
    clc
    adc #$0101
    sta oam_buf,x
    inx
    inx
    inx
    inx
    cpx #512
    bne sprites
    sep #$20
    .a8
    bra main

spc_upload:
    lda #$AA
@wait_ready:
    cmp $2140
    bne @wait_ready
    lda #$BB
@wait_bb:
    cmp $2141
    bne @wait_bb
    ldx #$0200
    stx $2142
    lda #$01
    sta $2141
    lda #$CC
    sta $2140
@wait_kick:
    cmp $2140
    bne @wait_kick
    ldx #0
@next:
    lda spc_blob,x
    sta $2141
    txa
    sta $2140
@ack:
    cmp $2140
    bne @ack
    inx
    cpx #SPC_SIZE
    bne @next
    ldx #$0200
    stx $2142
    stz $2141
    lda #<(SPC_SIZE + 1)
    sta $2140
@started:
    cmp $2140
    bne @started
    rts

; DMA channel 0 from ROM: A-bus address in X, bank 0, size in Y, B-bus register in A.
dma_rom:
    sta $4301
    stx $4302
    stz $4304
    sty $4305
    lda #$01
    sta $420B
    rts

ppu_setup:
    lda #$80
    sta $2115           ; VRAM increment after the high byte
    ldx #0
    stx $2116
    lda #$01
    sta $4300           ; two registers, $2118/$2119
    ldx #noise
    ldy #NOISE_SIZE
    lda #$18
    jsr dma_rom         ; VRAM words $0000-$1FFF
    ldx #noise
    ldy #NOISE_SIZE
    lda #$18
    jsr dma_rom         ; $2000-$3FFF
    ldx #noise
    ldy #NOISE_SIZE
    lda #$18
    jsr dma_rom         ; $4000-$5FFF
    ldx #noise
    ldy #NOISE_SIZE
    lda #$18
    jsr dma_rom         ; $6000-$7FFF
    stz $2121
    stz $4300
    ldx #noise + 777
    ldy #512
    lda #$22
    jsr dma_rom         ; CGRAM from program bytes
    lda #$01
    sta $2105           ; mode 1
    lda #$70
    sta $2107           ; BG1 map $7000
    lda #$74
    sta $2108           ; BG2 map $7400
    lda #$78
    sta $2109           ; BG3 map $7800
    stz $210B           ; BG1/BG2 characters at $0000
    lda #$02
    sta $210C           ; BG3 characters at $2000
    lda #$02
    sta $2101           ; sprites 8x8/16x16 at $4000
    lda #$17
    sta $212C           ; BG1, BG2, BG3 and OBJ on the main screen
    rep #$20
    .a16
    ldx #0
@oam:                   ; spread the sprites over the screen
    txa
    asl
    sta oam_buf,x
    inx
    inx
    cpx #544
    bne @oam
    sep #$20
    .a8
    lda #$02
    sta $4310           ; HDMA 1: BG1HOFS, two writes per line
    lda #$0D
    sta $4311
    ldx #hdma_wave
    stx $4312
    stz $4314
    lda #$02
    sta $4320           ; HDMA 2: BG2HOFS
    lda #$0F
    sta $4321
    ldx #hdma_wave2
    stx $4322
    stz $4324
    rts

nmi:
    rep #$30
    .a16
    pha
    phx
    phy
    sep #$20
    .a8
    lda $4210
    lda #$80
    sta $2115
    ldx #$7800
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #tile_buf
    stx $4302
    stz $4304
    ldx #1024
    stx $4305
    lda #$01
    sta $420B           ; BG3 map from the buffer
    stz $2102
    stz $2103
    stz $4300
    lda #$04
    sta $4301
    ldx #oam_buf
    stx $4302
    ldx #544
    stx $4305
    lda #$01
    sta $420B           ; OAM from the sprite table
    rep #$20
    .a16
    inc frame_count
    lda frame_count
    sep #$20
    .a8
    sta $2110           ; BG1 vertical scroll follows the frame
    stz $2110
    lda #$06
    sta $420C           ; HDMA channels 1 and 2
    rep #$30
    .a16
    ply
    plx
    pla
    rti
irq:
    rti

.segment "RODATA"
noise:                  ; tiles, maps and colours: a fixed scramble of the index
.repeat NOISE_SIZE, i
    .byte <((i * 73) ^ (i >> 3) * 151 ^ (i >> 7) * 29)
.endrepeat
hdma_wave:
    .byte 16, 0, 0, 16, 4, 0, 16, 8, 0, 16, 12, 0, 16, 16, 0, 16, 12, 0, 16, 8, 0
    .byte 16, 4, 0, 16, 0, 0, 16, 252, 0, 16, 248, 0, 16, 244, 0, 16, 248, 0, 16, 252, 0, 0
hdma_wave2:
    .byte 32, 0, 0, 32, 8, 0, 32, 16, 0, 32, 24, 0, 32, 16, 0, 32, 8, 0, 32, 0, 0, 0
spc_blob:
    .byte $CD,$00,$F5,$14,$02,$C4,$F2,$3D,$F5,$14,$02,$C4,$F3,$3D,$C8,$96
    .byte $D0,$F0,$2F,$FE,$6C,$20,$0C,$7F,$1C,$7F,$2C,$00,$3C,$00,$4D,$00
    .byte $3D,$00,$2D,$00,$5D,$03,$5C,$00,$00,$28,$01,$28,$02,$00,$03,$04
    .byte $04,$00,$05,$8F,$06,$E0,$07,$7F,$10,$28,$11,$28,$12,$80,$13,$05
    .byte $14,$01,$15,$8F,$16,$E0,$17,$7F,$20,$28,$21,$28,$22,$00,$23,$07
    .byte $24,$00,$25,$8F,$26,$E0,$27,$7F,$30,$28,$31,$28,$32,$80,$33,$08
    .byte $34,$01,$35,$8F,$36,$E0,$37,$7F,$40,$28,$41,$28,$42,$00,$43,$0A
    .byte $44,$00,$45,$8F,$46,$E0,$47,$7F,$50,$28,$51,$28,$52,$80,$53,$0B
    .byte $54,$01,$55,$8F,$56,$E0,$57,$7F,$60,$28,$61,$28,$62,$00,$63,$0D
    .byte $64,$00,$65,$8F,$66,$E0,$67,$7F,$70,$28,$71,$28,$72,$80,$73,$0E
    .byte $74,$01,$75,$8F,$76,$E0,$77,$7F,$4C,$FF,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$04,$00,$04,$09,$04,$09,$04,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
    .byte $B3,$77,$77,$77,$77,$99,$99,$99,$99,$B3,$13,$57,$77,$53,$1F,$DB
    .byte $99,$BD
spc_end:
