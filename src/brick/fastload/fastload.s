; The brick's half of the fast firmware download.
;
; Tarvex downloads this small program as firmware in the ordinary way (2400 baud, odd parity,
; every byte followed by its complement) and unlocks it. The ROM calls it at 0x8000; it puts the
; ROM's own state back as the ROM's wake-up leaves it, sets the serial unit to 4800 baud with no
; parity bit, tells the ROM to send and expect no complement bytes, and returns to the ROM. The
; ROM then takes the real firmware at the new rate, and goes back to its normal line when that
; firmware is unlocked or the brick is switched off.
;
; Addresses in the ROM and in the H8/3292's register area, as the ROM uses them:

        .equ    SCI_SMR,        0xffd8  ; serial mode: bit 5 enables the parity bit
        .equ    SCI_BRR,        0xffd9  ; baud rate: 16 MHz / (32 * rate) - 1
        .equ    RATE_4800,      103

        .equ    ROM_TIMER_INIT, 0x3b9a  ; sets up the ROM's timer: r6 and one word on the stack
        .equ    ROM_HANDLERS,   0x0688  ; installs the ROM's handlers: r6 = main loop state
        .equ    LOOP_STATE,     0xee5e  ; where the ROM's main loop resumes
        .equ    DISPATCH,       0xee64
        .equ    COUNTERS,       0xee74
        .equ    POWER_DOWN,     0xee80  ; minutes until the brick switches itself off
        .equ    UPDATE_STATE,   0xef06
        .equ    COMPLEMENTS,    0xef51  ; non-zero: bytes on the line go with their complements

        .text
        .global start
start:
        ; The ROM's state as its wake-up leaves it.
        mov.w   #15, r0
        mov.w   r0, @POWER_DOWN
        mov.w   #DISPATCH, r6
        mov.w   r6, @-r7
        mov.w   #COUNTERS, r6
        jsr     @ROM_TIMER_INIT
        adds    #2, r7
        mov.w   #LOOP_STATE, r6
        jsr     @ROM_HANDLERS
        mov.b   #2, r0l
        mov.b   r0l, @UPDATE_STATE      ; the ROM's display and sound carry on without a second beep
        mov.b   #13, r0l
        mov.b   r0l, @LOOP_STATE        ; back into the ROM's main loop, not its start-up

        ; The line: 4800 baud, no parity bit, no complements.
        mov.b   #RATE_4800, r0l
        mov.b   r0l, @SCI_BRR:8
        bclr    #5, @SCI_SMR:8
        sub.b   r0l, r0l
        mov.b   r0l, @COMPLEMENTS
        rts

        ; The ROM starts no image without this phrase.
        .ascii  "Do you byte, when I knock?"
        .byte   0, 0
