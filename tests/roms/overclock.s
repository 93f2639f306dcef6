; The beam against the CPU at any CPU speed (the title's race overclock compresses the CPU's
; time, not the beam's, the interrupt points' or a DMA's). With NMI on and the H+V IRQ at
; dot 100 of line 100 armed but I set, the main loop polls TIMEUP through $4211 and counts
; its passes, and every frame:
;   - the NMI handler's first access latches the counters, and it reads RDNMI;
;   - the loop latches them at the instruction after the read that saw TIMEUP, reads
;     RDNMI, and times a 200-byte DMA to OAM: three latches A, C and B, the same read-out
;     between A and C and between C and B, the DMA (LDA #, STA $420B) before B only.
; Work RAM: $0300 loop passes (16-bit), $0302 NMIs (16-bit), $0304 the log slot of the
; frame; the log at $0400 + 32 x (NMIs & 7), each latch V then H, 16-bit:
;   +0 NMI latch   +4 RDNMI in the NMI handler   +5 RDNMI after TIMEUP
;   +8 latch after TIMEUP   +12 latch A   +16 latch C   +20 latch B
.define ROM_TITLE "VANTORIX OVERCLOCK   "
.include "header.inc"
.include "startup.inc"

passes = $0300
nmis   = $0302
slot   = $0304
log    = $0400

; The latched V and H into the log at offset n of the slot in X.
.macro read_out n
    lda $213D
    sta log + n, x
    lda $213D
    and #$01
    sta log + n + 1, x
    lda $213C
    sta log + n + 2, x
    lda $213C
    and #$01
    sta log + n + 3, x
.endmacro

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100               ; forced blank: OAM takes the transfers
    ldx #100
    stx $4207               ; HTIME 100
    stx $4209               ; VTIME 100
    ldx #$0000
    stx passes
    stx nmis
    stx slot
    stz $4300               ; channel 0 to OAMDATA, from ROM at $00:8000
    lda #$04
    sta $4301
    stz $4304
    lda #$B0
    sta $4200               ; NMI and the H+V IRQ; I stays set
poll:
    lda $4211
    bmi seen
    inc passes
    bne poll
    inc passes + 1
    bra poll
seen:
    bit $2137               ; the latch after TIMEUP was seen
    lda $4211               ; a read in the dot TIMEUP rose in left it set
    ldx slot
    read_out 8
    lda $4210
    sta log + 5, x
    stz $4302
    lda #$80
    sta $4303
    lda #200
    sta $4305
    stz $4306
    bit $2137               ; A
    read_out 12
    bit $2137               ; C
    read_out 16
    lda #$01
    sta $420B
    bit $2137               ; B
    read_out 20
    jmp poll

nmi:
    bit $2137               ; the handler's first access latches the counters
    pha
    phx
    rep #$20
    .a16
    lda nmis
    and #$0007
    asl
    asl
    asl
    asl
    asl
    sta slot
    tax
    inc nmis
    sep #$20
    .a8
    read_out 0
    lda $4210
    sta log + 4, x
    plx
    pla
    rti

irq:
    rti
