; The extended OPTIONS screen: the code and texts that the patched menu of bank $01 calls.
; Four PC settings live in a mailbox at the top of work RAM, which the host reads and
; keeps in step with its settings:
;   $7F:FFF0 format, $FFF1 screen, $FFF2 filter, $FFF3 motion (value bytes),
;   $7F:FFF4 $A5 after the menu changed a value, $7F:FFF5 1 while the menu is shown.
; Every entry point, table and text sits at a fixed address that the rewritten menu code
; or this block refers to; the asserts keep them there. The menu runs with 8-bit A and
; index registers except where a routine says otherwise.
.p816
.smart -

MAILBOX  = $7FFFF0
COMMIT   = $7FFFF4
VISIBLE  = $7FFFF5
ITEM     = $1394        ; the cursor's item: 0-2 sound, 3-6 PC settings, 7 exit
MUSIC    = $02E8        ; bit 0 set: music off
EFFECTS  = $02E7
VOICE    = $02E9
TEXT_PTR = $04          ; the game's text routine takes its text pointer here
GAME_TEXT_REST = $E102  ; the game's text routine after it has stored the pointer
GAME_ITEM      = $BD75  ; the game's handling of items 0-2, after LDA ITEM
GAME_EXIT      = $BDBF  ; the game's exit path
GAME_VALUE_END = $BDB5  ; where the game's item handling ends
VALUE_COLUMN   = 18

.macro at address
    .assert * = address, error, "entry point moved"
.endmacro

.segment "CODE"
; Draws the menu text (16-bit registers) and marks the menu as shown.
.a16
.i16
draw_menu:
    at $FA10
    pha
    sep #$20
.a8
    lda #$01
    sta f:VISIBLE
    rep #$20
.a16
    pla
; Draws the text at A (bank $01) at column X, row Y through the game's text routine.
draw_text:
    at $FA1C
    phy
    sta TEXT_PTR
    jmp GAME_TEXT_REST

; The game's $80:FB6E, with Y kept across it.
call_keep_y:
    at $FA22
    phy
    jsl $80FB6E
    ply
    rtl

; Left or right on an item: Y holds +1 or -1.
.a8
.i8
dispatch:
    at $FA29
    lda ITEM
    cmp #$03
    bcs @ours
    lda ITEM
    jmp GAME_ITEM
@ours:
    cmp #$07
    bcc @value
    lda #$01
    jmp GAME_EXIT
@value:
    sec
    sbc #$03
    tax
    tya
    clc
    adc f:MAILBOX,x
    bpl @not_below
    lda counts,x
    dec a
    bra @store
@not_below:
    cmp counts,x
    bcc @store
    lda #$00
@store:
    sta f:MAILBOX,x
    lda #$A5
    sta f:COMMIT
    jmp GAME_VALUE_END

counts:
    at $FA65
    .byte 4, 2, 4, 2    ; format, screen, filter, motion

; The music item: flips the music bit and stops or restarts the music.
music_toggle:
    at $FA69
    lda MUSIC
    eor #$01
    sta MUSIC
    beq @on
    jsl $80F9AD
    jsl $80F95B
    rtl
@on:
    ldx #$00
    jsl $80F942
    rtl

; The exit path: the menu is no longer shown.
leave:
    at $FA83
    php
    pha
    lda #$00
    sta f:VISIBLE
    pla
    plp
    jml $80F9AD

; The cursor of the item in ITEM.
place_cursor:
    at $FA91
    ldx ITEM
    lda cursor_rows,x
    sta $13D5
    lda #$20
    sta $13D4
    rts

cursor_rows:
    at $FAA0
    .byte $28, $30, $38, $48, $50, $58, $60, $70

; Draws every item's value (16-bit registers).
.a16
.i16
.macro sound_value flag, row
    lda flag
    and #$0001
    ldx #on_off
    ldy #row
    jsr draw_value
.endmacro
.macro mailbox_value index, count, table, row
    lda f:MAILBOX+index
    and #$00FF
    cmp #count
    bcc :+
    lda #$0000
:   ldx #table
    ldy #row
    jsr draw_value
.endmacro
draw_values:
    at $FAA8
    sound_value MUSIC, 5
    sound_value EFFECTS, 6
    sound_value VOICE, 7
    mailbox_value 0, 4, formats, 9
    mailbox_value 1, 2, screens, 10
    mailbox_value 2, 4, filters, 11
    mailbox_value 3, 2, motions, 12
    rts

; Draws entry A of the pointer table at X, at the value column of row Y. A is below 128,
; so the shift leaves the carry clear for the add.
draw_value:
    at $FB36
    phx
    asl a
    adc $01,s
    tax
    pla
    lda f:$010000,x
    ldx #VALUE_COLUMN
    jmp draw_text

menu_text:
    at $FB46
    .byte "      OPCIONES", $0D, $0D
    .byte "MUSICA", $0D, "SONIDO", $0D, "VOCES", $0D, $0D
    .byte "FORMATO", $0D, "PANTALLA", $0D, "FILTRO", $0D, "MOVIMIENTO", $0D, $0D
    .byte "SALIR", 0
key_text:
    at $FB95
    .byte "CLAVE", 0
player_text:
    at $FB9B
    .byte "JUGADOR", 0

on_off:
    at $FBA3
    .addr yes_text, no_text
formats:
    .addr format_4_3, format_16_9, format_21_9, format_fit
screens:
    .addr screen_full, screen_window
filters:
    .addr filter_smooth, filter_sharp, filter_crt, filter_tv
motions:
    .addr motion_smooth, motion_original

values:
    at $FBBF
yes_text:        .byte "SI", 0
no_text:         .byte "NO", 0
format_4_3:      .byte "4:3    ", 0
format_16_9:     .byte "16:9   ", 0
format_21_9:     .byte "21:9   ", 0
format_fit:      .byte "AJUSTAR", 0
screen_full:     .byte "COMPLETA", 0
screen_window:   .byte "VENTANA ", 0
filter_smooth:   .byte "SUAVIZADA ", 0
filter_sharp:    .byte "NITIDA    ", 0
filter_crt:      .byte "CRT       ", 0
filter_tv:       .byte "TV CLASICA", 0
motion_smooth:   .byte "SUAVE   ", 0
motion_original: .byte "ORIGINAL", 0
    at $FC35
