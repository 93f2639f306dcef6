; A HiROM test program: its data lives in the low half of bank $C0, which only a HiROM
; map shows at $C0:0000; the code copies the first data byte to work RAM and waits.
.segment "DATA"
marker:
    .byte "VXHI", $5A

.segment "CODE"
reset:
    sei
    clc
    xce                 ; native mode
    sep #$20
    .a8
    lda f:marker
    sta $0000
loop:
    wai
    bra loop
nmi:
irq:
    rti

.segment "HEADER"
    .byte "VANTORIX HIROM       "  ; $FFC0 title, 21 bytes
    .byte $21                   ; $FFD5 map mode: HiROM, SlowROM
    .byte $02                   ; $FFD6 cartridge type: ROM, RAM and battery
    .byte $06                   ; $FFD7 ROM size: 64 KB
    .byte $01                   ; $FFD8 SRAM size: 2 KB
    .byte $01                   ; $FFD9 region: North America
    .byte $33                   ; $FFDA developer id
    .byte $00                   ; $FFDB version
    .word $FFFF                 ; $FFDC checksum complement
    .word $0000                 ; $FFDE checksum

.segment "VECTORS"
    .word 0, 0                  ; $FFE0 unused
    .word irq                   ; $FFE4 native COP
    .word irq                   ; $FFE6 native BRK
    .word 0                     ; $FFE8 native ABORT
    .word nmi                   ; $FFEA native NMI
    .word 0                     ; $FFEC unused
    .word irq                   ; $FFEE native IRQ
    .word 0, 0                  ; $FFF0 unused
    .word irq                   ; $FFF4 emulation COP
    .word 0                     ; $FFF6 unused
    .word 0                     ; $FFF8 emulation ABORT
    .word nmi                   ; $FFFA emulation NMI
    .word reset                 ; $FFFC emulation RESET
    .word irq                   ; $FFFE emulation IRQ/BRK
