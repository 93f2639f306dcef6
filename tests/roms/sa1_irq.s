; The SA-1 test program, on an SA-1 board ($FFD5 = $23, $FFD6 = $34). The SNES points the
; SA-1's reset vector at a program in this ROM, lets the SA-1 interrupt it, releases it
; and waits with interrupts on. The SA-1 opens its I-RAM for writing, multiplies -7 by 300
; and stores the product at I-RAM $0000, copies 16 bytes of ROM into I-RAM $0100 by its
; DMA, then raises its IRQ to the SNES with message 5 and spins. The SNES's IRQ handler
; reads the status ($2300), acknowledges it and counts; the SNES then copies I-RAM $0000
; and $0100 (at $3000 and $3100) to work RAM $7E:0100 and $7E:0110, keeps the status byte
; at $7E:0002, sets $7E:0000 to $A5 and waits.
.define ROM_TITLE "VANTORIX SA1         "
ROM_MAP = $23
ROM_CHIPSET = $34
.include "header.inc"
.include "startup.inc"

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100
    stz $01                 ; IRQs seen
    lda #<sa1_main
    sta $2203
    lda #>sa1_main
    sta $2204               ; CRV
    lda #$80
    sta $2201               ; SIE: the SA-1 may interrupt the SNES
    stz $2200               ; CCNT: release the SA-1
    cli
wait_irq:
    lda $01
    beq wait_irq
    sei
    ldx #0
copy:
    lda $3000,x
    sta $0100,x
    lda $3100,x
    sta $0110,x
    inx
    cpx #16
    bne copy
    lda #$A5
    sta $00
done:
    bra done

irq:
    sep #$20
    pha
    lda $2300
    sta $02                 ; SFR: IRQ flag and message
    lda #$80
    sta $2202               ; SIC: acknowledged
    inc $01
    pla
nmi:
    rti

; The SA-1's program.
sa1_main:
    sei
    clc
    xce
    sep #$30
    .a8
    .i8
    lda #$FF
    sta $222A               ; CIWP: every I-RAM page writable
    stz $2250               ; MCNT: multiply
    lda #<-7
    sta $2251
    lda #>-7
    sta $2252               ; MA = -7
    lda #<300
    sta $2253
    lda #>300
    sta $2254               ; MB = 300: MR = -2100
    ldx #0
product:
    lda $2306,x
    sta $3000,x
    inx
    cpx #5
    bne product
    lda #$80
    sta $2230               ; DCNT: DMA on, ROM to I-RAM
    lda #<table
    sta $2232
    lda #>table
    sta $2233
    stz $2234               ; SDA = table (bank 0)
    lda #16
    sta $2238
    stz $2239               ; DTC = 16
    stz $2235
    lda #$01
    sta $2236               ; DDA = $0100: the transfer runs
    lda #$85
    sta $2209               ; SCNT: IRQ to the SNES, message 5
spin:
    bra spin

table:
    .byte $10, $21, $32, $43, $54, $65, $76, $87, $98, $A9, $BA, $CB, $DC, $ED, $FE, $0F
