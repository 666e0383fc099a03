// The window stage's shared object (launcher/uistage.h), carried in the executable's read-only
// data, so the update moves, checks and signs it with the executable.
#ifndef KESTRO_UI_STAGE_FILE
#error "KESTRO_UI_STAGE_FILE names the stage's shared object"
#endif
    .section .rodata.kestro_ui_stage, "a"
    .balign 64
    .globl kestro_ui_stage_begin
    .hidden kestro_ui_stage_begin
kestro_ui_stage_begin:
    .incbin KESTRO_UI_STAGE_FILE
    .globl kestro_ui_stage_end
    .hidden kestro_ui_stage_end
kestro_ui_stage_end:
    .section .note.GNU-stack, "", @progbits
