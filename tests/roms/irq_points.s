; Where the H/V IRQ and vblank's NMI reach the CPU, and the instructions that clear I, in
; cases whose outcome keeps to the machine's time and so holds at every CPU speed:
;   The CPU sees an H-IRQ 4 x HTIME + 18 master cycles into its line, a V-IRQ alone (or
;   HTIME 0) at 14, and vblank's NMI 6 into line 225. A WAI ends at that point and every
;   handler latches the counters with its first instruction, so two wakes' latched H differ
;   by exactly their points' distance: HTIME 40 lies 164 cycles (41 dots) after the V-IRQ
;   alone, HTIME 0 on it, and a V-IRQ on line 225 8 cycles (2 dots) after the NMI.
;   The V-IRQ alone compares V only, so turning it on while V equals VTIME, past its point,
;   raises TIMEUP at once; rewriting it while it is on raises nothing.
;   CLI, REP, PLP and RTI clearing I keep a TIMEUP already up out of their own interrupt
;   check: the IRQ comes after the instruction that follows them.
;   An opcode fetched from $2137 (JML $00:2137, code run from open bus: the bank byte $00,
;   a BRK) latches the counters at its own cycle, as LDA $00:2137 does at its read: both
;   come after four fetches from the same wake, so both latch the same H.
; It reports in work RAM as selfcheck.inc describes.
.define ROM_TITLE "VANTORIX IRQ POINTS  "
ROM_OWN_BRK = 1
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"
.include "irq_timer.inc"

irq_hits = $0200
irq_x    = $0202            ; X at the first IRQ entry (16-bit)
stamp_h  = $0204            ; H and V latched by the last handler's first instruction (16-bit)
stamp_v  = $0206
stamp0   = $0208            ; a stamp kept for a later difference (16-bit)

; Arms the IRQ of nmitimen and waits for it in WAI with I set: the WAI ends at the IRQ's
; point without the handler, and the flag is read and left clear.
.macro wake_on nmitimen
    lda #nmitimen
    sta $4200
    lda $4211
    wai
    lda $4211
.endmacro

; Waits at line VTIME's IRQ point with I clear: the handler stamps where it ran.
.macro stamp_irq nmitimen
    lda #nmitimen
    sta $4200
    lda $4211
    cli
    wai
    sei
    stz $4200
.endmacro

; seen + n = stamp_h - stamp0 (low byte).
.macro keep_distance n
    rep #$20
    .a16
    lda stamp_h
    sec
    sbc stamp0
    sep #$20
    .a8
    sta seen + n
.endmacro

; Keeps the last stamp's H for a later difference.
.macro keep_stamp
    ldx stamp_h
    stx stamp0
.endmacro

; TIMEUP up and unread, I set, X = 0, no IRQ noted: the H-IRQ of every line wakes the WAI.
.macro timeup_pending
    stz irq_hits
    ldx #$FFFF
    stx irq_x
    set_htime 100
    wake_on $10
    wai
    ldx #$0000
.endmacro

; After the case's instruction: the IRQ taken, then none more; X at the entry into seen + n.
.macro keep_irq_x n
    inx
    inx
    inx
    sei
    stz $4200
    lda irq_x
    sta seen + n
.endmacro

; The counters last latched, into stamp_h and stamp_v (A pushed, left on the stack).
.macro take_stamp
    pha
    lda $213F               ; the latches' byte order from the low byte
    lda $213C
    sta stamp_h
    lda $213C
    and #$01
    sta stamp_h + 1
    lda $213D
    sta stamp_v
    lda $213D
    and #$01
    sta stamp_v + 1
.endmacro

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100
    stz $4200
    stz irq_hits

; ---- 0-1: HTIME 40 and HTIME 0 beside the V-IRQ alone ---------------------------------------
    set_vtime 100
    stamp_irq $20
    keep_stamp
    set_vtime 110
    set_htime 40
    stamp_irq $30
    keep_distance 0
    set_vtime 120
    set_htime 0
    stamp_irq $30
    keep_distance 1

; ---- 2-4: a V-IRQ on line 225 beside vblank's NMI; the line each latched -----------------
    set_vtime 224
    wake_on $20             ; line 224, NMI off
    lda #$80
    sta $4200               ; NMI alone
    wai                     ; until vblank's NMI
    keep_stamp
    lda stamp_v
    sta seen + 3
    set_vtime 224
    wake_on $20             ; line 224 of the next frame
    set_vtime 225
    stamp_irq $20
    keep_distance 2
    lda stamp_v
    sta seen + 4

; ---- 5-6: the V-IRQ alone turned on while V equals VTIME --------------------------------
    set_vtime 130
    wake_on $20             ; line 130, past its point, flag read
    stz $4200
    lda #$20
    sta $4200               ; from off
    keep_timeup 5
    set_vtime 140
    wake_on $20
    lda #$20
    sta $4200               ; rewritten while on
    keep_timeup 6
    stz $4200

; ---- 7-10: CLI, REP, PLP and RTI clearing I with TIMEUP up ---------------------------------
    timeup_pending
    cli
    keep_irq_x 7
    timeup_pending
    rep #$04
    keep_irq_x 8
    timeup_pending
    php
    pla
    and #$FB
    pha
    plp
    keep_irq_x 9
    timeup_pending
    phk
    pea after_rti
    php
    pla
    and #$FB
    pha
    rti
after_rti:
    keep_irq_x 10

; ---- 11-12: an opcode fetched from $2137 latches the counters at its cycle -----------------
    set_vtime 150
    wake_on $20             ; line 150's point, I set
    lda f:$002137           ; four fetches, then the read
    take_stamp
    pla
    keep_stamp
    set_vtime 160
    wake_on $20             ; line 160's point
    jml $002137             ; four fetches, then the opcode fetch: BRK, to brk_handler
after_fetch:
    keep_distance 11
    lda stamp_v
    sta seen + 12

    sep #$10
    .i8
    report_verdict

; Both handlers latch the counters with their first instruction (8-bit A, 16-bit X).
.a8
.i16
irq:
    bit $2137
    take_stamp
    lda irq_hits
    bne :+
    stx irq_x
:   inc irq_hits
    lda $4211
    pla
    rti

nmi:
    bit $2137
    take_stamp
    lda $4210
    pla
    rti

; The BRK fetched from $2137: the counters its fetch latched, then on after the JML (the
; flags BRK pushed restored, its return address dropped).
brk_handler:
    take_stamp
    pla
    plp
    pla
    pla
    pla
    jmp after_fetch

.segment "RODATA"
expected:
    .byte 41, 0             ; 0-1 dots from the V-IRQ alone to HTIME 40's, to HTIME 0's
    .byte 2, 225, 225       ; 2-4 dots from vblank's NMI to line 225's V-IRQ; their lines
    .byte $80, $00          ; 5-6 V alone on its line: turned on, rewritten while on
    .byte $01, $01, $01, $01 ; 7-10 X at the IRQ after CLI, REP, PLP, RTI: one INX ran
    .byte 0, 160            ; 11-12 dots from LDA $00:2137's latch to the opcode fetch's; its line
expected_end:
CASES = expected_end - expected
