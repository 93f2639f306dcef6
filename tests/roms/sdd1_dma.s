; The S-DD1 test program, on an S-DD1 board ($FFD6 = $43 with developer $33). It sends
; one compressed stream (at ROM offset $8000 + x, so at $C0:8000 + x) through the chip
; twice: by a general DMA of channel 0 into work RAM $7E:2000 (through the $2180 port),
; and by 256 CPU reads of that address while channel 1's registers name it, into $7E:3000. It then copies
; the first 32 decompressed bytes into CGRAM, so the backdrop and the palette show them,
; sets $7E:0000 to $A5 and waits.
.define ROM_TITLE "VANTORIX SDD1        "
ROM_CHIPSET = $43
.include "header.inc"
.include "startup.inc"

STREAM_LEN = 256

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank
    lda #$01
    sta $4800               ; channel 0 may decompress
    sta $4801               ; and does on its next transfer
    stz $2181
    lda #$20
    sta $2182
    stz $2183               ; work RAM port at $7E:2000
    stz $4300               ; A-bus to B-bus, one register
    lda #$80
    sta $4301               ; B-bus $2180
    ldx #.loword(stream)
    stx $4302
    lda #$C0
    sta $4304               ; the S-DD1's upper bank: ROM block 0
    ldx #STREAM_LEN
    stx $4305
    lda #$01
    sta $420B               ; the chip serves every byte of the transfer
    ldx #.loword(stream)
    stx $4312
    lda #$C0
    sta $4314
    ldx #STREAM_LEN
    stx $4315
    lda #$02
    sta $4800
    sta $4801               ; channel 1 decompresses for CPU reads of its source
    ldx #0
cpu_read:
    lda f:$C00000 + stream
    sta f:$7E3000,x
    inx
    cpx #STREAM_LEN
    bne cpu_read
    stz $2121               ; CGRAM from colour 0
    ldx #0
palette:
    lda f:$7E2000,x
    sta $2122
    inx
    cpx #32
    bne palette
    lda #$A5
    sta $0000
    lda #$0F
    sta $2100
done:
    wai
    bra done
nmi:
irq:
    rti

.segment "STREAM"
stream:
    .byte $08, $00, $00     ; decodes to $AA $00, then the bytes below shape the rest
.repeat 125, i
    .byte (i * 73 + 29) & $FF
.endrep
