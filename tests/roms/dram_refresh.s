; The refresh of work RAM halts the CPU for 40 master cycles once a line, from H = 538 (dot
; 134.5), whatever the CPU is doing. A straight run of 64 blocks from slow ROM latches the H
; counter every 152 master cycles (38 dots):
;   LDA $2137 (30), LDA $213C (30), STA dp (24), LDA $213C (30), STA dp + 1 (24), NOP (14)
; so two latches lie 192 master cycles (48 dots) apart exactly where the beam passed H = 538
; between them, and no latch falls in dots 135-143, while the CPU stands still.
;   work RAM $0200 + 2n   latch n's dot (low byte, then the ninth bit), n = 0-63
;   work RAM $0280        $5A once the run is over
; The run covers seven lines, and H = 538 falls at another place of a block on each: in one
; of them inside the fetches of an LDA $2137, whose latch then waits for the refresh.
.define ROM_TITLE "VANTORIX DRAM REFRESH"
.include "header.inc"
.include "startup.inc"

LATCHES = 64

.segment "CODE"
reset:
    native_start            ; no interrupt: NMITIMEN is 0 from the reset
    lda #$80
    sta $2100               ; forced blank
    rep #$20
    .a16
    lda #$0200
    tcd                     ; direct page on the latches' table
    sep #$20
    .a8
    lda $213F               ; the counters' next reads give their low bytes
    .repeat LATCHES, n
        lda $2137
        lda $213C
        sta z:2 * n
        lda $213C
        sta z:2 * n + 1
        nop
    .endrepeat
    lda #$5A
    sta a:$0280
forever:
    bra forever

nmi:
irq:
    rti
