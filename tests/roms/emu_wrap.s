; The 65816 in emulation mode, as the console runs it: the program never leaves emulation
; mode. With D's low byte 0 the direct-page indexed modes and the pointers of (dp), (dp,X)
; and (dp),Y stay inside the page; with it not 0 they cross into the next page, except the
; second pointer byte of (dp,X); [dp] never wraps. PEA, PEI, PER, PHD, PLD, PLB, JSL, RTL
; and JSR (a,x) push and pull past page 1; JSR, RTS and PLA stay in it.
; It reports in work RAM as selfcheck.inc describes.
.define ROM_TITLE "VANTORIX EMU WRAP    "
.include "header.inc"
.include "selfcheck.inc"

; D := value (TCD takes all 16 bits of the accumulator, also in emulation mode).
.macro set_d value
    lda #>(value)
    xba
    lda #<(value)
    tcd
.endmacro

; S := value, inside page 1.
.macro set_s value
    lda #>(value)
    xba
    lda #<(value)
    tcs
.endmacro

.macro poke addr, value
    lda #value
    sta a:addr
.endmacro

; The bytes just below and at the start of page 1 and page 2, where a stack case may write.
.macro mark_stack_edges
    lda #MARK
    sta a:$00FE
    sta a:$00FF
    sta a:$01FE
    sta a:$01FF
    sta a:$0100
.endmacro

.segment "CODE"
reset:
    sei
    set_s $01FF
    lda #$80
    sta $2100               ; forced blank while working

; ---- direct page ----------------------------------------------------------------------
    poke $0310, $A0         ; 0: LDA dp,X, D = $0300: $F0 + $20 wraps to $0310
    poke $0410, $5F
    set_d $0300
    ldx #$20
    lda $F0,x
    sta seen + 0

    poke $0411, $A1         ; 1: LDA dp,X, D = $0301: $0301 + $F0 + $20 = $0411
    poke $0311, $5E
    set_d $0301
    lda $F0,x
    sta seen + 1

    poke $0310, $A2         ; 2: LDX dp,Y, D = $0300: wraps to $0310
    set_d $0300
    ldy #$20
    ldx $F0,y
    stx seen + 2

    poke $0310, $00         ; 3, 4: STA dp,X, D = $0300: writes $0310, not $0410
    poke $0410, $00
    ldx #$20
    lda #$A3
    sta $F0,x
    lda $0310
    sta seen + 3
    lda $0410
    sta seen + 4

    ; The pointer at $03FF: its second byte at $0300 when it wraps (-> $0500), at $0400
    ; when it does not (-> $0600).
    poke $03FF, $00
    poke $0300, $05
    poke $0400, $06
    poke $0500, $A5         ; 5: LDA (dp), D = $0300, ($FF): wraps
    poke $0600, MARK
    set_d $0300
    lda ($FF)
    sta seen + 5

    poke $0600, $A6         ; 6: LDA (dp), D = $0301, ($FE): crosses
    poke $0500, MARK
    set_d $0301
    lda ($FE)
    sta seen + 6

    poke $0500, $A7         ; 7: LDA (dp,X), D = $0300, X = $0F, ($F0,X): pointer at $03FF, wraps
    poke $0600, MARK
    set_d $0300
    ldx #$0F
    lda ($F0,x)
    sta seen + 7

    poke $0500, $A8         ; 8: LDA (dp,X), D = $011A, X = $EE, ($F7,X): $02FF then $0200
    poke $02FF, $00
    poke $0200, $05
    poke $0300, $06
    set_d $011A
    ldx #$EE
    lda ($F7,x)
    sta seen + 8
    poke $0300, $05         ; the page pointer again

    poke $0510, $A9         ; 9: LDA (dp),Y, D = $0300, Y = $10, ($FF),Y: wraps, then + Y
    poke $0610, MARK
    set_d $0300
    ldy #$10
    lda ($FF),y
    sta seen + 9

    poke $0610, $AA         ; 10: LDA (dp),Y, D = $0301, ($FE),Y: crosses
    poke $0510, MARK
    set_d $0301
    lda ($FE),y
    sta seen + 10

    ; The long pointer at $03FE-$0400 is $00:0500; with $0300 as its bank it would be $7F:0500.
    poke $03FE, $00
    poke $03FF, $05
    poke $0400, $00
    poke $0300, $7F
    poke $0500, $AB         ; 11: LDA [dp], D = $0300, [$FE]: never wraps
    lda #MARK
    sta $7F0500
    sta $7F0510
    set_d $0300
    lda [$FE]
    sta seen + 11

    poke $0510, $AC         ; 12: LDA [dp],Y, Y = $10: never wraps
    lda [$FE],y
    sta seen + 12
    set_d $0000

; ---- stack ----------------------------------------------------------------------------
    mark_stack_edges        ; 13-16: PEA from S = $0100 writes $0100 and $00FF
    set_s $0100
    pea $A0AD
    save_s 15
    lda a:$00FF
    sta seen + 13
    lda a:$01FF
    sta seen + 14

    mark_stack_edges        ; 17-20: PEI
    poke $0010, $CD
    poke $0011, $AB
    set_s $0100
    pei ($10)
    save_s 19
    lda a:$00FF
    sta seen + 17
    lda a:$01FF
    sta seen + 18

    mark_stack_edges        ; 21-24: PER
    set_s $0100
    per per_mark
per_mark:
    save_s 23
    lda a:$00FF
    sta seen + 21
    lda a:$01FF
    sta seen + 22

    mark_stack_edges        ; 25-28: PHD with D = $BEEF
    set_d $BEEF
    set_s $0100
    phd
    save_s 27
    set_d $0000
    lda a:$00FF
    sta seen + 25
    lda a:$01FF
    sta seen + 26

    poke $0200, $34         ; 29-32: PLD from S = $01FF reads $0200 and $0201
    poke $0201, $12
    poke $0100, MARK
    poke $0101, MARK
    set_s $01FF
    pld
    save_s 31
    tdc
    sta seen + 29
    xba
    sta seen + 30
    set_d $0000

    poke $0200, $7F         ; 33-35: PLB from S = $01FF reads $0200
    poke $0100, MARK
    set_s $01FF
    plb                     ; DB = $7F until put back: these stores are long
    tsc
    sta f:seen + 34
    xba
    sta f:seen + 35
    phb
    pla
    sta f:seen + 33
    set_s $01FF
    lda #$00
    pha
    plb

    mark_stack_edges        ; 36-41: JSL from S = $0100 writes $0100, $00FF and $00FE
    set_s $0100
    jsl jsl_target
jsl_back:
    set_s $01FF

    poke $01FF, <(rtl_good - 1) ; 42-44: RTL from S = $01FE reads $01FF, $0200, $0201
    poke $0200, >(rtl_good - 1)
    poke $0201, $00
    poke $0100, >(rtl_bad - 1)
    poke $0101, $00
    set_s $01FE
    rtl
rtl_bad:
    lda #MARK
    bra rtl_seen
rtl_good:
    lda #$A1
rtl_seen:
    sta seen + 42
    save_s 43

    mark_stack_edges        ; 45-49: JSR (a,x) from S = $0100 writes $0100 and $00FF
    set_s $0100
    ldx #$00
    jsr (jsrx_table,x)
jsrx_back:
    set_s $01FF

    mark_stack_edges        ; 50-54: JSR from S = $0100 writes $0100 and $01FF
    set_s $0100
    jsr jsr_target
jsr_back:
    set_s $01FF

    poke $0100, <(rts_good - 1) ; 55-57: RTS from S = $01FF reads $0100 and $0101
    poke $0101, >(rts_good - 1)
    poke $0200, <(rts_bad - 1)
    poke $0201, >(rts_bad - 1)
    set_s $01FF
    rts
rts_bad:
    lda #MARK
    bra rts_seen
rts_good:
    lda #$A2
rts_seen:
    sta seen + 55
    save_s 56

    poke $0100, $A3         ; 58-60: PLA from S = $01FF reads $0100
    poke $0200, MARK
    set_s $01FF
    pla
    sta seen + 58
    save_s 59
    set_s $01FF

; ---- verdict --------------------------------------------------------------------------
    report_verdict

jsl_target:
    lda a:$0100
    sta seen + 36
    lda a:$00FF
    sta seen + 37
    lda a:$00FE
    sta seen + 38
    lda a:$01FF
    sta seen + 39
    save_s 40
    jmp jsl_back

jsrx_target:
    lda a:$0100
    sta seen + 45
    lda a:$00FF
    sta seen + 46
    lda a:$01FF
    sta seen + 47
    save_s 48
    jmp jsrx_back

jsr_target:
    lda a:$0100
    sta seen + 50
    lda a:$01FF
    sta seen + 51
    lda a:$00FF
    sta seen + 52
    save_s 53
    jmp jsr_back

nmi:
irq:
    rti

.segment "RODATA"
jsrx_table:
    .word jsrx_target

expected:
    .byte $A0, $A1, $A2, $A3, $00   ; 0-4 dp,X and dp,Y
    .byte $A5, $A6, $A7, $A8        ; 5-8 (dp) and (dp,X)
    .byte $A9, $AA, $AB, $AC        ; 9-12 (dp),Y, [dp], [dp],Y
    .byte $AD, MARK, $FE, $01       ; 13-16 PEA: $00FF, $01FF left alone, S = $01FE
    .byte $CD, MARK, $FE, $01       ; 17-20 PEI
    .byte <per_mark, MARK, $FE, $01 ; 21-24 PER
    .byte $EF, MARK, $FE, $01       ; 25-28 PHD
    .byte $34, $12, $01, $01        ; 29-32 PLD: D = $1234, S = $0101
    .byte $7F, $00, $01             ; 33-35 PLB: DB = $7F, S = $0100
    .byte $00, >(jsl_back - 1), <(jsl_back - 1), MARK, $FD, $01 ; 36-41 JSL: S = $01FD
    .byte $A1, $01, $01             ; 42-44 RTL: S = $0101
    .byte >(jsrx_back - 1), <(jsrx_back - 1), MARK, $FE, $01 ; 45-49 JSR (a,x)
    .byte >(jsr_back - 1), <(jsr_back - 1), MARK, $FE, $01 ; 50-54 JSR
    .byte $A2, $01, $01             ; 55-57 RTS: S = $0101
    .byte $A3, $00, $01             ; 58-60 PLA: S = $0100
expected_end:
CASES = expected_end - expected
