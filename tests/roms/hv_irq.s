; The H/V timer IRQ, the NMI and their flags at chosen moments, each case synchronised to a
; line or a dot by the flag it waits on (TIMEUP, polled with I set):
;   TIMEUP never rises for HTIME 340 (the line's dots are 0-339) and does for 339; an H-IRQ
;   enabled mid-line ahead of its dot comes on this line, behind it only on the next; a
;   V-IRQ alone compares V only, so one enabled on line VTIME after its point comes at once;
;   an H and V IRQ needs both; disabling the IRQs clears TIMEUP; RDNMI's flag rises early in
;   line 225 and a read clears it; enabling NMI in vblank while the flag is set raises an NMI (after the
;   instruction that follows the write), again each time unless the flag was read; an
;   H-IRQ on every line wakes a loop polling work RAM, as often as it comes.
; It reports in work RAM as selfcheck.inc describes.
.define ROM_TITLE "VANTORIX HV IRQ      "
.include "header.inc"
.include "startup.inc"
.include "selfcheck.inc"
.include "irq_timer.inc"
.include "interrupt_log.inc"

; About n x 36 master cycles.
.macro delay n
    ldy #n
:   dey
    bne :-
.endmacro

.segment "CODE"
reset:
    native_start
    lda #$80
    sta $2100
    stz $4200
    clear_hits

; ---- 0-1: HTIME 340 never raises TIMEUP, 339 does ------------------------------------------
    set_htime 340
    lda $4211
    lda #$10
    sta $4200
    delay 150               ; about four lines
    keep_timeup 0
    set_htime 339
    delay 150
    keep_timeup 1

; ---- 2-3: the H-IRQ enabled mid-line: ahead of its dot, this line; behind it, the next --------
    set_htime 40
    wait_timeup             ; near dot 50
    stz $4200
    set_htime 200
    lda #$10
    sta $4200               ; near dot 100, ahead of dot 200
    delay 20                ; to near dot 280
    keep_timeup 2
    set_htime 40
    wait_timeup
    stz $4200
    set_htime 20
    lda #$10
    sta $4200               ; behind dot 20
    delay 20
    keep_timeup 3           ; line's dot 20 passed, the next one's not reached
    stz $4200

; ---- 4-5: a V-IRQ enabled on its line after its point; an H and V IRQ needs the line -------
    set_vtime 100
    lda #$20
    sta $4200
    wait_timeup             ; line 100
    stz $4200
    lda #$20
    sta $4200               ; on line 100, past its point
    delay 20
    keep_timeup 4
    set_vtime 101
    set_htime 200
    lda #$30
    sta $4200
    delay 20                ; line 100, past dot 200: not the line
    keep_timeup 5
    delay 38                ; line 101 past dot 200
    keep_timeup 6

; ---- 7: disabling the IRQs clears TIMEUP --------------------------------------------------
    lda #$10
    sta $4200
    delay 80                ; TIMEUP set, unread
    stz $4200
    keep_timeup 7

; ---- 8-10: RDNMI before and after the start of vblank ------------------------------------
    set_vtime 224
    lda #$20
    sta $4200
    wait_timeup             ; line 224
    stz $4200
    lda $4210
    and #$80
    sta seen + 8
    delay 60                ; line 225
    lda $4210
    and #$80
    sta seen + 9
    lda $4210
    and #$80
    sta seen + 10

; ---- 11-13: enabling NMI in vblank with the flag set ---------------------------------------
    set_vtime 230
    lda #$20
    sta $4200
    wait_timeup             ; line 230 of this vblank
    wait_timeup             ; line 230 of the next, its flag unread
    stz $4200
    ldx #$0000
    lda #$80
    sta $4200               ; NMI on: an NMI after the next instruction
    inx
    inx
    stz $4200
    lda nmi_x
    sta seen + 11
    ldx #$0000
    lda #$80
    sta $4200               ; again: the flag was not read
    inx
    stz $4200
    lda nmi_hits
    sta seen + 12
    lda $4210
    lda #$80
    sta $4200               ; the flag read: no NMI
    nop
    nop
    stz $4200
    lda nmi_hits
    sta seen + 13

; ---- 14: an H-IRQ on every line wakes a loop polling work RAM -----------------------------
    stz irq_hits
    set_htime 150
    lda $4211
    lda #$10
    sta $4200
    cli
:   lda irq_hits
    cmp #100
    bne :-
    sei
    stz $4200
    sta seen + 14

    sep #$10
    .i8
    report_verdict

.segment "RODATA"
expected:
    .byte $00, $80          ; 0-1 HTIME 340, 339
    .byte $80, $00          ; 2-3 enabled ahead of the dot, behind it
    .byte $80, $00, $80     ; 4-6 V-IRQ past its point; H and V on another line, on it
    .byte $00               ; 7 TIMEUP cleared by disabling
    .byte $00, $80, $00     ; 8-10 RDNMI on line 224, on 225, read again
    .byte $01, $02, $02     ; 11-13 NMI after one INX; again; none after the read
    .byte 100               ; 14 the IRQs the loop saw
expected_end:
CASES = expected_end - expected
