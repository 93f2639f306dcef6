; The three sprite X tests that replace the game's on-screen checks. Each routine is
; entered by JSL with the sprite's 16-bit X in A and 16-bit registers. The bounds (first
; two compares) start as -64 and 256 and are rewritten while the game runs; the third
; compare keeps 256. The car X tables are placeholders that the patch fills in from the
; emitters it found; the park X operands are rewritten with the bounds.
.p816
.smart -
PLACE = $0000           ; filled in by the patch

.segment "CODE"
.a16
.i16
clip_a:                 ; $01:FF10
    cmp #$FFC0          ; left bound
    bcs @partial
    cmp #$0100          ; right bound
    bcs @park
    cmp #$0100
    bcc @visible
@partial:
    inc $9E
@visible:
    sta $A0
    rtl
@park:
    inc $9E
    lda #$0080          ; park X
    sta $A0
    rtl
    .res 4, $FF

.macro clip_car x_table, high_table, park_table, park_value, park_wide
    cmp #$FFC0          ; left bound
    bcs :+
    cmp #$0100          ; right bound
    bcs :+++
    cmp #$0100
    bcc :++
:   sep #$30
.a8
.i8
    sta a:x_table,x
    lda #$01
    sta a:high_table,x
    rtl
:   sep #$30
    sta a:x_table,x
    stz a:high_table,x
    rtl
:   sep #$30
    lda #park_value
    sta a:park_table,x
.if park_wide
    lda #$80            ; park X low byte
    sta a:x_table,x
.endif
    rtl
.a16
.i16
.endmacro

clip_b:                 ; $01:FF30
    clip_car PLACE, PLACE, PLACE, $01, 1
clip_c:                 ; $01:FF60
    clip_car PLACE, PLACE, PLACE, $05, 0
